// In-place refresh of the cached rate totals for proposed rate rows, and the exact restores that
// undo a rejected rate move, a rejected waiting-time redraw, or changed tip alleles.
#include "graph/graph.h"

namespace {

void refreshNode(Node* n, double meanTract, const double* gamma, const double* rho, bool crossingOver) {
  const MarkerTable& mt = *n->markers;
  if (n->rectime == 0) {
    n->oldtotancs = n->totancs;
    n->totancs = ancs_tot(mt, gamma, n->leftAncLocs.data(), meanTract, n->ls, n->le);
    if (crossingOver) {
      n->oldrhoLeft = n->rhoLeft;
      n->rhoLeft = rho_tot(mt, rho, n->ls, n->le);
    }
    return;
  }
  n->oldtotancsLeft = n->totancsLeft;
  n->oldtotancsRight = n->totancsRight;
  n->totancsLeft = ancs_tot(mt, gamma, n->leftAncLocs.data(), meanTract, n->ls, n->le);
  n->totancsRight = ancs_tot(mt, gamma, n->rightAncLocs.data(), meanTract, n->rs, n->re);
  if (crossingOver) {
    n->oldrhoLeft = n->rhoLeft;
    n->oldrhoRight = n->rhoRight;
    n->rhoLeft = rho_tot(mt, rho, n->ls, n->le);
    n->rhoRight = rho_tot(mt, rho, n->rs, n->re);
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

void Graph::setnewprob(double, double meanTract, const double* gamma, const double* rho) {
  for (Node* n : nodes) refreshNode(n, meanTract, gamma, rho, true);
}

void Graph::setnewprob1(double, double meanTract, const double* gamma, const double* rho) {
  for (Node* n : nodes) refreshNode(n, meanTract, gamma, rho, false);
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
