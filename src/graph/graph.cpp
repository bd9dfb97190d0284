// Graph construction, the starting genealogy, splicing, searching, branch lists and copies.
#include "graph/graph.h"

#include <algorithm>
#include <cmath>

#include "graph/check.h"
#include "graph/util.h"

Graph::Graph(int numTips_, int nsites_, gsl_rng* rng_, gsl_rng* urng_)
    : numTips(numTips_), nsites(nsites_), rng(rng_), urng(urng_) {}

Graph::Graph(const Graph& source) : numTips(source.numTips), nsites(source.nsites), rng(source.rng), urng(source.urng) {
  // The new pool is empty, so the copy makes its own nodes. changedSince is not copied and starts
  // at 0, unknown.
  copyGraph(*this, source);
}

Graph::~Graph() = default;

// No memory is freed: pool_ still owns the nodes and spare_ lists them for reuse. The event counts
// keep their values.
void Graph::destroy() {
  for (Node* n : nodes) spare_.push_back(n);
  nodes.clear();
  Root = nullptr;
}

Node* Graph::spareOrNewNode() {
  if (spare_.empty()) {
    pool_.push_back(std::make_unique<Node>(-1, 0, 0, markers));
    return pool_.back().get();
  }
  Node* n = spare_.back();
  spare_.pop_back();
  return n;
}

Node* Graph::createNode(int id, double coaltime, double rectime) {
  Node* n = spareOrNewNode();
  n->reset(id, coaltime, rectime, markers);
  return n;
}

// The node must have left `nodes` before destroy() runs; otherwise it would be listed as spare
// twice and handed out for two nodes.
void Graph::releaseNode(Node* node) { spare_.push_back(node); }

std::size_t Graph::firstChangedEvent() const {
  // The binary search relies on `nodes` being sorted by time. With changedSince at 0 it gives
  // numTips, the first internal node; with no event that late it gives nodes.size().
  const auto first = std::partition_point(nodes.begin() + numTips, nodes.end(),
                                          [this](const Node* n) { return n->getTime() < changedSince; });
  return static_cast<std::size_t>(first - nodes.begin());
}

void Graph::sortNodesByTime() {
  // A move displaces a node or two in an ordered list: an insertion sort, stable like any other,
  // orders it in one pass and without the buffer a general stable sort allocates.
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    std::size_t j = k;
    for (; j > 0 && Util::compareTwoNodesT(n, nodes[j - 1]); --j) nodes[j] = nodes[j - 1];
    nodes[j] = n;
  }
}

void Graph::createTipNodes(const double* scaledPos, const std::vector<std::vector<int>>& seqs,
                           const LocusRates& rates) {
  // Set before the tips are made, because createNode hands `markers` to each node.
  markers = MarkerTable::obtain(nsites, scaledPos, rates.lengthBp);
  TractTable::prepare(rates.meanTract, static_cast<long>(std::ceil(rates.lengthBp)) + leftReach(rates.meanTract) + 1);
  for (int i = 0; i < numTips; ++i) {
    Node* tip = createNode(i, 0, 0);
    tip->setLeftAncLocs(seqs[i]);
    tip->setRateTotals(rates);
    nodes.push_back(tip);
  }
}

