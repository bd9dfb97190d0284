// A graph's whole-graph log-likelihood, kept marker by marker, so that the likelihood of a
// proposal that changed the marginal trees of a few markers only recomputes those.
//
// The log-likelihood is the sum, in marker order, of every marker's own log-likelihood (the sum
// of its branch and root terms in the time order of its marginal coalescences, less its
// conditioning term). A proposal's graph, copied from the cached one and changed by a move, takes
// the sums of every marker whose marginal tree the move left alone from the cache and computes
// the others; the result is the same to the last bit as a computation from scratch.
//
// A move changes a graph from some event up: below it, every marker's running sums are those of
// the graph it was copied from. So the cache also keeps every marker's running sums at a few
// checkpoint times, and a recomputed marker starts from the last checkpoint below the change
// instead of from the tips. A checkpoint holds the sums over the marginal coalescences earlier
// than its time, which are the same in two graphs wherever a marker's marginal tree is: those of
// the markers left alone carry over to the proposal's cache unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Graph;
class Node;

class LikelihoodCache {
 public:
  // A marker's running sums side by side: its branch and root terms, and the length of its
  // marginal tree. A branch adds its term and its length to them in one step.
  typedef double Sums __attribute__((vector_size(16)));

  // The whole-graph log-likelihood of g from scratch.
  double compute(const Graph& g, double theta, const double* statDist);
  // The same for g, a copy of `before` (made by a Graph copy) changed by a proposal;
  // `beforeCache` is the cache of `before` under the same theta. `changedNodes`, when given, are
  // the only nodes of g whose material may differ from that of their origins, the proposal having
  // added, removed, relinked and moved no node: only they are compared. `from`, when not 0, is a
  // position of g's node list before which its nodes are those of `before`, one for one, with the
  // same times, descendants and material (the links up from them may differ): the markers
  // recomputed start from the last checkpoint before it.
  double update(const Graph& g, double theta, const double* statDist, const Graph& before,
                const LikelihoodCache& beforeCache, const std::vector<const Node*>* changedNodes = nullptr,
                std::size_t from = 0);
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
  // The position of the node list at which its walk over the events started: past the tips when
  // it started from a checkpoint.
  std::size_t startedAt() const { return startedAt_; }

  // Empty when every value kept (the total, each marker's sums and those at every checkpoint)
  // equals, to the last bit, that of a computation of g from scratch under the same checkpoint
  // times; else what differs. For the debug chain and the tests.
  std::string differencesFromScratch(const Graph& g, const double* statDist) const;

 private:
  // `from` as for update; `keepTimes` keeps the checkpoint times already set instead of choosing
  // them from g (a computation from scratch only).
  double run(const Graph& g, double theta, const double* statDist, const std::vector<std::uint64_t>* dirty,
             const LikelihoodCache* before, std::size_t from, bool keepTimes = false);
  // Checkpoint times spread over g's events, each one an event's time later than the event's
  // before it.
  void chooseCheckpointTimes(const Graph& g);
  // The checkpoints' sums become those of `other`, a cache with the same checkpoint times.
  void takeCheckpointsOf(const LikelihoodCache& other);

  bool valid_ = false;
  double theta_ = 0;
  double total_ = 0;
  int computed_ = 0;
  std::vector<Sums> sums_;      // by marker
  std::vector<double> marker_;      // by marker: its log-likelihood
  std::size_t startedAt_ = 0;
  // The checkpoints: their times, increasing; for each, the position of the node list at which
  // it was taken (the first event at or after its time) and every marker's sums and count of
  // lineages not yet coalesced over the events before it, checkpoint by checkpoint, nsites each.
  std::vector<double> checkTimes_;
  std::vector<std::size_t> checkAt_;
  std::vector<Sums> checkSums_;
  std::vector<int> checkLineages_;
  // What sets the checkpoints' sums apart from those of another cache, so that caches updated
  // from each other in turn copy only those: the contents' version (unique over all caches, new
  // with every computation), the version of the cache this one was updated from (0 for a
  // computation from scratch), and the entries the update wrote: those of the markers in
  // written_ at the checkpoints from writtenFrom_ on.
  std::uint64_t version_ = 0;
  std::uint64_t derivedFrom_ = 0;
  std::vector<std::uint64_t> written_;
  std::size_t writtenFrom_ = 0;
};
