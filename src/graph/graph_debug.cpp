// A readable dump of a graph, for debugging proposals.
#include <ostream>

#include "graph/graph.h"

namespace {
int idOf(const Node* n) { return n ? n->id : -9; }
}

void Graph::printGraph(std::ostream& out) const {
  out << "graph: " << numTips << " tips, " << ninternal << " internal, nrec " << nrec << " (" << ncross
      << " crossing-over, " << nconv << " conversion), root " << idOf(Root) << "\n";
  for (const Node* n : nodes) {
    out << "  " << n->id << (n->isTip() ? " tip" : n->isCoal() ? " coal" : n->isConversion() ? " conv" : " cross")
        << " t=" << n->getTime() << " anc " << idOf(n->anc1) << "," << idOf(n->anc2) << " dec " << idOf(n->dec1)
        << "," << idOf(n->dec2) << " L[" << n->ls << "," << n->le << ")";
    if (n->isRec()) {
      out << " R[" << n->rs << "," << n->re << ") bk " << n->bkpoint << " tract " << n->tractlength << " side "
          << n->splitSide;
    }
    out << "\n";
  }
}