void Graph::simuBNTree(const double* scaledPos, const std::vector<std::vector<int>>& seqs, const LocusRates& rates) {
  createTipNodes(scaledPos, seqs, rates);
  std::vector<Node*> active(nodes.begin(), nodes.end());
  int nextId = numTips;
  double now = 0;
  for (int c = numTips; c >= 2; --c) {
    const double u = gsl_rng_uniform_pos(rng);
    // The wait for c lineages is exponential with rate c(c-1)/2. With c = 4 and u = 0.5 it is 2 x
    // 0.693 / 12, about 0.116. u lies strictly between 0 and 1, so the logarithm is finite.
    const double t = now + (-2 * std::log(1 - u)) / (c * (c - 1.0));
    Node* coal = createNode(nextId, t, 0);
    for (int k = 0; k < 2; ++k) {
      const std::size_t size = active.size();
      TESSAL_ASSERT(size > 0);
      const std::size_t idx = gsl_rng_uniform_int(rng, size);
      Node* child = active[idx];
      child->anc1 = coal;
      // Removed before the second draw, so a lineage cannot merge with itself.
      active.erase(active.begin() + static_cast<long>(idx));
      (k == 0 ? coal->dec1 : coal->dec2) = child;
    }
    coal->setLeftAncLocs(coal->dec1->leftAncLocs);
    coal->setRateTotals(rates);
    active.push_back(coal);
    nodes.push_back(coal);
    ++nextId;
    now = t;
  }
  // Nodes were appended in order of time, so the list is already sorted and its last node is the
  // root; with a single tip, that tip is the root.
  Root = nodes.back();
  ninternal = nextId - numTips;
}

void Graph::insertNode(Node* n, Node* b, int w) {
  Node*& slot = (w == 1) ? b->anc1 : b->anc2;
  // The old ancestor is kept before the slot is overwritten, as its descendant link still has to
  // be turned to `n`.
  Node* o = slot;
  TESSAL_ASSERT(o != nullptr);
  slot = n;
  // A zero coalescence time marks a recombination node, which has one descendant. A coalescence
  // node fills dec1 first, then dec2, so it can be spliced into two branches in turn.
  if (n->coaltime == 0) {
    n->dec1 = b;
  } else if (n->dec1 == nullptr) {
    n->dec1 = b;
  } else {
    n->dec2 = b;
  }
  if (o->dec1 != nullptr && o->dec1->id == b->id) {
    o->dec1 = n;
  } else {
    o->dec2 = n;
  }
  // A recombination node takes its ancestor in the slot numbered `w`, the same slot as on `b`; a
  // coalescence node has only anc1.
  if (n->coaltime != 0 || w == 1) {
    n->anc1 = o;
  } else {
    n->anc2 = o;
  }
}

void Graph::insertNodeBtTwoNodes(Node* node1, Node* node2, Node* n) {
  TESSAL_ASSERT(node1 != nullptr && node2 != nullptr);
  Node* lower = node2->getTime() > node1->getTime() ? node1 : node2;
  Node* upper = lower == node1 ? node2 : node1;
  // If both ancestor slots of the lower node lead to the upper one, slot 1 is taken.
  insertOnBranch(lower, lower->anc1 == upper ? 1 : 2, upper, n);
}

void Graph::insertOnBranch(Node* lower, int lowerSlot, Node* upper, Node* n) {
  TESSAL_ASSERT(lower != nullptr && upper != nullptr);
  (lowerSlot == 1 ? lower->anc1 : lower->anc2) = n;
  if (n->isRec() || n->dec1 == nullptr) {
    n->dec1 = lower;
  } else {
    n->dec2 = lower;
  }
  // The upper node's descendant slot that held this branch; for a loop, the slot of the same number.
  const bool loop = upper->dec1 == lower && upper->dec2 == lower;
  // In a loop both descendant slots hold `lower`, so comparing nodes cannot tell the branches
  // apart and the slot number decides: lowerSlot 2 replaces dec2.
  if (loop ? lowerSlot == 1 : upper->dec1 == lower) {
    upper->dec1 = n;
  } else {
    upper->dec2 = n;
  }
  // Unlike in insertNode, the ancestor slot follows from what is filled: a recombination node's
  // first splice sets anc1 and its second anc2.
  if (n->isRec() && n->anc1 != nullptr) {
    n->anc2 = upper;
  } else {
    n->anc1 = upper;
  }
}

Node* Graph::findNode(int id) const {
  for (Node* n : nodes) {
    if (n->id == id) return n;
  }
  return nullptr;
}

