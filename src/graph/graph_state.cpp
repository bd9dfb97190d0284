// A graph's exact image for checkpoints. Links are written as ids (ids are dense from 0), so the
// image does not depend on where the nodes happen to live, and a graph read back walks its nodes
// in the same order as the one written: every later draw is the same.
#include <array>
#include <stdexcept>

#include "graph/graph.h"

namespace {

constexpr int kNoNode = -1;

int idOf(const Node* n) { return n == nullptr ? kNoNode : n->id; }

}  // namespace

void Graph::writeState(StateWriter& w) const {
  w.put(*this);
  w.put(static_cast<std::uint64_t>(nodes.size()));
  for (const Node* n : nodes) {
    w.put(*n);
    for (const Node* link : {n->anc1, n->anc2, n->dec1, n->dec2}) w.put(idOf(link));
  }
  w.put(idOf(Root));
}

void Graph::readState(StateReader& r) {
  destroy();
  const int tips = numTips, sites = nsites;
  r.get(*this);
  if (numTips != tips || nsites != sites) {
    numTips = tips;
    nsites = sites;
    throw std::runtime_error("a graph of another size");
  }
  std::uint64_t n = 0;
  r.get(n);
  // Each node takes far more than one byte: a count beyond the rest is corrupt.
  if (n > r.remaining()) throw std::runtime_error("a node count exceeds the data");
  std::vector<std::array<int, 4>> links(n);
  try {
    for (std::uint64_t i = 0; i < n; ++i) {
      Node* c = createNode(-1, 0, 0);
      nodes.push_back(c);
      r.get(*c);
      c->markers = markers;
      for (const auto* side : {&c->leftAncLocs, &c->rightAncLocs}) {
        if (!side->empty() && static_cast<int>(side->size()) != nsites) throw std::runtime_error("material of another size");
      }
      if (c->leftMask.size() != (c->leftAncLocs.size() + 63) / 64 ||
          c->rightMask.size() != (c->rightAncLocs.size() + 63) / 64) {
        throw std::runtime_error("an ancestry mask of another size");
      }
      for (int& id : links[i]) r.get(id);
    }
    std::vector<Node*> byId(n, nullptr);
    for (Node* c : nodes) {
      if (c->id < 0 || static_cast<std::uint64_t>(c->id) >= n || byId[c->id] != nullptr) {
        throw std::runtime_error("node ids are not dense and distinct");
      }
      byId[c->id] = c;
    }
    auto node = [&byId, n](int id) -> Node* {
      if (id == kNoNode) return nullptr;
      if (id < 0 || static_cast<std::uint64_t>(id) >= n) throw std::runtime_error("a link to no node");
      return byId[id];
    };
    for (std::uint64_t i = 0; i < n; ++i) {
      Node* c = nodes[i];
      c->anc1 = node(links[i][0]);
      c->anc2 = node(links[i][1]);
      c->dec1 = node(links[i][2]);
      c->dec2 = node(links[i][3]);
    }
    int root = kNoNode;
    r.get(root);
    Root = node(root);
    if (Root == nullptr) throw std::runtime_error("a graph without a root");
  } catch (...) {
    destroy();
    throw;
  }
}
