// A readable dump of a graph, for debugging proposals.
#include <ostream>

#include "graph/graph.h"

namespace {
// A missing link or root prints as -9, which no node of a consistent graph has as its id.
int idOf(const Node* n) { return n ? n->id : -9; }
}

void Graph::printGraph(std::ostream& out) const {
  out << "graph: " << numTips << " tips, " << ninternal << " internal, nrec " << nrec << " (" << ncross
      << " crossing-over, " << nconv << " conversion), root " << idOf(Root) << "\n";
  for (const Node* n : nodes) {
    // isConversion is asked last, once tips and coalescences are ruled out, so " cross" is what
    // remains: a recombination that is not a conversion. The right-hand span and breakpoint fields
    // are printed for recombinations alone.
    const char* kind = n->isTip() ? " tip" : n->isCoal() ? " coal" : n->isConversion() ? " conv" : " cross";
    out << "  " << n->id << kind << " t=" << n->getTime() << " anc " << idOf(n->anc1) << "," << idOf(n->anc2) << " dec "
        << idOf(n->dec1) << "," << idOf(n->dec2) << " L[" << n->leftStart << "," << n->leftEnd << ")";
    if (n->isRec()) {
      out << " R[" << n->rightStart << "," << n->rightEnd << ") bk " << n->bkpoint << " tract "
          << n->tractlength << " side " << static_cast<int>(n->splitSide);
    }
    out << "\n";
  }
}
