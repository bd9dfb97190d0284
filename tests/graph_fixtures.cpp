/*
 * Supplies the graph tests with random loci, simulated worlds, hand-built graphs and a generator
 * that replays chosen numbers. GraphBuilder creates the tips at once, lets coal, cross and conv
 * link nodes upward from them, and leaves everything derived from those links to finish(), which
 * also hands the graph over. ExampleArg is a fixed graph built that way. ScriptedRng poses as a
 * GSL generator, so code under test can be steered through a chosen path.
 */
#include "graph_fixtures.h"

#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>

// Needs at least two positions in ascending order, since the span divides them: 1000, 2000, 5000
// scale to 0, 0.25, 1. All draws come from one generator, letters first and then rho and gamma gap
// by gap, so changing the order changes the locus a seed gives.
Locus makeLocus(int nTips, const std::vector<double>& positions, unsigned long seed) {
  RngPtr r = makeRng(seed);
  Locus l;
  l.positions = positions;
  l.lengthBp = positions.back() - positions.front();
  for (double p : positions) l.scaled.push_back((p - positions.front()) / l.lengthBp);
  const int m = static_cast<int>(positions.size());
  const char pairs[4][2] = {{'A', 'G'}, {'C', 'T'}, {'A', 'C'}, {'G', 'T'}};
  l.seqs.assign(nTips, std::vector<int>(m));
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < nTips; ++i) l.seqs[i][j] = pairs[j % 4][gsl_rng_uniform(r.get()) < 0.4 ? 1 : 0];
  }
  for (int j = 0; j + 1 < m; ++j) {
    l.rho.push_back(gsl_ran_flat(r.get(), 1, 300));
    l.gamma.push_back(gsl_ran_flat(r.get(), 1, 300));
  }
  return l;
}

World simulatedWorld(int nTips, const std::vector<double>& positions, unsigned long seed) {
  World w;
  w.locus = makeLocus(nTips, positions, seed);
  // Offsets keep the three streams apart: seed 5 uses 5, 1005 and 2005.
  w.rng = makeRng(seed + 1000);
  w.urng = makeRng(seed + 2000);
  w.graph = std::make_unique<Graph>(nTips, static_cast<int>(positions.size()), w.rng.get(), w.urng.get());
  w.graph->simuBNTree(w.locus.scaled.data(), w.locus.seqs, w.locus.rates());
  return w;
}

GraphBuilder::GraphBuilder(const Locus& locus, gsl_rng* rng, gsl_rng* urng)
    : locus_(locus),
      graph_(std::make_unique<Graph>(static_cast<int>(locus.seqs.size()), static_cast<int>(locus.scaled.size()),
                                     rng, urng)),
      nextId_(static_cast<int>(locus.seqs.size())) {
  graph_->createTipNodes(locus.scaled.data(), locus.seqs, locus.rates());
}

// The first parent attached becomes anc1 and the second anc2, so the order of the calls decides
// which side of a recombination goes where.
void GraphBuilder::attach(Node* child, Node* parent) {
  if (child->anc1 == nullptr) {
    child->anc1 = parent;
  } else {
    child->anc2 = parent;
  }
}

// Both children may be the same recombination node; its two sides then meet again in n.
Node* GraphBuilder::coal(double t, Node* a, Node* b) {
  Node* n = graph_->createNode(nextId_++, t, 0);
  attach(a, n);
  attach(b, n);
  n->dec1 = a;
  n->dec2 = b;
  graph_->nodes.push_back(n);
  return n;
}

// Passes the time as the last argument of createNode, where coal passes it before the zero.
Node* GraphBuilder::cross(double t, Node* child, double bkpoint, SplitSide splitSide) {
  Node* n = graph_->createNode(nextId_++, 0, t);
  attach(child, n);
  n->dec1 = child;
  n->bkpoint = bkpoint;
  n->splitSide = splitSide;
  graph_->nodes.push_back(n);
  return n;
}

Node* GraphBuilder::conv(double t, Node* child, long startBp, long lengthBp, SplitSide splitSide) {
  Node* n = cross(t, child, startBp / locus_.lengthBp, splitSide);
  n->tractlength = lengthBp / locus_.lengthBp;
  // Keeps the start and length in whole base pairs, which finish() needs for its exponents.
  convs_.push_back({n, startBp, lengthBp});
  return n;
}

