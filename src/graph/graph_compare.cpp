// Node-by-node comparison of two graphs, for the checks that a rejected proposal left its graph
// exactly as it was.
#include <sstream>

#include "graph/graph.h"

namespace {
int idOf(const Node* n) { return n ? n->id : -1; }
}  // namespace

std::string Graph::differencesFrom(const Graph& other) const {
  std::ostringstream out;
  out.precision(17);
  if (nodes.size() != other.nodes.size() || numTips != other.numTips || ninternal != other.ninternal ||
      nrec != other.nrec || ncross != other.ncross || nconv != other.nconv) {
    out << "sizes or counters differ\n";
    return out.str();
  }
  if (idOf(Root) != idOf(other.Root)) out << "roots differ\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node* x = nodes[i];
    const Node* y = other.nodes[i];
    const bool same =
        x->id == y->id && x->coaltime == y->coaltime && x->rectime == y->rectime && x->bkpoint == y->bkpoint &&
        x->tractlength == y->tractlength && x->splitSide == y->splitSide && x->leftAncLocs == y->leftAncLocs &&
        x->rightAncLocs == y->rightAncLocs && x->ls == y->ls && x->le == y->le && x->rs == y->rs && x->re == y->re &&
        x->totancs == y->totancs && x->prob == y->prob && x->tractprob == y->tractprob &&
        x->totancsLeft == y->totancsLeft && x->totancsRight == y->totancsRight && x->rhoLeft == y->rhoLeft &&
        x->rhoRight == y->rhoRight && idOf(x->anc1) == idOf(y->anc1) && idOf(x->anc2) == idOf(y->anc2) &&
        idOf(x->dec1) == idOf(y->dec1) && idOf(x->dec2) == idOf(y->dec2);
    if (!same) out << "node at position " << i << " (id " << x->id << " / " << y->id << ") differs\n";
  }
  return out.str();
}
