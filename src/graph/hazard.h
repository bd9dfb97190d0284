// The coalescence hazard that a lineage meets as it travels up a graph: every lineage alive at a
// time coalesces with it at rate 1, so its hazard is the number of branches crossing that time.
// The shaped proposals (ProposalDraws::kShaped) draw the time at which a lineage joins the graph
// from it, which makes the density of that time cancel the prior's coalescence term.
#pragma once

#include <vector>

class Graph;
class Node;

class CoalescenceHazard {
 public:
  // The hazard from time `from` up, in g as it is, or in g without node `pruned` and the lineage
  // it was cut from the graph with (a coalescence node that hangs from that lineage alone, as a
  // node move leaves it). Above the last event one lineage is alive for ever.
  CoalescenceHazard(const Graph& g, double from, const Node* pruned = nullptr);
  // The integrated hazard from `from` to t, and in `alive` the branches crossing t.
  double upTo(double t, int* alive = nullptr) const;
  // The time at which the integrated hazard reaches h.
  double at(double h) const;

 private:
  struct Interval {
    double start, end;
    int lineages;
  };
  std::vector<Interval> intervals_;
};