std::unique_ptr<Graph> GraphBuilder::finish() {
  Graph& g = *graph_;
  // Sorting puts the oldest node last, where the root is taken from, and lets the loop below treat
  // children before their parents.
  g.sortNodesByTime();
  g.Root = g.nodes.back();
  g.ninternal = static_cast<int>(g.nodes.size()) - g.numTips;
  g.nrec = g.ncross = g.nconv = 0;
  const TractTable& tract = TractTable::forMean(locus_.meanTract);
  const double m = locus_.meanTract;
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    Node* n = g.nodes[i];
    if (n->isRec()) {
      ++g.nrec;
      (n->isConversion() ? g.nconv : g.ncross)++;
    }
    n->updateancs();
    n->setRateTotals(locus_.rates());
    for (const ConvDraw& c : convs_) {
      if (c.node != n) continue;
      // Split probability of the start and the length's probability given the split, from the
      // geometric law directly.
      int start, end;
      const std::vector<int>& src = n->receivedMaterial(start, end);
      const std::vector<int>& pos = g.markers->pos;
      // Finds the first ancestral marker to the right of the start; the conversion must have one
      // within its span.
      int j = start;
      while (j < end && (src[j] == kNotAncestral || pos[j] <= c.startBp)) ++j;
      // Reaching a marker at 2000 from a start at 1500 takes at least 500 bases, hence an exponent
      // of 499. If no ancestral marker lies to the left, tracts that cover all the material are
      // subtracted, as they split nothing.
      const double reach = std::pow(tract.q, static_cast<double>(pos[j] - c.startBp - 1));
      const double split =
          j > start ? reach : reach - std::pow(tract.q, static_cast<double>(pos[end - 1] - c.startBp - 1));
      n->totancs = tractStartNormaliser(*g.markers, src.data(), m, start, end);
      n->prob = split;
      // Conditional on a split, so it is divided by the split probability.
      n->tractprob = std::pow(tract.q, static_cast<double>(c.lengthBp - 1)) / m / split;
    }
  }
  return std::move(graph_);
}

void expectSameGraph(const Graph& a, const Graph& b) {
  EXPECT_EQ(a.differencesFrom(b), "");
  for (std::size_t i = 0; i < a.nodes.size() && i < b.nodes.size(); ++i) {
    // Equal contents are not enough: a copy must have nodes of its own.
    EXPECT_NE(a.nodes[i], b.nodes[i]) << "the graphs share a node";
  }
}

std::vector<double> nodeTimes(const Graph& g) {
  std::vector<double> t;
  for (const Node* n : g.nodes) t.push_back(n->getTime());
  return t;
}

// Holds the main shapes in one graph: r4 and r5 each send their sides to different parents, while
// both sides of r7 rejoin in c8.
ExampleArg::ExampleArg() : locus(makeLocus(4, kSixMarkers, 5)), rng(makeRng(1)), urng(makeRng(2)) {
  GraphBuilder b(locus, rng.get(), urng.get());
  r4 = b.cross(0.3, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
  r5 = b.conv(0.4, b.tip(1), 1500, 1000, SplitSide::kFirstUpAnc1);
  Node* c6 = b.coal(0.6, r4, b.tip(2));
  r7 = b.cross(0.7, b.tip(3), 0.3, SplitSide::kFirstUpAnc2);
  Node* c8 = b.coal(0.9, r7, r7);
  Node* c9 = b.coal(1.1, r5, c6);
  Node* c10 = b.coal(1.3, r4, r5);
  Node* c11 = b.coal(1.6, c9, c8);
  b.coal(2.0, c11, c10);
  graph = b.finish();
}

namespace {

struct ScriptedState {
  ScriptedRng* owner;
};

// GSL seeds a generator while allocating it, before an owner exists. Seeding it again later would
// detach the script, so the constructor's assignment must come after the last seeding.
void scriptedSet(void* state, unsigned long) { static_cast<ScriptedState*>(state)->owner = nullptr; }

double scriptedGetDouble(void* state) { return static_cast<ScriptedState*>(state)->owner->next(); }

// Maps a scripted value to 32 bits, 0.5 to 2147483648; script values must lie below 1 to stay in
// range.
unsigned long scriptedGet(void* state) {
  return static_cast<unsigned long>(scriptedGetDouble(state) * 4294967296.0);
}

const gsl_rng_type kScriptedType = {"scripted", 0xffffffffUL, 0, sizeof(ScriptedState), &scriptedSet, &scriptedGet,
                                    &scriptedGetDouble};

}  // namespace

ScriptedRng::ScriptedRng(std::vector<double> values, unsigned long seed)
    : rng_(gsl_rng_alloc(&kScriptedType)), fallback_(makeRng(seed)), script_(std::move(values)) {
  // The state points back at this object, which must therefore stay at its address. A GSL clone
  // copies the pointer and so draws from the same script.
  static_cast<ScriptedState*>(rng_->state)->owner = this;
}

ScriptedRng::~ScriptedRng() { gsl_rng_free(rng_); }

// Once the script is used up, draws continue from the seeded fallback generator.
double ScriptedRng::next() {
  if (next_ < script_.size()) return script_[next_++];
  return gsl_rng_uniform(fallback_.get());
}
