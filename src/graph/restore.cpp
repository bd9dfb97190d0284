// In-place refresh of the cached rate totals for proposed rate rows, and the exact restores that
// undo a rejected rate move, a rejected waiting-time redraw, or changed tip alleles.
#include "graph/graph.h"
#include "graph/rate_totals.h"

namespace {

// Saves a node's totals and sets them under the rows of `r`.
void refreshNode(Node* n, const LocusRates& r, bool crossingOver) {
  if (n->rectime == 0) {
    n->oldtotancs = n->totancs;
    n->totancs = n->conversionTotal(r, n->leftAncLocs, n->leftMask, n->ls, n->le);
    if (crossingOver) {
      n->oldrhoLeft = n->rhoLeft;
      n->rhoLeft = n->crossingTotal(r, n->ls, n->le);
    }
    return;
  }
  n->oldtotancsLeft = n->totancsLeft;
  n->oldtotancsRight = n->totancsRight;
  n->totancsLeft = n->conversionTotal(r, n->leftAncLocs, n->leftMask, n->ls, n->le);
  n->totancsRight = n->conversionTotal(r, n->rightAncLocs, n->rightMask, n->rs, n->re);
  if (crossingOver) {
    n->oldrhoLeft = n->rhoLeft;
    n->oldrhoRight = n->rhoRight;
    n->rhoLeft = n->crossingTotal(r, n->ls, n->le);
    n->rhoRight = n->crossingTotal(r, n->rs, n->re);
  }
}

// Every node of a refresh is scored under the same rows: the cache computes each part of the
// totals once for all nodes.
void refreshAll(std::vector<Node*>& nodes, const LocusRates& r, bool crossingOver) {
  if (r.totals != nullptr) r.totals->newRows(r.gamma, r.rho);
  for (Node* n : nodes) refreshNode(n, r, crossingOver);
  if (r.totals != nullptr) r.totals->endRows();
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
