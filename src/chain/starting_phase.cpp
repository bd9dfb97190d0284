// A starting phase for genotype data.
//
// Alleles written in an arbitrary order give each individual two haplotypes that switch between
// the true ones at every other heterozygous marker, and a graph built from them needs a crossing-
// over for nearly every switch; the chain would spend its burn-in removing them one accepted
// proposal at a time. Here each individual in turn is phased against the others' haplotypes as
// they stand: its two haplotypes copy stretches of two of them (the haplotypes nearest its
// genotype), a change of the haplotype copied costs kSwitchCost and a copied allele that differs
// kMismatchCost, and the phase of every heterozygous marker is the one of the cheapest copying
// (Viterbi), for a few rounds over the individuals. A missing entry matches any allele. This is a start only: the chain's phase moves
// sample the phase.
#include "chain/starting_phase.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

namespace {

constexpr double kMismatchCost = 1;
constexpr double kSwitchCost = 2;
constexpr int kTemplates = 16;  // the haplotypes nearest an individual's genotype it may copy
constexpr int kRounds = 4;
// The phasing depends much on the order the individuals are visited in: of several orders, the
// one whose last round copies at least cost is kept.
constexpr int kRestarts = 10;

struct Phaser {
  std::vector<std::vector<int>> haps;  // the current phase of every row
  const std::vector<std::vector<char>>& missing;
  int markers;

  double cost(int row, int m, int allele, int templ) const {
    if (missing[row][m] || missing[templ][m] || haps[templ][m] == allele) return 0;
    return kMismatchCost;
  }

  // The templates individual i may copy: the other rows with the fewest alleles outside its
  // genotype, at markers where it and they are typed.
  std::vector<int> templatesOf(int i) const {
    std::vector<std::pair<int, int>> distance;
    for (int r = 0; r < static_cast<int>(haps.size()); ++r) {
      if (r / 2 == i) continue;
      int d = 0;
      for (int m = 0; m < markers; ++m) {
        if (missing[r][m] || missing[2 * i][m] || missing[2 * i + 1][m]) continue;
        d += haps[r][m] != haps[2 * i][m] && haps[r][m] != haps[2 * i + 1][m];
      }
      distance.push_back({d, r});
    }
    std::sort(distance.begin(), distance.end());
    std::vector<int> out;
    for (std::size_t k = 0; k < distance.size() && static_cast<int>(k) < kTemplates; ++k) out.push_back(distance[k].second);
    return out;
  }

  // Phases individual i against the others; returns the markers at which its alleles change rows,
  // and adds the cost of its copying to `total`.
  std::vector<char> phase(int i, double& total) {
    const int a = 2 * i, b = 2 * i + 1;
    const std::vector<int> t = templatesOf(i);
    const int k = static_cast<int>(t.size());
    std::vector<char> exchanged(markers, 0);
    if (k == 0) return exchanged;
    const int states = k * k;  // (template of row a, template of row b)
    std::vector<double> v(states, 0), next(states);
    // Per marker and state: the state at the marker before, and whether the individual's alleles
    // go to its rows exchanged.
    std::vector<int> back(static_cast<std::size_t>(markers) * states);
    std::vector<char> crossedAt(static_cast<std::size_t>(markers) * states);
    std::vector<double> rowMin(k), colMin(k);
    std::vector<int> rowArg(k), colArg(k);
    const double inf = std::numeric_limits<double>::infinity();
    for (int m = 0; m < markers; ++m) {
      const bool het = haps[a][m] != haps[b][m] && !missing[a][m] && !missing[b][m];
      double allMin = inf;
      int allArg = 0;
      std::fill(rowMin.begin(), rowMin.end(), inf);
      std::fill(colMin.begin(), colMin.end(), inf);
      for (int s = 0; s < states; ++s) {
        const int x = s / k, y = s % k;
        if (v[s] < colMin[x]) colMin[x] = v[s], colArg[x] = s;
        if (v[s] < rowMin[y]) rowMin[y] = v[s], rowArg[y] = s;
        if (v[s] < allMin) allMin = v[s], allArg = s;
      }
      for (int s = 0; s < states; ++s) {
        const int x = s / k, y = s % k;
        // Stay, or switch the template of row a, of row b, or of both.
        double best = v[s];
        int prev = s;
        if (rowMin[y] + kSwitchCost < best) best = rowMin[y] + kSwitchCost, prev = rowArg[y];
        if (colMin[x] + kSwitchCost < best) best = colMin[x] + kSwitchCost, prev = colArg[x];
        if (allMin + 2 * kSwitchCost < best) best = allMin + 2 * kSwitchCost, prev = allArg;
        const double kept = cost(a, m, haps[a][m], t[x]) + cost(b, m, haps[b][m], t[y]);
        const double crossed = het ? cost(a, m, haps[b][m], t[x]) + cost(b, m, haps[a][m], t[y]) : inf;
        next[s] = best + std::min(kept, crossed);
        back[static_cast<std::size_t>(m) * states + s] = prev;
        crossedAt[static_cast<std::size_t>(m) * states + s] = crossed < kept;
      }
      std::swap(v, next);
    }
    int s = static_cast<int>(std::min_element(v.begin(), v.end()) - v.begin());
    total += v[s];
    for (int m = markers - 1; m >= 0; --m) {
      exchanged[m] = crossedAt[static_cast<std::size_t>(m) * states + s];
      s = back[static_cast<std::size_t>(m) * states + s];
    }
    for (int m = 0; m < markers; ++m) {
      if (exchanged[m]) std::swap(haps[a][m], haps[b][m]);
    }
    return exchanged;
  }
};

}  // namespace

std::vector<std::vector<char>> startingPhase(const std::vector<std::vector<int>>& rows,
                                             const std::vector<std::vector<char>>& missing, gsl_rng* rng) {
  const int markers = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  const int individuals = static_cast<int>(rows.size() / 2);
  std::vector<std::vector<char>> best;
  double bestCost = std::numeric_limits<double>::infinity();
  for (int restart = 0; restart < kRestarts; ++restart) {
    Phaser p{rows, missing, markers};
    std::vector<std::vector<char>> exchanged(individuals, std::vector<char>(markers, 0));
    std::vector<int> order(individuals);
    std::iota(order.begin(), order.end(), 0);
    double cost = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = individuals - 1; i > 0; --i) {
        std::swap(order[i], order[gsl_rng_uniform_int(rng, static_cast<unsigned long>(i + 1))]);
      }
      cost = 0;
      for (int i : order) {
        const std::vector<char> e = p.phase(i, cost);
        for (int m = 0; m < markers; ++m) exchanged[i][m] ^= e[m];
      }
    }
    if (cost < bestCost) {
      bestCost = cost;
      best = std::move(exchanged);
    }
  }
  return best;
}
