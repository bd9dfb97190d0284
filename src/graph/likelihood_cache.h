// A graph's whole-graph log-likelihood as the chain keeps it: the value, and the interface through
// which a proposal's likelihood is computed from the graph it was copied from.
#pragma once

#include <cstdint>
#include <vector>

class Graph;

class LikelihoodCache {
 public:
  // The whole-graph log-likelihood of g from scratch.
  double compute(const Graph& g, double theta, const double* statDist);
  // The same for g, a copy of `before` (made by Graph::copyGraph) changed by a proposal;
  // `beforeCache` is the cache of `before` under the same theta.
  double update(const Graph& g, double theta, const double* statDist, const Graph& before,
                const LikelihoodCache& beforeCache);
  // The same for g changed in place at the alleles of the markers in `changed` (one bit per
  // marker) since `beforeCache` was computed for it.
  double updateAlleles(const Graph& g, double theta, const double* statDist, const std::vector<std::uint64_t>& changed,
                       const LikelihoodCache& beforeCache);

  bool valid() const { return valid_; }
  double total() const { return total_; }

 private:
  bool valid_ = false;
  double total_ = 0;
};
