// Node-by-node comparison of two graphs, for the checks that a rejected proposal left its graph
// exactly as it was.
#include <sstream>

#include "graph/graph.h"

namespace {
int idOf(const Node* n) { return n ? n->id : -1; }
}  // namespace

// An empty result means that no difference was found. Nodes are paired by position, so the same
// nodes in another order count as different.
std::string Graph::differencesFrom(const Graph& other) const {
  std::ostringstream out;
  out.precision(17);
  bool sameSizes = nodes.size() == other.nodes.size();
  forEachState(*this, other, [&](const char* name, const auto& mine, const auto& theirs) {
    if (!(mine == theirs)) {
      out << "graph " << name << " differs\n";
      // Any graph-level difference clears the flag, not only a size, and so ends the comparison
      // before the nodes are paired.
      sameSizes = false;
    }
  });
  if (!sameSizes) return out.str();
  if (idOf(Root) != idOf(other.Root)) out << "roots differ\n";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node* x = nodes[i];
    const Node* y = other.nodes[i];
    Node::forEachState(*x, *y, [&](const char* name, const auto& mine, const auto& theirs) {
      if (!(mine == theirs)) out << "node at position " << i << " (id " << x->id << " / " << y->id << "): " << name << " differs\n";
    });
    // The two graphs hold their own nodes, so links are compared by id; their addresses would
    // differ even between exact copies.
    if (idOf(x->anc1) != idOf(y->anc1) || idOf(x->anc2) != idOf(y->anc2) || idOf(x->dec1) != idOf(y->dec1) ||
        idOf(x->dec2) != idOf(y->dec2)) {
      out << "node at position " << i << " (id " << x->id << "): links differ\n";
    }
  }
  return out.str();
}