// Sums the branch lengths as lineages times elapsed time between events, which needs the list in
// time order. Three tips with coalescences at 1 and 3 give 3 x 1 + 2 x 2 = 7.
double Graph::getTottimeGraph() const {
  int nlins = numTips;
  double prev = 0;
  double total = 0;
  for (std::size_t i = numTips; i < nodes.size(); ++i) {
    const double t = nodes[i]->getTime();
    total += nlins * (t - prev);
    prev = t;
    nlins += nodes[i]->isRec() ? 1 : -1;
  }
  // A recombination adds a lineage and a coalescence removes one, so a complete graph ends with
  // one.
  TESSAL_ASSERT(nlins == 1);
  return total;
}

void Graph::eligibleRecBranches(std::vector<decAncdir>& out, double t) const {
  out.clear();
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    Node* n = nodes[i];
    if (!(n->getTime() < t)) continue;
    // A breakpoint needs a gap between two markers. The end of a span is exclusive: 3 to 5 holds
    // two markers and qualifies.
    if (n->anc1 != nullptr && n->anc1->getTime() > t && n->leftEnd - n->leftStart >= 2) out.push_back({n, 1});
    if (n->anc2 != nullptr && n->anc2->getTime() > t && n->rightEnd - n->rightStart >= 2)
      out.push_back({n, 2});
  }
}

// A branch that starts or ends exactly at t is left out, and for t at or above the root the result
// is empty. A recombination node can appear twice, once per ancestor slot.
void Graph::eligibleCoalBranches(std::vector<decAncdir>& out, double t) const {
  out.clear();
  for (Node* n : nodes) {
    if (!(n->getTime() < t)) continue;
    if (n->anc1 != nullptr && n->anc1->getTime() > t) out.push_back({n, 1});
    if (n->anc2 != nullptr && n->anc2->getTime() > t) out.push_back({n, 2});
  }
}

namespace {

void eligiblePairs(const Graph& g, std::vector<decAncdir>& out, bool conversion) {
  out.clear();
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    Node* n = g.nodes[i];
    if (!n->isRec() || n->isConversion() != conversion) continue;
    if (n->anc1 != nullptr && n->anc1->isCoal() && n->anc1 != g.Root) out.push_back({n, 1});
    if (n->anc2 != nullptr && n->anc2->isCoal() && n->anc2 != g.Root) out.push_back({n, 2});
  }
}

}  // namespace

void Graph::eligiblePairRec(std::vector<decAncdir>& out) const { eligiblePairs(*this, out, false); }

void Graph::eligiblePairConv(std::vector<decAncdir>& out) const { eligiblePairs(*this, out, true); }

void Graph::copyGraph(Graph& target, const Graph& source) {
  // Copying a graph onto itself would empty its node list before it was read.
  if (&target == &source) return;
  copyNodes(target, source, nullptr);
}

void Graph::copyGraphReusing(Graph& target, const Graph& source, const std::vector<Node*>& holding) {
  TESSAL_ASSERT(&target != &source && holding.size() == source.nodes.size());
  copyNodes(target, source, &holding);
}

