/*
 * Draws a random ancestral graph by following lineages back in time until one is left, and adds up
 * the log density of the path as it goes. Each pass of the main loop computes the rate of every
 * possible event, draws a waiting time from their total, and lets one uniform number choose the
 * event. A coalescence replaces two lineages by one, a recombination replaces one by two. Once the
 * loop ends, the nodes are sorted and the root, the counts and the cached rate totals are set.
 */
#include "arg_simulator.h"

#include <gsl/gsl_randist.h>

#include <cmath>
#include <vector>

namespace {

// A branch that still lacks an upper end, named by the node below it and the side it leaves by.
// Tips and coalescences use slot 1 only; a recombination node has one lineage for each slot.
struct Lineage {
  Node* node;
  int slot;  // 1: the branch up anc1, 2: up anc2
  const std::vector<int>& material() const { return slot == 1 ? node->leftAncLocs : node->rightAncLocs; }
  int start() const { return slot == 1 ? node->leftStart : node->rightStart; }
  int end() const { return slot == 1 ? node->leftEnd : node->rightEnd; }
  void attach(Node* parent) const { (slot == 1 ? node->anc1 : node->anc2) = parent; }
};

double pickUniform(gsl_rng* r) { return gsl_rng_uniform_pos(r); }

}  // namespace

