// In-place refresh of the cached rate totals for proposed rate rows, and the exact restores that
// undo a rejected rate move, a rejected waiting-time redraw, or changed tip alleles.
#include "graph/graph.h"
#include "graph/rate_totals.h"

namespace {

// Saves a node's totals and sets them under the rows of `r`. `same`, when given, is a node that
// is no recombination, with the span and ancestry of n, already refreshed: it lends its totals.
void refreshNode(Node* n, const LocusRates& r, const Node* same) {
  if (n->rectime == 0) {
    n->oldtotancs = n->totancs;
    n->totancs = same != nullptr
                     ? same->totancs
                     : n->conversionTotal(r, n->leftAncLocs, n->leftMask, n->leftStart, n->leftEnd);
    n->oldrhoLeft = n->rhoLeft;
    n->rhoLeft = same != nullptr ? same->rhoLeft : n->crossingTotal(r, n->leftStart, n->leftEnd);
    return;
  }
  n->oldtotancsLeft = n->totancsLeft;
  n->oldtotancsRight = n->totancsRight;
  n->totancsLeft = n->conversionTotal(r, n->leftAncLocs, n->leftMask, n->leftStart, n->leftEnd);
  n->totancsRight = n->conversionTotal(r, n->rightAncLocs, n->rightMask, n->rightStart, n->rightEnd);
  n->oldrhoLeft = n->rhoLeft;
  n->oldrhoRight = n->rhoRight;
  n->rhoLeft = n->crossingTotal(r, n->leftStart, n->leftEnd);
  n->rhoRight = n->crossingTotal(r, n->rightStart, n->rightEnd);
}

void restoreNode(Node* n) {
  if (n->rectime == 0) {
    n->totancs = n->oldtotancs;
    n->rhoLeft = n->oldrhoLeft;
    return;
  }
  n->totancsLeft = n->oldtotancsLeft;
  n->totancsRight = n->oldtotancsRight;
  n->rhoLeft = n->oldrhoLeft;
  n->rhoRight = n->oldrhoRight;
}

}  // namespace

// Every node of a refresh is scored under the same rows: the cache computes each part of the
// totals once for all nodes.
void Graph::setnewprob(const LocusRates& rates) {
  if (rates.totals != nullptr) rates.totals->newRows(rates.gamma, rates.rho);
  // A lineage's totals depend on its span and ancestry alone: a node with those of the node just
  // before it (every tip after the first: tips carry every marker) takes that node's totals.
  const Node* previous = nullptr;
  for (Node* n : nodes) {
    const bool same = previous != nullptr && n->rectime == 0 && n->leftStart == previous->leftStart &&
                      n->leftEnd == previous->leftEnd && n->leftMask == previous->leftMask;
    refreshNode(n, rates, same ? previous : nullptr);
    previous = n->rectime == 0 ? n : nullptr;
  }
  if (rates.totals != nullptr) rates.totals->endRows();
}

void Graph::revertprob() {
  for (Node* n : nodes) restoreNode(n);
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