void Graph::copyNodes(Graph& target, const Graph& source, const std::vector<Node*>* holding) {
  // The generators are outside this list and are assigned by hand, so both graphs draw from the
  // same streams. changedSince is in neither place: the target keeps its own value.
  forEachState(target, source, [](const char*, auto& mine, const auto& theirs) { mine = theirs; });
  target.rng = source.rng;
  target.urng = source.urng;
  if (holding == nullptr) {
    target.destroy();
  } else {
    // The target's nodes that hold no source node's arrays go back to the pool.
    for (Node* c : target.nodes) c->mark = 0;
    // `mark` serves as scratch here: 0 for a node free to reuse, 1 for one named in `holding`. A
    // node named twice is already 1 and fails the check.
    for (Node* c : *holding) {
      if (c == nullptr) continue;
      TESSAL_ASSERT_TEXT(c->mark == 0, "a node holding a source node's arrays is the target's, and named once");
      c->mark = 1;
    }
    for (Node* c : target.nodes) {
      // Named nodes must stay out of spare_, or one could be handed out for another source node as
      // well.
      if (c->mark == 0) target.spare_.push_back(c);
    }
    target.nodes.clear();
  }

  // The copy keeps the source's order, so both walk their events identically; links are
  // resolved through an id-indexed table (ids are dense).
  const std::size_t n = source.nodes.size();
  std::vector<Node*>& byId = target.byId_;
  byId.assign(n, nullptr);
  target.nodes.reserve(n);
  for (const Node* s : source.nodes) {
    // With n nodes, ids in range and no repeats, every entry of the table ends up filled, so no
    // link can resolve to a gap.
    TESSAL_ASSERT(s->id >= 0 && static_cast<std::size_t>(s->id) < n && byId[s->id] == nullptr);
    Node* c = holding != nullptr ? (*holding)[s->id] : nullptr;
    if (c != nullptr) {
      c->copyState(*s, false);
    } else {
      // A spare node takes the source's state over whatever it held: only scratch stays behind.
      c = target.spareOrNewNode();
      *c = *s;
    }
    // Set after the state is copied, so that scratch values from the loops above or from the
    // source do not remain.
    c->mark = -1;
    c->origin = s->id;
    c->materialWritten = false;
    byId[s->id] = c;
    target.nodes.push_back(c);
  }
  // Links need a second pass: an ancestor comes later in the list than its descendants and has no
  // copy yet when they are made.
  relinkCopy(target, source);
}

void Graph::copyGraphExceptMaterial(Graph& target, const Graph& source, const std::vector<int>& differsAt,
                                    bool onlyThoseDiffer) {
  // Only the node count and, below, the ids by position are checked; that the links agree is the
  // caller's promise.
  TESSAL_ASSERT(&target != &source && target.nodes.size() == source.nodes.size());
  forEachState(target, source, [](const char*, auto& mine, const auto& theirs) { mine = theirs; });
  target.rng = source.rng;
  target.urng = source.urng;
  const std::size_t n = source.nodes.size();
  std::vector<char>& differs = target.materialDiffers_;
  differs.assign(n, 0);
  for (int id : differsAt) {
    TESSAL_ASSERT(id >= 0 && static_cast<std::size_t>(id) < n);
    differs[id] = 1;
  }
  // The links are those of the source already, node for node.
  for (std::size_t i = 0; i < n; ++i) {
    const Node* s = source.nodes[i];
    Node* c = target.nodes[i];
    TESSAL_ASSERT(c->id == s->id && static_cast<std::size_t>(s->id) < n);
    if (!onlyThoseDiffer) {
      c->copyState(*s, differs[s->id] != 0);
    } else if (differs[s->id] != 0) {
      c->copyState(*s, true);
    }
    // Reset at every node, even one whose state was skipped, so the whole target reads as a new
    // copy.
    c->mark = -1;
    c->origin = s->id;
    c->materialWritten = false;
  }
}

// Expects byId_ filled for this source and both lists in the same order. It overwrites all four
// links of each node, so none still leads into the source; a null link stays null.
void Graph::relinkCopy(Graph& target, const Graph& source) {
  const std::vector<Node*>& byId = target.byId_;
  auto relink = [&byId](const Node* s) { return s == nullptr ? nullptr : byId[s->id]; };
  for (std::size_t i = 0; i < source.nodes.size(); ++i) {
    const Node* s = source.nodes[i];
    Node* c = target.nodes[i];
    c->anc1 = relink(s->anc1);
    c->anc2 = relink(s->anc2);
    c->dec1 = relink(s->dec1);
    c->dec2 = relink(s->dec2);
  }
  target.Root = relink(source.Root);
}
