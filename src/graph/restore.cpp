// In-place refresh of the cached rate totals for proposed rate rows, and the exact restores that
// undo a rejected rate move, a rejected waiting-time redraw, or changed tip alleles.
#include "graph/graph.h"
#include "graph/rate_totals.h"

namespace {

// Saves a node's totals and sets them under the rows of `r`; `conversion(material, mask, start,
// end)` gives the conversion opportunities, in the order left, right.
template <class Conversion>
void refreshNode(Node* n, const LocusRates& r, bool crossingOver, Conversion&& conversion) {
  if (n->rectime == 0) {
    n->oldtotancs = n->totancs;
    n->totancs = conversion(n->leftAncLocs, n->leftMask, n->ls, n->le);
    if (crossingOver) {
      n->oldrhoLeft = n->rhoLeft;
      n->rhoLeft = n->crossingTotal(r, n->ls, n->le);
    }
    return;
  }
  n->oldtotancsLeft = n->totancsLeft;
  n->oldtotancsRight = n->totancsRight;
  n->totancsLeft = conversion(n->leftAncLocs, n->leftMask, n->ls, n->le);
  n->totancsRight = conversion(n->rightAncLocs, n->rightMask, n->rs, n->re);
  if (crossingOver) {
    n->oldrhoLeft = n->rhoLeft;
    n->oldrhoRight = n->rhoRight;
    n->rhoLeft = n->crossingTotal(r, n->ls, n->le);
    n->rhoRight = n->crossingTotal(r, n->rs, n->re);
  }
}

// Every node of a refresh is scored under the same rows: a pattern or a span met again takes
// the value computed the first time, and the cache sums the patterns of all nodes together.
void refreshAll(std::vector<Node*>& nodes, const LocusRates& r, bool crossingOver) {
  if (r.totals == nullptr) {
    for (Node* n : nodes) {
      refreshNode(n, r, crossingOver, [n, &r](const std::vector<int>& material, const std::vector<std::uint64_t>& mask,
                                              int start, int end) {
        return n->conversionTotal(r, material, mask, start, end);
      });
    }
    return;
  }
  RateTotalsCache& cache = *r.totals;
  cache.newRows(r.gamma, r.rho);
  cache.clearRequests();
  for (Node* n : nodes) n->requestConversionTotals(cache);
  cache.runRequests(r.gamma);
  std::size_t k = 0;
  for (Node* n : nodes) {
    refreshNode(n, r, crossingOver,
                [&cache, &k](const std::vector<int>&, const std::vector<std::uint64_t>&, int, int) {
                  return cache.requested(k++);
                });
  }
  cache.endRows();
}

void restoreNode(Node* n, bool crossingOver) {
  if (n->rectime == 0) {
    n->totancs = n->oldtotancs;
    if (crossingOver) n->rhoLeft = n->oldrhoLeft;
    return;
  }
  n->totancsLeft = n->oldtotancsLeft;
  n->totancsRight = n->oldtotancsRight;
  if (crossingOver) {
    n->rhoLeft = n->oldrhoLeft;
    n->rhoRight = n->oldrhoRight;
  }
}

}  // namespace

void Graph::setnewprob(const LocusRates& rates) { refreshAll(nodes, rates, true); }

void Graph::setnewprob1(const LocusRates& rates) { refreshAll(nodes, rates, false); }

void Graph::revertprob() {
  for (Node* n : nodes) restoreNode(n, true);
}

void Graph::revertprob1() {
  for (Node* n : nodes) restoreNode(n, false);
}

void Graph::revertwait() {
  for (std::size_t k = numTips; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    if (n->rectime == 0) {
      n->coaltime = n->oldtime;
    } else {
      n->rectime = n->oldtime;
    }
  }
}

void Graph::updatemavec() {
  for (std::size_t k = numTips; k < nodes.size(); ++k) nodes[k]->updateancs();
}