SimulatedArg simulateArg(const Locus& base, gsl_rng* rng, gsl_rng* urng, double rateScale, Locus* scaledOut) {
  Locus locus = base;
  for (double& x : locus.rho) x *= rateScale;
  for (double& x : locus.gamma) x *= rateScale;
  const int nTips = static_cast<int>(locus.seqs.size());
  const int nsites = static_cast<int>(locus.scaled.size());
  auto graph = std::make_unique<Graph>(nTips, nsites, rng, urng);
  Graph& g = *graph;
  g.createTipNodes(locus.scaled.data(), locus.seqs, locus.rates());
  const MarkerTable& mt = *g.markers;
  const std::vector<int>& pos = mt.pos;
  const double m = locus.meanTract;
  const double q = 1 - 1 / m;
  // Limits how far left of the span a tract may start. The chance of a tract reaching over 50 mean
  // lengths is about exp(-50), so the cut-off is negligible.
  const long n = ni(50 * m);
  auto gapOf = [&](long s) {  // the gap whose start rate applies at base s
    int gap = 0;
    for (int j = 0; j + 1 < nsites; ++j) if (s >= pos[j]) gap = j;
    return gap;
  };

  std::vector<Lineage> lineages;
  for (int i = 0; i < nTips; ++i) lineages.push_back({g.nodes[i], 1});
  double t = 0;
  double logDensity = 0;
  int nextId = nTips;

  while (lineages.size() > 1) {
    const std::size_t k = lineages.size();
    std::vector<double> cross(k), conv(k);
    double total = k * (k - 1) / 2.0;
    for (std::size_t j = 0; j < k; ++j) {
      const Lineage& l = lineages[j];
      cross[j] = rho_tot(mt, locus.rho.data(), l.start(), l.end()) / 2;
      // Without conversion (f1 = 0) the opportunity is not even computed.
      conv[j] = locus.f1 > 0 ? locus.f1 * ancs_tot(mt, locus.gamma.data(), l.material().data(), m, l.start(), l.end()) / 2
                             : 0;
      total += cross[j] + conv[j];
    }
    const double dt = gsl_ran_exponential(rng, 1 / total);
    t += dt;
    // The waiting time has density total * exp(-total * dt) and the event has probability rate /
    // total, so the total cancels. What remains is this term plus the log rate of the event, which
    // is zero for a given pair coalescing at rate 1.
    logDensity -= total * dt;

    double u = pickUniform(rng) * total;
    const double coalRate = k * (k - 1) / 2.0;
    if (u < coalRate) {
      const std::size_t a = gsl_rng_uniform_int(rng, k);
      std::size_t b = gsl_rng_uniform_int(rng, k - 1);
      // Skips over a, so the pair is distinct and uniform: with k = 4 and a = 1, the draws 0, 1, 2
      // become 0, 2, 3.
      if (b >= a) ++b;
      Node* c = g.createNode(nextId++, t, 0);
      c->dec1 = lineages[a].node;
      c->dec2 = lineages[b].node;
      lineages[a].attach(c);
      lineages[b].attach(c);
      c->updateancs();
      g.nodes.push_back(c);
      const std::size_t hi = a > b ? a : b, lo = a > b ? b : a;
      // The higher index goes first, so that the lower one still points at its lineage.
      lineages.erase(lineages.begin() + hi);
      lineages.erase(lineages.begin() + lo);
      lineages.push_back({c, 1});
      continue;
    }
    u -= coalRate;
    std::size_t j = 0;
    bool crossing = false;
    // Walks u through cross[0], conv[0], cross[1] and so on. With cross[0] = 3 and conv[0] = 0.5,
    // a remaining u of 3.2 is a conversion on lineage 0.
    for (; j < k; ++j) {
      if (u < cross[j]) { crossing = true; break; }
      u -= cross[j];
      if (u < conv[j]) break;
      u -= conv[j];
    }
    if (j == k) j = k - 1;  // rounding at the very top of the range
    const Lineage l = lineages[j];
    Node* r = g.createNode(nextId++, 0, t);
    r->dec1 = l.node;
    l.attach(r);
    r->splitSide = gsl_rng_uniform(rng) < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
    const int start = l.start(), end = l.end();
    if (crossing) {
      // A gap of the span in proportion to its length times its rate, then a uniform point in it.
      double w = 0;
      for (int gap = start; gap <= end - 2; ++gap) w += (pos[gap + 1] - pos[gap]) * locus.rho[gap];
      double v = pickUniform(rng) * w;
      int gap = start;
      // `end` is exclusive, so the last gap is end - 2; stopping there also absorbs rounding in v.
      for (; gap < end - 2; ++gap) {
        const double wg = (pos[gap + 1] - pos[gap]) * locus.rho[gap];
        if (v < wg) break;
        v -= wg;
      }
      const double a = locus.scaled[gap], b = locus.scaled[gap + 1];
      r->bkpoint = a + (b - a) * pickUniform(rng);
      logDensity += std::log(1e-6 * locus.rho[gap] * (pos[gap + 1] - pos[gap]) / (b - a) / 2);
    } else {
      // Start s in proportion to its rate times its split probability; length given the split.
      const std::vector<int>& src = l.material();
      auto firstRight = [&](long s) {
        for (int i = start; i < end; ++i) if (src[i] != kNotAncestral && pos[i] > s) return i;
        return -1;
      };
      // Chance that a tract starting at s separates ancestral markers. With material on both sides
      // of s it need only reach marker f; with all of it to the right it must also stop short of
      // the last marker. For a mean of 100, f 101 bases away and the last marker 201 away, that is
      // 0.366 in the first case and 0.366 - 0.134 = 0.232 in the second.
      auto split = [&](long s) {
        const int f = firstRight(s);
        if (f < 0) return 0.0;
        const double reach = std::pow(q, static_cast<double>(pos[f] - s - 1));
        return f > start ? reach : reach - std::pow(q, static_cast<double>(pos[end - 1] - s - 1));
      };
      std::vector<double> weight;
      double w = 0;
      for (long s = pos[start] - n; s < pos[end - 1]; ++s) {
        weight.push_back(locus.gamma[gapOf(s)] * split(s));
        w += weight.back();
      }
      double v = pickUniform(rng) * w;
      long s = pos[start] - n;
      for (std::size_t i = 0; i + 1 < weight.size() && v >= weight[i]; ++i, ++s) v -= weight[i];
      const int f = firstRight(s);
      const double p = split(s);
      long len;
      if (f > start) {
        // The geometric law has no memory, so the length beyond the required reach is a fresh
        // geometric draw of at least 1.
        len = pos[f] - s - 1 + static_cast<long>(gsl_ran_geometric(rng, 1 / m));
      } else {
        double x = pickUniform(rng) * p;
        len = pos[f] - s;
        // Inverts the geometric law cut to lengths that reach the first marker but not the last.
        while (len < pos[end - 1] - s - 1) {
          const double pl = std::pow(q, static_cast<double>(len - 1)) / m;
          if (x < pl) break;
          x -= pl;
          ++len;
        }
      }
      r->bkpoint = s / locus.lengthBp;
      r->tractlength = len / locus.lengthBp;
      r->totancs = tractStartNormaliser(mt, src.data(), m, start, end);
      r->prob = p;
      r->tractprob = std::pow(q, static_cast<double>(len - 1)) / m / p;
      // The split probability is absent because it cancels: it weights the choice of start and
      // divides the probability of the length.
      logDensity +=
          std::log(1e-6 * (locus.f1 * locus.gamma[gapOf(s)]) / 2 * std::pow(q, static_cast<double>(len - 1)) / m);
    }
    r->updateancs();
    g.nodes.push_back(r);
    // The new node's two sides take the place of the lineage they split, side by side.
    lineages[j] = {r, 1};
    lineages.insert(lineages.begin() + j + 1, Lineage{r, 2});
  }

  g.sortNodesByTime();
  g.Root = lineages[0].node;
  g.ninternal = static_cast<int>(g.nodes.size()) - nTips;
  for (Node* x : g.nodes) {
    if (x->isRec()) {
      ++g.nrec;
      (x->isConversion() ? g.nconv : g.ncross)++;
    }
    x->setRateTotals(locus.rates());
  }
  if (scaledOut != nullptr) *scaledOut = locus;
  return {std::move(graph), logDensity};
}
