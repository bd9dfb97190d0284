/*
 * The constructor cuts the time above `from` into intervals of constant lineage count; upTo sums
 * count times length over them, and at inverts that sum. It relies on g.nodes holding the tips
 * first and then the other nodes in time order.
 */
#include "graph/hazard.h"

#include <cmath>

#include "graph/check.h"
#include "graph/graph.h"

CoalescenceHazard::CoalescenceHazard(const Graph& g, double from, const Node* pruned) {
  // Leaving `pruned` out of the count keeps the cut lineage in it from `from` on, one too many.
  const int cut = pruned != nullptr ? 1 : 0;
  int lineages = g.numTips;
  double previous = from;
  for (std::size_t k = static_cast<std::size_t>(g.numTips); k < g.nodes.size(); ++k) {
    const Node* n = g.nodes[k];
    if (n == pruned) continue;
    const double t = n->getTime();
    if (t > from) {
      intervals_.push_back({previous, t, lineages - cut});
      previous = t;
    }
    lineages += n->isRec() ? 1 : -1;
  }
  TESSAL_ASSERT(lineages - cut == 1);
  intervals_.push_back({previous, HUGE_VAL, 1});
}

double CoalescenceHazard::upTo(double t, int* alive) const {
  double sum = 0;
  for (const Interval& i : intervals_) {
    if (t < i.end) {
      if (alive != nullptr) *alive = i.lineages;
      return sum + i.lineages * (t - i.start);
    }
    sum += i.lineages * (i.end - i.start);
  }
  TESSAL_ASSERT_TEXT(false, "a time below infinity");
  return sum;
}

// With 3 lineages over [0, 2) and 2 above, h = 7 uses up 3 * 2 = 6 in the first interval, and the
// remaining 1 gives 2 + 1/2 = 2.5.
double CoalescenceHazard::at(double h) const {
  for (const Interval& i : intervals_) {
    const double span = i.lineages * (i.end - i.start);
    if (h < span) return i.start + h / i.lineages;
    h -= span;
  }
  TESSAL_ASSERT_TEXT(false, "a finite integrated hazard");
  return HUGE_VAL;
}
