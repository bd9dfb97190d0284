// In-place refresh of the cached rate totals for proposed rate rows, and the exact restores that
// undo a rejected rate move, a rejected waiting-time redraw, or changed tip alleles.
#include "graph/graph.h"

namespace {

void refreshNode(Node* n, const LocusRates& r, bool crossingOver) {
  const MarkerTable& mt = *n->markers;
  if (n->rectime == 0) {
    n->oldtotancs = n->totancs;
    n->totancs = ancs_tot(mt, r.gamma, n->leftAncLocs.data(), r.meanTract, n->ls, n->le);
    if (crossingOver) {
      n->oldrhoLeft = n->rhoLeft;
      n->rhoLeft = rho_tot(mt, r.rho, n->ls, n->le);
    }
    return;
  }
  n->oldtotancsLeft = n->totancsLeft;
  n->oldtotancsRight = n->totancsRight;
  n->totancsLeft = ancs_tot(mt, r.gamma, n->leftAncLocs.data(), r.meanTract, n->ls, n->le);
  n->totancsRight = ancs_tot(mt, r.gamma, n->rightAncLocs.data(), r.meanTract, n->rs, n->re);
  if (crossingOver) {
    n->oldrhoLeft = n->rhoLeft;
    n->oldrhoRight = n->rhoRight;
    n->rhoLeft = rho_tot(mt, r.rho, n->ls, n->le);
    n->rhoRight = rho_tot(mt, r.rho, n->rs, n->re);
  }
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

void Graph::setnewprob(const LocusRates& rates) {
  for (Node* n : nodes) refreshNode(n, rates, true);
}

void Graph::setnewprob1(const LocusRates& rates) {
  for (Node* n : nodes) refreshNode(n, rates, false);
}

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
