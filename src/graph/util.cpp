/*
 * Evaluates log densities, orders nodes and numbers for sorting, and draws a substitute
 * nucleotide. The densities take logs of x and of their scale or sigma, so these must be positive.
 * Only the log-factorial table persists between calls; randNuc advances the generator its caller
 * passes.
 */
#include "graph/util.h"

#include <cmath>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/node.h"

namespace {

// log(n!) as the running sum log 2 + log 3 + ... + log n, tabulated once: the background-rate
// prior evaluates it for every gap at every rate move.
double logFactorial(int n) {
  // Built on the first call; entries 0 and 1 stay 0, since both factorials are 1.
  static const std::vector<double> table = [] {
    std::vector<double> t(1025, 0.0);
    for (int j = 2; j < static_cast<int>(t.size()); ++j) t[j] = t[j - 1] + std::log(static_cast<double>(j));
    return t;
  }();
  if (n < static_cast<int>(table.size())) return n < 2 ? 0 : table[n];
  // Past 1024 the sum continues from the last entry: 1026 adds log 1025 and log 1026.
  double sum = table.back();
  for (int j = static_cast<int>(table.size()); j <= n; ++j) sum += std::log(static_cast<double>(j));
  return sum;
}

}  // namespace

double Util::logGamma(double x, double shape, double scale) {
  const int n = static_cast<int>(shape - 1);
  return (shape - 1) * std::log(x) - shape * std::log(scale) - x / scale - logFactorial(n);
}

double Util::logNormal(double x, double mu, double sigma) {
  const double z = std::log(x) - mu;
  // The x inside the log makes this a density in x rather than in log x.
  return -z * z / (2 * sigma * sigma) - std::log(x * sigma * 2.5066);
}

bool Util::compareTwoNumbers(double a, double b) { return a < b; }

int Util::randNuc(int allele, gsl_rng* rng) {
  const double u = gsl_rng_uniform_pos(rng);
  // The order of each row ties a draw to a base, so reordering changes seeded runs: 0.5 turns A
  // into G.
  int pick[3];
  switch (allele) {
    case 'A': pick[0] = 'T'; pick[1] = 'G'; pick[2] = 'C'; break;
    case 'G': pick[0] = 'C'; pick[1] = 'A'; pick[2] = 'T'; break;
    case 'T': pick[0] = 'G'; pick[1] = 'C'; pick[2] = 'A'; break;
    default:  pick[0] = 'A'; pick[1] = 'T'; pick[2] = 'G'; break;
  }
  if (u < 1.0 / 3) return pick[0];
  if (u > 1.0 / 3 && u < 2.0 / 3) return pick[1];
  return pick[2];
}

// Equal times compare false both ways, as a strict ordering for sorting requires.
bool Util::compareTwoNodesT(const Node* a, const Node* b) { return a->getTime() < b->getTime(); }

bool Util::compareTwoNodesID(const Node* a, const Node* b) { return a->id < b->id; }
