// The graph proposals: random sequences of every proposal on simulated graphs, exact reversal of
// the pair moves, and the edge cases whose outcome is forced through scripted draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arg_simulator.h"
#include "graph/graph.h"
#include "graph_fixtures.h"

namespace {

constexpr double kTimeStep = 0.4;

// Iteration counts are kept to a few seconds in both builds (the sanitizer build runs several
// times slower).
#if defined(__SANITIZE_ADDRESS__)
#define TESSAL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSAL_TEST_SANITIZED 1
#endif
#endif
#ifdef TESSAL_TEST_SANITIZED
constexpr int kStressScale = 8;
#else
constexpr int kStressScale = 20;
#endif

enum Proposal { kAddRec, kDeleteRec, kAddConv, kDeleteConv, kMoveNode, kBkpoint, kProposals };
const char* const kProposalNames[] = {"addRecCoal", "deleteRecCoal", "addconvCoal", "deleteconvCoal", "moveNode",
                                      "changeBkpointFollow"};

// Proposal p with the given draws; shaped draws also draw breakpoints by the gaps' rates, as the
// chain has them.
double propose(Graph& g, Proposal p, const Locus& l, ProposalDraws draws = ProposalDraws::kUniform) {
  LocusRates rates = l.rates();
  rates.breakpointsByRate = draws == ProposalDraws::kShaped;
  switch (p) {
    case kAddRec: return g.addRecCoal(rates, draws);
    case kDeleteRec: return g.deleteRecCoal(rates, draws);
    case kAddConv: return g.addconvCoal(rates, draws);
    case kDeleteConv: return g.deleteconvCoal(rates, draws);
    case kMoveNode: return g.moveNode(kTimeStep, rates, draws);
    default: return g.changeBkpointFollow(rates);
  }
}

const char* drawsName(ProposalDraws d) { return d == ProposalDraws::kShaped ? "shaped draws" : "uniform draws"; }

std::string check(const Graph& g, const Locus& l) { return l.check(g); }

// Whether two graphs agree node by node, without reporting.
bool sameGraph(const Graph& a, const Graph& b) { return a.differencesFrom(b).empty(); }

// A simulated graph with recombinations and conversions, its rate rows, and its generators.
struct SimWorld {
  Locus locus;  // with the rows the graph was simulated under
  RngPtr rng, urng;
  std::unique_ptr<Graph> graph;
};

SimWorld simWorld(int nTips, const std::vector<double>& positions, unsigned long seed, double rateScale) {
  SimWorld w;
  const Locus base = makeLocus(nTips, positions, seed);
  w.rng = makeRng(seed * 7 + 1);
  w.urng = makeRng(seed * 7 + 2);
  w.graph = simulateArg(base, w.rng.get(), w.urng.get(), rateScale, &w.locus).graph;
  return w;
}

const std::vector<double> kTwoMarkers = {0, 3000};
const std::vector<double> kEightMarkers = {0, 300, 310, 1200, 2500, 2600, 4100, 5000};
const std::vector<double> kTwelveMarkers = {0, 150, 900, 1000, 1800, 2100, 2105, 3300, 3900, 4400, 4700, 6000};

struct StressCase {
  int nTips;
  const std::vector<double>* positions;
  unsigned long seed;
  double rateScale;
};

const std::vector<StressCase> kStressCases = {
    {4, &kSixMarkers, 1, 20},   {7, &kEightMarkers, 2, 10}, {10, &kTwelveMarkers, 3, 4},
    {3, &kTwoMarkers, 4, 30},   {12, &kSixMarkers, 5, 3},   {5, &kTwelveMarkers, 6, 12},
    {6, &kEightMarkers, 7, 25}, {2, &kSixMarkers, 8, 15},   {20, &kEightMarkers, 9, 2},
};

// Every proposal, applied again and again to a copy of the current graph: a copy with a non-zero
// factor must pass the consistency checker and have a finite likelihood; unless its lineages
// merge before its last event (prior density 0, which the chain rejects) it has a finite prior
// and becomes the current graph, so the graphs wander and gather events. A proposal that found
// nothing to act on must leave its copy as it was.
struct WanderCounts {
  int accepted[kProposals] = {};
  int untouched = 0, mostEvents = 0, mergedEarly = 0;
};

void wander(SimWorld& w, int steps, unsigned long chooserSeed, int maxEvents, WanderCounts& counts,
            const std::string& name, ProposalDraws draws = ProposalDraws::kUniform) {
  const double statDist[] = {0.25, 0.25, 0.25, 0.25};
  ASSERT_EQ(check(*w.graph, w.locus), "") << name;
  RngPtr chooser = makeRng(chooserSeed);
  std::unique_ptr<Graph> current = std::move(w.graph);
  for (int step = 0; step < steps; ++step) {
    Proposal p = static_cast<Proposal>(gsl_rng_uniform_int(chooser.get(), kProposals));
    if (p == kBkpoint && current->nrec == 0) p = kMoveNode;
    // Keep the graphs small enough for the test's running time.
    if (current->nrec >= maxEvents && (p == kAddRec || p == kAddConv)) p = p == kAddRec ? kDeleteRec : kDeleteConv;
    std::vector<decAncdir> pairs;
    if (p == kDeleteRec) current->eligiblePairRec(pairs);
    if (p == kDeleteConv) current->eligiblePairConv(pairs);

    auto copy = std::make_unique<Graph>(*current);
    const double h = propose(*copy, p, w.locus, draws);
    const std::string where = std::string(kProposalNames[p]) + ", " + drawsName(draws) + ", " + name + ", step " +
                              std::to_string(step);
    ASSERT_TRUE(std::isfinite(h) && h >= 0) << where << ": factor " << h;
    if (h != 0) {
      ASSERT_EQ(check(*copy, w.locus), "") << where;
      const double lp = copy->getlogprior(w.locus.rates());
      const double ll = copy->logllhGraph(0.01, statDist);
      ASSERT_TRUE(std::isfinite(ll)) << where << ": likelihood " << ll;
      ASSERT_TRUE(std::isfinite(lp) || lp == -std::numeric_limits<double>::infinity()) << where << ": prior " << lp;
      if (!std::isfinite(lp)) {
        ++counts.mergedEarly;
        continue;
      }
      ++counts.accepted[p];
      current = std::move(copy);
      counts.mostEvents = std::max(counts.mostEvents, current->nrec);
      continue;
    }
    const bool nothingToDelete = (p == kDeleteRec || p == kDeleteConv) && pairs.empty();
    const bool noBranchToAddTo = (p == kAddRec || p == kAddConv) && copy->nodes.size() == current->nodes.size();
    if (nothingToDelete || noBranchToAddTo) {
      ++counts.untouched;
      SCOPED_TRACE(where);
      expectSameGraph(*current, *copy);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(Moves, RandomSequencesOfProposalsKeepGraphsConsistent) {
  for (ProposalDraws draws : {ProposalDraws::kUniform, ProposalDraws::kShaped}) {
    SCOPED_TRACE(drawsName(draws));
    WanderCounts counts;
    int simulatedEvents = 0;
    for (const StressCase& c : kStressCases) {
      SimWorld w = simWorld(c.nTips, *c.positions, c.seed, c.rateScale);
      simulatedEvents += w.graph->nrec;
      wander(w, 250 * kStressScale, c.seed + 500, 40, counts, "case seed " + std::to_string(c.seed), draws);
      if (::testing::Test::HasFailure()) return;
    }
    for (int p = 0; p < kProposals; ++p) EXPECT_GT(counts.accepted[p], 20) << kProposalNames[p];
    EXPECT_GT(counts.untouched, 0);
    EXPECT_GT(counts.mergedEarly, 0);
    EXPECT_GT(simulatedEvents, 10);
    EXPECT_GT(counts.mostEvents, 15);
  }
}

// Marker layouts whose gaps range from 1 bp to 10 Mb (a locus across an assembly gap or a
// centromere): long loci once placed a marker one base past a conversion tract's end on both
// sides of it, which left one side of a split without material. Every layout is one the loader
// accepts (neighbouring markers at least a millionth of the locus apart).
TEST(Moves, MarkerGapsFromOneBasePairToTenMegabases) {
  RngPtr layoutRng = makeRng(77);
  WanderCounts counts;
  int layouts = 0, longLoci = 0;
  for (unsigned long seed = 1; layouts < 3 * kStressScale; ++seed) {
    const int markers = 2 + static_cast<int>(gsl_rng_uniform_int(layoutRng.get(), 11));
    std::vector<double> positions = {1000};
    for (int j = 1; j < markers; ++j) {
      const double gap = std::floor(std::pow(10.0, 7 * gsl_rng_uniform(layoutRng.get()))) + 1;
      positions.push_back(positions.back() + std::min(gap, 1e7));
    }
    const double length = positions.back() - positions.front();
    bool loadable = true;
    for (int j = 1; j < markers; ++j) loadable = loadable && (positions[j] - positions[j - 1]) / length >= 1e-6;
    if (!loadable) continue;
    ++layouts;
    longLoci += length > 1e6;
    // Rates scaled so that a graph holds a few events whatever the locus length.
    SimWorld w = simWorld(3 + static_cast<int>(seed % 6), positions, seed, 2e4 / length);
    wander(w, 60 * kStressScale, seed + 900, 25, counts, "layout seed " + std::to_string(seed));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(longLoci, layouts / 4);
  for (int p = 0; p < kProposals; ++p) EXPECT_GT(counts.accepted[p], 0) << kProposalNames[p];
}

// The new pair of an add is found in the delete's pair list and the delete's draw is scripted to
// take it. Whenever the round trip gives back the original graph bit for bit, no breakpoint or
// tract above the change was redrawn, and the two factors must then be exact inverses. A redraw
// above makes the graph differ, so those trials are only counted.
TEST(Moves, AddingAndDeletingThePairIsExactlyReversed) {
  for (ProposalDraws draws : {ProposalDraws::kUniform, ProposalDraws::kShaped}) {
  SCOPED_TRACE(drawsName(draws));
  for (bool conversion : {false, true}) {
    int restored = 0, trials = 0;
    for (const StressCase& c : kStressCases) {
      SimWorld w = simWorld(c.nTips, *c.positions, c.seed, c.rateScale);
      const Graph& original = *w.graph;
      for (int k = 0; k < 6 * kStressScale; ++k) {
        Graph added(original);
        const double hAdd = propose(added, conversion ? kAddConv : kAddRec, w.locus, draws);
        if (hAdd == 0) continue;
        ++trials;
        ASSERT_EQ(check(added, w.locus), "");
        const int recId = added.numTips + added.ninternal - 2;
        const int coalId = recId + 1;
        std::vector<decAncdir> pairs;
        conversion ? added.eligiblePairConv(pairs) : added.eligiblePairRec(pairs);
        int index = -1;
        for (std::size_t i = 0; i < pairs.size() && index < 0; ++i) {
          const Node* anc = pairs[i].dir == 1 ? pairs[i].dec->anc1 : pairs[i].dec->anc2;
          if (pairs[i].dec->id == recId && anc->id == coalId) index = static_cast<int>(i);
        }
        ASSERT_GE(index, 0) << "the new pair is not offered for deletion";
        ScriptedRng pick({ScriptedRng::pick(index, static_cast<int>(pairs.size()))}, c.seed + k);
        Graph deleted(added);
        deleted.rng = pick.get();
        const double hDelete = propose(deleted, conversion ? kDeleteConv : kDeleteRec, w.locus, draws);
        EXPECT_EQ(pick.remaining(), 0u);
        // Material taken away by a tract or breakpoint the add redrew above can leave a node
        // above without two markers once the pair is gone.
        if (hDelete == 0) continue;
        ASSERT_EQ(check(deleted, w.locus), "");
        EXPECT_EQ(deleted.nodes.size(), original.nodes.size());
        if (sameGraph(deleted, original)) {
          ++restored;
          EXPECT_NEAR(hAdd * hDelete, 1, 1e-12) << "conversion " << conversion << ", seed " << c.seed;
        }
      }
    }
    EXPECT_GT(restored, trials / 3) << "conversion " << conversion;
    EXPECT_GT(restored, 20) << "conversion " << conversion;
  }
  }
}

// Two tips, one branch each up to the root. Adding a pair whose recombination and coalescence
// branches are the same (both draws pick tip 0's branch) makes a loop; the loop's pair is listed
// once per direction and deleting it through either gives back the tree.
TEST(Moves, LoopOfTheAddMoveAndItsDeletionThroughEitherDirection) {
  for (bool conversion : {false, true}) {
    for (int dir : {1, 2}) {
      World w = simulatedWorld(2, kSixMarkers, 17);
      const Graph& tree = *w.graph;
      const double rootTime = tree.Root->getTime();
      // Two times 0.5e-6 apart, which are both drawn again; times 0.3 T and 0.6 T, branch 0 twice,
      // then the breakpoint (middle) and the side (3). A conversion's tract comes from the
      // uniform stream and from the generator after the script.
      std::vector<double> draws = {0.5, 0.5 + 0.5e-6 / rootTime, 0.3, 0.6, 0.25, 0.25};
      if (!conversion) draws.insert(draws.end(), {0.5, 0.25});
      ScriptedRng script(draws);
      Graph g(tree);
      g.rng = script.get();
      const double hAdd = conversion ? propose(g, kAddConv, w.locus) : propose(g, kAddRec, w.locus);
      ASSERT_GT(hAdd, 0);
      EXPECT_EQ(script.remaining(), 0u);
      ASSERT_EQ(w.check(g), "");
      const Node* rec = g.findNode(3);
      const Node* coal = g.findNode(4);
      ASSERT_TRUE(rec->isRec() && coal->isCoal());
      EXPECT_EQ(rec->anc1, coal);
      EXPECT_EQ(rec->anc2, coal);
      EXPECT_EQ(coal->dec1, rec);
      EXPECT_EQ(coal->dec2, rec);
      EXPECT_EQ(rec->dec1, g.findNode(0));
      EXPECT_DOUBLE_EQ(rec->rectime, 0.3 * rootTime);
      EXPECT_DOUBLE_EQ(coal->coaltime, 0.6 * rootTime);
      // Forward density: (2 / T^2) (1/2 branches) (1/2 branches) (1/2 side) times the breakpoint's
      // 1 / span (span 1) or the tract's density; the reverse picks one of the two listed entries.
      // (Either entry deletes the loop, but either side makes the same loop too: the two factors
      // of 2 cancel.)
      const double own = conversion ? rec->prob * rec->tractprob / rec->totancs : 1.0;
      EXPECT_NEAR(hAdd, 0.5 / (2 / (rootTime * rootTime) / 8 * own), 1e-12 * hAdd);
      if (!conversion) {
        EXPECT_DOUBLE_EQ(rec->bkpoint, 0.5);
        EXPECT_EQ(rec->splitSide, SplitSide::kFirstUpAnc1);
      }

      std::vector<decAncdir> pairs;
      conversion ? g.eligiblePairConv(pairs) : g.eligiblePairRec(pairs);
      ASSERT_EQ(pairs.size(), 2u);
      EXPECT_EQ(pairs[0].dir, 1);
      EXPECT_EQ(pairs[1].dir, 2);
      ScriptedRng pick({ScriptedRng::pick(dir - 1, 2)});
      g.rng = pick.get();
      const double hDelete = conversion ? propose(g, kDeleteConv, w.locus) : propose(g, kDeleteRec, w.locus);
      EXPECT_NEAR(hAdd * hDelete, 1, 1e-12);
      g.rng = tree.rng;
      expectSameGraph(tree, g);
    }
  }
}

// Graphs with no pair of the kind to delete: the delete returns 0 and leaves the graph as it was,
// and the pair of the other kind is still removable.
TEST(Moves, DeleteWithoutAPairReturnsZeroUntouched) {
  const Locus l = makeLocus(3, kSixMarkers, 31);
  RngPtr rng = makeRng(4), urng = makeRng(5);
  struct Case {
    const char* name;
    std::function<void(GraphBuilder&)> build;
    bool crossoverPair, conversionPair;
  };
  const std::vector<Case> cases = {
      {"a tree", [](GraphBuilder& b) { b.coal(0.8, b.coal(0.3, b.tip(0), b.tip(1)), b.tip(2)); }, false,
       false},
      {"a conversion only",
       [](GraphBuilder& b) {
         Node* r = b.conv(0.2, b.tip(0), 1500, 1000, SplitSide::kFirstUpAnc1);
         Node* c = b.coal(0.4, r, b.tip(1));
         b.coal(0.9, b.coal(0.6, c, b.tip(2)), r);
       },
       false, true},
      {"a crossing-over only",
       [](GraphBuilder& b) {
         Node* r = b.cross(0.2, b.tip(0), 0.5, SplitSide::kFirstUpAnc2);
         Node* c = b.coal(0.4, r, b.tip(1));
         b.coal(0.9, b.coal(0.6, c, b.tip(2)), r);
       },
       true, false},
      {"a crossing-over whose branches end in the root",
       [](GraphBuilder& b) {
         Node* c = b.coal(0.5, b.coal(0.3, b.tip(0), b.tip(1)), b.tip(2));
         Node* r = b.cross(0.6, c, 0.5, SplitSide::kFirstUpAnc1);
         b.coal(0.9, r, r);
       },
       false, false},
  };
  for (const Case& c : cases) {
    GraphBuilder b(l, rng.get(), urng.get());
    c.build(b);
    auto g = b.finish();
    ASSERT_EQ(check(*g, l), "") << c.name;
    for (Proposal p : {kDeleteRec, kDeleteConv}) {
      Graph copy(*g);
      const double h = propose(copy, p, l);
      const bool hasPair = p == kDeleteRec ? c.crossoverPair : c.conversionPair;
      if (!hasPair) {
        EXPECT_EQ(h, 0) << c.name << ", " << kProposalNames[p];
        expectSameGraph(*g, copy);
      } else {
        EXPECT_GT(h, 0) << c.name << ", " << kProposalNames[p];
        EXPECT_EQ(check(copy, l), "");
        EXPECT_EQ(copy.nrec, 0);
        EXPECT_EQ(copy.ninternal, 2);
      }
    }
  }
}

// Two markers: both tips split at once into single-marker lineages, so between 0.15 and 0.3 no
// branch carries two markers and an add whose recombination time falls there finds no branch.
TEST(Moves, AddWithoutAnEligibleBranchReturnsZeroUntouched) {
  const Locus l = makeLocus(2, {0, 1000}, 41);
  RngPtr rng = makeRng(4), urng = makeRng(5);
  GraphBuilder b(l, rng.get(), urng.get());
  Node* r0 = b.cross(0.1, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
  Node* r1 = b.cross(0.15, b.tip(1), 0.5, SplitSide::kFirstUpAnc1);
  Node* c1 = b.coal(0.3, r0, r1);
  Node* c2 = b.coal(0.4, r0, r1);
  b.coal(0.5, c1, c2);
  auto g = b.finish();
  ASSERT_EQ(check(*g, l), "");
  for (Proposal p : {kAddRec, kAddConv}) {
    ScriptedRng times({0.4, 0.9});  // recombination at 0.2, coalescence at 0.45
    Graph copy(*g);
    copy.rng = times.get();
    EXPECT_EQ(propose(copy, p, l), 0) << kProposalNames[p];
    EXPECT_EQ(times.remaining(), 0u);
    copy.rng = g->rng;
    expectSameGraph(*g, copy);
  }
}

// Two tips; R (0.1) crosses over on tip 0 with its anc1 branch to c (0.3, with tip 1) and its anc2
// branch to the root (0.9). R keeps c and is re-attached at its new time: the reflected window
// step, the step past c that keeps the old time, and the uniform draw below c.
TEST(Moves, ChangeRecTimeDraws) {
  struct Case {
    const char* name;
    double window;  // v: below 0.1 the uniform draw, else the window step
    double value;   // the step's uniform on [-0.4, 0.4) or the fraction of c's time
    int branch;     // 0: tip 0's branch to the root, 1: tip 1's branch to c (a loop with R)
    double newtime;
  };
  const std::vector<Case> cases = {
      {"reflected step", 0.5, (-0.3 + 0.4) / 0.8, 0, 0.2},
      {"overshoot keeps the time", 0.5, (0.35 + 0.4) / 0.8, 1, 0.1},
      {"uniform below the attached ancestor", 0.05, 0.5, 0, 0.15},
  };
  const Locus l = makeLocus(2, kSixMarkers, 51);
  RngPtr rng = makeRng(4), urng = makeRng(5);
  for (const Case& c : cases) {
    GraphBuilder b(l, rng.get(), urng.get());
    Node* r = b.cross(0.1, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
    Node* coal = b.coal(0.3, r, b.tip(1));
    b.coal(0.9, coal, r);
    auto g = b.finish();
    ScriptedRng script({0.25, c.window, c.value, ScriptedRng::pick(c.branch, 2)});
    g->rng = script.get();
    // Both before and after, two branches carry every marker at the times concerned, and the
    // material R receives keeps its span: the factor is exactly 1.
    EXPECT_EQ(g->changeRec(r, kTimeStep, l.rates()), 1) << c.name;
    EXPECT_EQ(script.remaining(), 0u) << c.name;
    EXPECT_NEAR(r->rectime, c.newtime, 1e-12) << c.name;
    EXPECT_EQ(r->anc1, coal) << c.name;
    EXPECT_EQ(r->dec1, g->findNode(c.branch)) << c.name;
    EXPECT_EQ(r->anc2, c.branch == 0 ? g->Root : coal) << c.name;
    EXPECT_EQ(check(*g, l), "") << c.name;
  }
}

// changeCoal with forced draws: the first child stays attached (u = 0.25), the exponential draw
// gives the stated step above that child (rate 1 / 0.4), and the branch is scripted. Each case
// states where the node goes, the root afterwards and the factor
// (1 / nOld) r exp(-r (oldtime - t_att)) / ((1 / nNew) r exp(-r x)).
TEST(Moves, ChangeCoalAroundTheRoot) {
  struct Case {
    const char* name;
    int nTips;
    int moved;     // id of the moved node
    double step;   // x
    int branch, nNew;
    int root;      // id of the root afterwards
    double factor;
  };
  const double r = 1 / kTimeStep;
  const std::vector<Case> cases = {
      // 3 tips: c3 (0.3) joins tips 0 and 1, c4 (0.8) joins c3 and tip 2.
      {"a node goes above the old root", 3, 3, 1.0, 0, 1, 3, 0.5 * std::exp(r * (1.0 - 0.3))},
      {"the root comes back above", 3, 4, 0.7, 0, 1, 4, std::exp(-r * 0.5 + r * 0.7)},
      // 4 tips: c4 (0.3) joins tips 0 and 1, c5 (0.6) tips 2 and 3, c6 (0.9) c4 and c5.
      {"the root goes below another node", 4, 6, 0.2, 0, 2, 5, 2 * std::exp(-r * 0.6 + r * 0.2)},
  };
  for (const Case& c : cases) {
    const Locus l = makeLocus(c.nTips, kSixMarkers, 61);
    RngPtr rng = makeRng(4), urng = makeRng(5);
    GraphBuilder b(l, rng.get(), urng.get());
    if (c.nTips == 3) {
      b.coal(0.8, b.coal(0.3, b.tip(0), b.tip(1)), b.tip(2));
    } else {
      Node* c4 = b.coal(0.3, b.tip(0), b.tip(1));
      b.coal(0.9, c4, b.coal(0.6, b.tip(2), b.tip(3)));
    }
    auto g = b.finish();
    Node* node = g->findNode(c.moved);
    const Node* attached = node->dec1;
    const double newtime = attached->getTime() + c.step;
    ScriptedRng script({0.25, 1 - std::exp(-r * c.step), ScriptedRng::pick(c.branch, c.nNew)});
    g->rng = script.get();
    const double h = g->changeCoal(node, kTimeStep, l.rates());
    EXPECT_NEAR(h, c.factor, 1e-12 * c.factor) << c.name;
    EXPECT_EQ(script.remaining(), 0u) << c.name;
    EXPECT_NEAR(node->coaltime, newtime, 1e-12) << c.name;
    EXPECT_EQ(node->dec1, attached) << c.name;
    EXPECT_EQ(g->Root->id, c.root) << c.name;
    EXPECT_EQ(g->Root, g->nodes.back()) << c.name;
    EXPECT_EQ(g->Root->anc1, nullptr) << c.name;
    EXPECT_EQ(g->Root->anc2, nullptr) << c.name;
    EXPECT_EQ(static_cast<int>(g->nodes.size()), 2 * c.nTips - 1) << c.name;
    // The checker also finds any link to a node outside the graph, such as the temporary one.
    EXPECT_EQ(check(*g, l), "") << c.name;
  }
}

// A coalescence over both branches of one recombination node: moving it detaches one of them and
// the loop opens unless the node is put back on the other. The coin decides which branch goes, so
// each of the two can be detached.
TEST(Moves, ChangeCoalOpensALoopOnEitherBranch) {
  for (double coin : {0.25, 0.75}) {
    ExampleArg f;
    Node* c8 = f.graph->findNode(8);
    ASSERT_EQ(c8->dec1, f.r7);
    ASSERT_EQ(c8->dec2, f.r7);
    // To 1.2 (0.5 above r7), onto the third branch crossing 1.2: c9 -> c11. The branches crossing
    // 1.2 are r4 -> c10, r5 -> c10, c9 -> c11 and r7 -> c11.
    ScriptedRng script({coin, 1 - std::exp(-0.5 / kTimeStep), ScriptedRng::pick(2, 4)});
    f.graph->rng = script.get();
    const double h = f.graph->changeCoal(c8, kTimeStep, f.locus.rates());
    EXPECT_GT(h, 0);
    EXPECT_EQ(f.check(*f.graph), "");
    EXPECT_NEAR(c8->coaltime, 1.2, 1e-12);
    EXPECT_NE(f.r7->anc1, f.r7->anc2);
    // Keeping the first descendant slot detaches the second branch, and the reverse.
    EXPECT_EQ(coin < 0.5 ? f.r7->anc1 : f.r7->anc2, c8) << coin;
    EXPECT_EQ(coin < 0.5 ? f.r7->anc2 : f.r7->anc1, f.graph->findNode(11)) << coin;
    EXPECT_EQ(c8->anc1, f.graph->findNode(11));
  }
}

// The two branches of a loop join the same nodes but are different branches: a node spliced into
// the second one goes on the second ancestor slot.
TEST(Moves, InsertionOnTheSecondBranchOfALoop) {
  ExampleArg f;
  Node* c8 = f.graph->findNode(8);
  Node* n = f.graph->createNode(13, 0.8, 0);
  f.graph->insertOnBranch(f.r7, 2, c8, n);
  EXPECT_EQ(f.r7->anc1, c8);
  EXPECT_EQ(f.r7->anc2, n);
  EXPECT_EQ(c8->dec1, f.r7);
  EXPECT_EQ(c8->dec2, n);
  EXPECT_EQ(n->dec1, f.r7);
  EXPECT_EQ(n->anc1, c8);
  f.graph->releaseNode(n);
  f.r7->anc2 = c8;
  c8->dec2 = f.r7;
}

// Choosing for the coalescence the other branch of an existing loop joins the new lineage to that
// branch; only the very same branch makes a new loop.
TEST(Moves, AddOntoTheOtherBranchOfALoop) {
  ExampleArg f;
  Graph& g = *f.graph;
  const double rootTime = g.Root->getTime();
  std::vector<decAncdir> list;
  g.eligibleRecBranches(list, 0.75);
  const auto recAt = std::find_if(list.begin(), list.end(), [&](const decAncdir& b) { return b.dec == f.r7 && b.dir == 1; });
  ASSERT_NE(recAt, list.end());
  const int recIndex = static_cast<int>(recAt - list.begin()), nbr = static_cast<int>(list.size());
  g.eligibleCoalBranches(list, 0.85);
  const auto coalAt = std::find_if(list.begin(), list.end(), [&](const decAncdir& b) { return b.dec == f.r7 && b.dir == 2; });
  ASSERT_NE(coalAt, list.end());
  const int coalIndex = static_cast<int>(coalAt - list.begin()), ncoal = static_cast<int>(list.size());
  ScriptedRng script({0.75 / rootTime, 0.85 / rootTime, ScriptedRng::pick(recIndex, nbr),
                      ScriptedRng::pick(coalIndex, ncoal), 0.5, 0.25});
  g.rng = script.get();
  const double h = g.addRecCoal(f.locus.rates());
  ASSERT_GT(h, 0);
  EXPECT_EQ(f.check(g), "");
  Node* rec = g.findNode(13);
  Node* coal = g.findNode(14);
  Node* c8 = g.findNode(8);
  ASSERT_TRUE(rec->isRec() && coal->isCoal());
  EXPECT_EQ(f.r7->anc1, rec);
  EXPECT_EQ(f.r7->anc2, coal);
  EXPECT_EQ(rec->anc1, c8);    // the old path of the branch it sits on
  EXPECT_EQ(rec->anc2, coal);  // its other lineage joins r7's second branch
  EXPECT_EQ(coal->anc1, c8);
}

// With a single recombination node, a crossing-over, its forced redraw keeps the span and nothing
// else can be redrawn: the factor is 1, while the breakpoint, the side and the material above change.
TEST(Moves, ChangeBkpointFollowWithOnlyACrossingOverReturnsOne) {
  const Locus l = makeLocus(3, kSixMarkers, 71);
  RngPtr urng = makeRng(5);
  int moved = 0;
  for (unsigned long seed = 1; seed <= 20; ++seed) {
    RngPtr rng = makeRng(seed);
    GraphBuilder b(l, rng.get(), urng.get());
    Node* r = b.cross(0.2, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
    Node* c = b.coal(0.4, r, b.tip(1));
    b.coal(1.0, b.coal(0.7, c, b.tip(2)), r);
    auto g = b.finish();
    EXPECT_EQ(g->changeBkpointFollow(l.rates()), 1) << seed;
    EXPECT_EQ(check(*g, l), "") << seed;
    moved += r->bkpoint != 0.5;
  }
  EXPECT_EQ(moved, 20);
}

// The breakpoint move updates only the nodes above the redrawn one that receive a changed array:
// it must leave the graph, the factor and the streams as an update of every node above it does,
// and the nodes it names as changed must be all those whose material differs, so that a copy
// that takes only their material is the whole graph (as the chain's spare graph relies on).
TEST(Moves, BreakpointMoveEqualsAFullUpdateAndNamesWhatChanged) {
  int moves = 0, partial = 0;
  for (const StressCase& c : kStressCases) {
    SimWorld w = simWorld(c.nTips, *c.positions, c.seed, c.rateScale);
    const LocusRates rates = w.locus.rates();
    RngPtr rng1 = makeRng(c.seed + 50), urng1 = makeRng(c.seed + 60);
    RngPtr rng2 = makeRng(c.seed + 50), urng2 = makeRng(c.seed + 60);
    Graph& current = *w.graph;
    for (int step = 0; step < 60 && current.nrec > 0; ++step) {
      Graph lazy(current), full(current);
      lazy.rng = rng1.get(), lazy.urng = urng1.get();
      full.rng = rng2.get(), full.urng = urng2.get();
      std::vector<const Node*> changed;
      const double h = lazy.changeBkpointFollow(rates, &changed);

      // The reference: the same draw of a recombination node, then every node above it updated.
      const int chosen = static_cast<int>(gsl_rng_uniform_int(full.rng, full.nrec));
      int seen = 0;
      std::size_t first = 0;
      while (!(full.nodes[first]->isRec() && seen++ == chosen)) ++first;
      Node* n = full.nodes[first];
      full.markWithAncestors(n);
      const double u = full.updateNodesFrom(first, rates, n->updateAncLocs(true, true, full.rng, full.urng, rates));
      ASSERT_EQ(h, u) << c.seed << " " << step;
      ASSERT_EQ(lazy.differencesFrom(full), "") << c.seed << " " << step;
      ASSERT_EQ(gsl_rng_get(rng1.get()), gsl_rng_get(rng2.get()));
      ASSERT_EQ(gsl_rng_get(urng1.get()), gsl_rng_get(urng2.get()));
      if (h == 0) continue;

      std::vector<int> ids;
      for (const Node* x : changed) ids.push_back(x->id);
      partial += static_cast<int>(ids.size()) < static_cast<int>(current.nodes.size()) - current.numTips;
      Graph rejected(current);  // the spare after a rejection is the proposal
      Graph::copyGraphExceptMaterial(rejected, lazy, ids);
      ASSERT_EQ(rejected.differencesFrom(lazy), "") << c.seed << " " << step;
      Graph accepted(lazy);  // after an acceptance, the graph before
      Graph::copyGraphExceptMaterial(accepted, current, ids);
      ASSERT_EQ(accepted.differencesFrom(current), "") << c.seed << " " << step;
      ++moves;
      if (step % 2 == 0) Graph::copyGraph(current, lazy);
    }
  }
  EXPECT_GT(moves, 200);
  EXPECT_GT(partial, moves / 2);
}

// After a topology proposal the chain's spare graph takes the graph the next proposal starts
// from by reusing the nodes that still hold a node's arrays: those the move never changed an
// entry of. Reusing them must give that graph whether the proposal is refused (the spare is the
// proposal, the target the graph it came from) or accepted (the other way round), so a move that
// changed an array without noting it fails here.
TEST(Moves, TopologyProposalsNoteEveryArrayTheyChange) {
  int proposals = 0, reused = 0, copied = 0;
  for (const StressCase& c : kStressCases) {
    SimWorld w = simWorld(c.nTips, *c.positions, c.seed, c.rateScale);
    Graph& current = *w.graph;
    for (int step = 0; step < 40; ++step) {
      const Proposal kind = static_cast<Proposal>(step % kBkpoint);
      // A proposal that fails part way is refused like any other.
      Graph proposal(current);
      const double h = propose(proposal, kind, w.locus);
      Graph refused(proposal), accepted(current);
      std::vector<Node*> ofRefused(current.nodes.size()), ofAccepted(proposal.nodes.size());
      std::vector<Node*> acceptedById(accepted.nodes.size());
      for (Node* n : accepted.nodes) acceptedById[n->id] = n;
      for (std::size_t k = 0; k < proposal.nodes.size(); ++k) {
        const Node* x = proposal.nodes[k];
        if (x->materialWritten || x->origin < 0) {
          ++copied;
          continue;
        }
        ++reused;
        ofRefused[x->origin] = refused.nodes[k];  // the copy keeps the order of the proposal
        ofAccepted[x->id] = acceptedById[x->origin];
      }
      Graph::copyGraphReusing(refused, current, ofRefused);
      ASSERT_EQ(refused.differencesFrom(current), "") << c.seed << " " << kProposalNames[kind];
      Graph::copyGraphReusing(accepted, proposal, ofAccepted);
      ASSERT_EQ(accepted.differencesFrom(proposal), "") << c.seed << " " << kProposalNames[kind];
      ++proposals;
      if (h != 0 && step % 3 == 0) Graph::copyGraph(current, proposal);
    }
  }
  EXPECT_GT(proposals, 100);
  EXPECT_GT(reused, copied);
  EXPECT_GT(copied, proposals);
}

// A breakpoint proposal moves no node and marks every node it changes; the proposals that add,
// remove or move nodes tell the earliest time they changed. The prior's walk over a proposal may
// start at its first marked node, or at its first event from that time, from the state the walk
// over the graph it was copied from left there: the density, and the states the walk leaves, must
// be those of a walk from the start, to the bit.
TEST(Moves, ProposalsLeaveThePriorWalkBelowTheirFirstChange) {
  int resumed[kProposals] = {};
  auto sameStates = [](const PriorTrace& a, const PriorTrace& b) {
    if (a.states.size() != b.states.size() || std::memcmp(&a.total, &b.total, sizeof a.total) != 0) return false;
    for (std::size_t k = 0; k < a.states.size(); ++k) {
      const PriorTrace::State& x = a.states[k];
      const PriorTrace::State& y = b.states[k];
      if (std::memcmp(&x.conversion, &y.conversion, sizeof(double)) != 0 ||
          std::memcmp(&x.crossing, &y.crossing, sizeof(double)) != 0 ||
          std::memcmp(&x.result, &y.result, sizeof(double)) != 0 || x.lineages != y.lineages ||
          x.mergedEarly != y.mergedEarly || x.warned != y.warned) {
        return false;
      }
    }
    return true;
  };
  for (const StressCase& c : kStressCases) {
    SimWorld w = simWorld(c.nTips, *c.positions, c.seed, c.rateScale);
    Graph& current = *w.graph;
    PriorTrace trace;
    current.getlogprior(w.locus.rates(), nullptr, &trace);
    for (int step = 0; step < 60; ++step) {
      const Proposal kind = static_cast<Proposal>(step % kProposals);
      if (kind == kBkpoint && current.nrec == 0) continue;
      Graph proposal(current);
      if (propose(proposal, kind, w.locus) == 0) continue;
      std::size_t from = 0;
      if (kind == kBkpoint) {
        while (from < proposal.nodes.size() && proposal.nodes[from]->mark != 1) ++from;
      } else {
        from = proposal.firstChangedEvent();
      }
      if (from > static_cast<std::size_t>(proposal.numTips) && from < proposal.nodes.size()) ++resumed[kind];
      PriorTrace walked, fromStart;
      const double lp = proposal.getlogpriorFrom(w.locus.rates(), trace, from, nullptr, &walked);
      const double full = proposal.getlogprior(w.locus.rates(), nullptr, &fromStart);
      ASSERT_EQ(std::memcmp(&lp, &full, sizeof lp), 0)
          << c.seed << " " << kProposalNames[kind] << " step " << step << ": " << lp << " " << full;
      ASSERT_TRUE(sameStates(walked, fromStart)) << c.seed << " " << kProposalNames[kind] << " step " << step;
      // Every kind is accepted now and then, so that traces pass from graph to graph.
      if (step % 4 < 2 && std::isfinite(lp)) {
        Graph::copyGraph(current, proposal);
        trace = walked;
      }
    }
  }
  for (int kind = 0; kind < kProposals; ++kind) EXPECT_GT(resumed[kind], 10) << kProposalNames[kind];
}

}  // namespace
