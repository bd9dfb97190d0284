// A graph's whole-graph log-likelihood, kept marker by marker, so that the likelihood of a
// proposal that changed the marginal trees of a few markers only recomputes those.
//
// The log-likelihood is the sum, in marker order, of every marker's own log-likelihood (the sum
// of its branch and root terms in the time order of its marginal coalescences, less its
// conditioning term). A proposal's graph, copied from the cached one and changed by a move, takes
// the sums of every marker whose marginal tree the move left alone from the cache and computes
// the others; the result is the same to the last bit as a computation from scratch.
#pragma once

#include <cstdint>
#include <vector>

class Graph;
class Node;

class LikelihoodCache {
 public:
  // The whole-graph log-likelihood of g from scratch.
  double compute(const Graph& g, double theta, const double* statDist);
  // The same for g, a copy of `before` (made by a Graph copy) changed by a proposal;
  // `beforeCache` is the cache of `before` under the same theta. `changedNodes`, when given, are
  // the only nodes of g whose material may differ from that of their origins, the proposal having
  // added, removed, relinked and moved no node: only they are compared.
  double update(const Graph& g, double theta, const double* statDist, const Graph& before,
                const LikelihoodCache& beforeCache, const std::vector<const Node*>* changedNodes = nullptr);
  // The same for g changed in place at the alleles of the markers in `changed` (one bit per
  // marker) since `beforeCache` was computed for it.
  double updateAlleles(const Graph& g, double theta, const double* statDist, const std::vector<std::uint64_t>& changed,
                       const LikelihoodCache& beforeCache);

  bool valid() const { return valid_; }
  double total() const { return total_; }
  // The log-likelihood of marker i alone.
  double marker(int i) const { return marker_[i]; }
  // How many markers the last computation computed (the others came from a cache).
  int computedMarkers() const { return computed_; }

 private:
  double run(const Graph& g, double theta, const double* statDist, const std::vector<std::uint64_t>* dirty,
             const LikelihoodCache* before);

  bool valid_ = false;
  double theta_ = 0;
  double total_ = 0;
  int computed_ = 0;
  std::vector<double> sums_;        // by marker: branch and root terms
  std::vector<double> treeLength_;  // by marker: the length of its marginal tree
  std::vector<double> marker_;      // by marker: its log-likelihood
};
