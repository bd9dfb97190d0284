// The graph: the starting genealogy, branch lists, splicing, copies and the consistency checker.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "graph/graph.h"
#include "graph_fixtures.h"

namespace {


// Exercises graphs made by simulation, by a builder or by hand-linking nodes, and compares their
// structure with worked-out values. Most tests end in the consistency check, which returns an
// empty string for a sound graph and a message otherwise; the last test damages graphs on purpose
// and expects a message. Branch lists come back as a lower node plus a direction, and this helper
// flattens them to (id, direction) pairs, so comparisons cover order as well as content.
std::vector<std::pair<int, int>> ids(const std::vector<decAncdir>& list) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : list) out.push_back({e.dec->id, e.dir});
  return out;
}

TEST(Graph, TwoTipsGiveOneCoalescence) {
  World w = simulatedWorld(2, kSixMarkers, 3);
  const Graph& g = *w.graph;
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.ninternal, 1);
  EXPECT_EQ(g.Root, g.nodes[2]);
  EXPECT_EQ(g.Root->id, 2);
  // Both tips sit at time 0 and their branches end in the root, so the total length is twice the
  // root time.
  EXPECT_DOUBLE_EQ(g.getTottimeGraph(), 2 * g.Root->getTime());
  EXPECT_EQ(w.check(g), "");
}

TEST(Graph, SimulatedTreesAreConsistent) {
  for (int n : {3, 5, 12, 30}) {
    for (unsigned long seed : {1ul, 2ul, 3ul}) {
      // The seed formula gives a different stream for every pair of tip count and seed: 3 tips use
      // 34, 65 and 96, 5 tips use 36, 67 and 98.
      World w = simulatedWorld(n, kSixMarkers, seed * 31 + n);
      const Graph& g = *w.graph;
      EXPECT_EQ(w.check(g), "") << n << " tips, seed " << seed;
      EXPECT_EQ(g.ninternal, n - 1);
      EXPECT_EQ(g.nrec, 0);
      for (int i = n; i < 2 * n - 1; ++i) {
        EXPECT_EQ(g.nodes[i]->leftAncLocs, g.nodes[i]->dec1->leftAncLocs);  // alleles come from dec1
      }
    }
  }
}

// The starting tree is the coalescent: for 5 tips the root time has mean 2 (1 - 1/5) = 1.6 and
// variance sum_k (2 / (k (k - 1)))^2 = 1.1489; the total length has mean 2 (1 + 1/2 + 1/3 + 1/4)
// and variance 4 sum_k 1/k^2 = 5.6944 (k = 1 .. 4). 4000 replicates, 4 standard errors.
TEST(Graph, StartingTreeFollowsTheCoalescent) {
  Locus l = makeLocus(5, kSixMarkers, 9);
  RngPtr rng = makeRng(77);
  const int reps = 4000;
  double sumRoot = 0, sumLength = 0;
  for (int r = 0; r < reps; ++r) {
    // Each replicate is a new graph, but the generator lives outside the loop and runs on, so the
    // replicates are different draws.
    Graph g(5, 6, rng.get(), rng.get());
    g.simuBNTree(l.scaled.data(), l.seqs, l.rates());
    sumRoot += g.Root->getTime();
    sumLength += g.getTottimeGraph();
  }
  // With 4000 replicates the tolerance is about 0.068 here and about 0.151 for the length, whose
  // mean is 4.1667.
  EXPECT_NEAR(sumRoot / reps, 1.6, 4 * std::sqrt(1.1489 / reps));
  EXPECT_NEAR(sumLength / reps, 2 * (1 + 1 / 2. + 1 / 3. + 1 / 4.), 4 * std::sqrt(5.6944 / reps));
}

TEST(Graph, HandBuiltGraphWithRecombinationsAndALoopIsConsistent) {
  ExampleArg f;
  const Graph& g = *f.graph;
  EXPECT_EQ(f.check(g), "");
  EXPECT_EQ(g.nrec, 3);
  EXPECT_EQ(g.ncross, 2);
  EXPECT_EQ(g.nconv, 1);
  // Three recombinations plus six coalescences: four tips need three, and each recombination adds
  // a lineage that needs one more.
  EXPECT_EQ(g.ninternal, 9);
  // r5's tract converts marker 2 only.
  EXPECT_EQ(f.r5->rightStart, 2);
  // The end is exclusive: start 2 and end 3 cover marker 2 alone.
  EXPECT_EQ(f.r5->rightEnd, 3);

  std::vector<decAncdir> list;
  g.eligiblePairRec(list);
  // Node 7 is a loop, with both branches ending in node 8, and is still listed once per direction.
  // The conversion r5 appears only in the next list, which also shows that each call replaces the
  // vector's old contents.
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{4, 1}, {4, 2}, {7, 1}, {7, 2}}));
  g.eligiblePairConv(list);
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}}));
  g.eligibleCoalBranches(list, 0.95);  // alive: r4->c10, r5->c9, r5->c10, c6->c9, c8->c11
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{4, 2}, {5, 1}, {5, 2}, {6, 1}, {8, 1}}));
  g.eligibleRecBranches(list, 0.95);  // r5's anc2 branch carries one marker
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{4, 2}, {5, 1}, {6, 1}, {8, 1}}));
  g.eligibleCoalBranches(list, 2.5);  // above the root: nothing
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(g.findNode(12), g.Root);
  EXPECT_EQ(g.findNode(13), nullptr);
  EXPECT_EQ(g.findNode(-1), nullptr);
}

TEST(Graph, PairListsSkipRootAndRecombinationAncestors) {
  Locus l = makeLocus(3, kSixMarkers, 6);
  RngPtr rng = makeRng(1);
  GraphBuilder b(l, rng.get(), rng.get());
  Node* ra = b.cross(0.2, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
  Node* rb = b.cross(0.3, ra, 0.2,
                     SplitSide::kFirstUpAnc1);  // on ra's anc1 branch; its anc2 branch carries marker 2 only
  // The builder fills anc1 on a recombination node's first use and anc2 on its second, so the
  // order of these calls decides that rb's anc1 ends in c and its anc2 in c2.
  Node* c = b.coal(0.5, rb, b.tip(1));
  Node* c2 = b.coal(0.6, rb, b.tip(2));
  Node* c3 = b.coal(0.8, c, c2);
  b.coal(1.0, c3, ra);  // ra's anc2 ends in the root
  auto g = b.finish();
  EXPECT_EQ(l.check(*g), "");
  std::vector<decAncdir> list;
  g->eligiblePairRec(list);
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{rb->id, 1}, {rb->id, 2}}));
  g->eligibleRecBranches(list, 0.4);
  // Tip 0's branch ended at 0.2, so it is absent at 0.4. rb's anc2 branch is alive from 0.3 to 0.6
  // but carries one marker, which cannot be split; it can still coalesce, so it appears only in
  // the second list.
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {ra->id, 2}, {rb->id, 1}}));
  g->eligibleCoalBranches(list, 0.4);
  EXPECT_EQ(ids(list), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {ra->id, 2}, {rb->id, 1}, {rb->id, 2}}));
}

TEST(Graph, CopyIsEqualAndIndependent) {
  ExampleArg f;
  auto copy = std::make_unique<Graph>(*f.graph);
  expectSameGraph(*f.graph, *copy);
  EXPECT_EQ(copy->rng, f.graph->rng);
  EXPECT_EQ(copy->urng, f.graph->urng);
  f.graph.reset();  // destroying the source leaves the copy intact
  EXPECT_EQ(f.check(*copy), "");

  World w = simulatedWorld(8, kSixMarkers, 4);
  // Built for one tip while the source has eight, so the copy cannot rely on the target's own
  // size.
  Graph target(1, 6, nullptr, nullptr);
  Graph::copyGraph(target, *w.graph);
  Graph::copyGraph(target, *w.graph);  // a target with nodes is emptied first
  expectSameGraph(*w.graph, target);
  // A copy of a copy must own its nodes: it is checked after the graph it came from has been
  // destroyed.
  Graph second(target);
  target.destroy();
  EXPECT_TRUE(target.nodes.empty());
  EXPECT_EQ(w.check(second), "");
  EXPECT_EQ(w.check(*w.graph), "");
}

TEST(Graph, SplicingKeepsLinksReciprocal) {
  World w = simulatedWorld(2, kSixMarkers, 8);
  Graph& g = *w.graph;
  Node* tip0 = g.findNode(0);
  Node* root = g.Root;
  // The arguments are the id, the coalescence time and the recombination time, with 0 for the one
  // that does not apply. The node joins g.nodes only when pushed there below.
  Node* rec = g.createNode(3, 0, 0.5 * root->getTime());
  g.insertNode(rec, tip0, 1);
  EXPECT_EQ(tip0->anc1, rec);
  EXPECT_EQ(rec->dec1, tip0);
  EXPECT_EQ(rec->anc1, root);
  EXPECT_TRUE(root->dec1 == rec || root->dec2 == rec);

  // A coalescence on the branch between rec and the root, then closing the loop by hand.
  Node* coal = g.createNode(4, 0.75 * root->getTime(), 0);
  g.insertNodeBtTwoNodes(root, rec, coal);
  EXPECT_EQ(rec->anc1, coal);
  EXPECT_EQ(coal->dec1, rec);
  EXPECT_EQ(coal->anc1, root);
  rec->anc2 = coal;
  coal->dec2 = rec;
  rec->bkpoint = 0.5;
  rec->splitSide = SplitSide::kFirstUpAnc1;
  g.nodes.push_back(rec);
  g.nodes.push_back(coal);
  // The new nodes were appended behind the root, but the list must run in time order with the root
  // last.
  g.sortNodesByTime();
  g.ninternal += 2;
  g.nrec = g.ncross = 1;
  // Material is gathered from the descendants, so the walk must go upward in time: rec at 0.5 T,
  // coal at 0.75 T, then the root. Tips come first in the list and keep their alleles.
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    g.nodes[i]->updateancs();
    g.nodes[i]->setRateTotals(w.locus.rates());
  }
  EXPECT_EQ(w.check(g), "");
}

// The redraw of the top: it starts above the first fall of the lineages to k, leaves every event
// up to there as it was, draws a consistent graph whose prior over the draw's density is the sum of
// the corrections, and stops at its bound on the number of events.
TEST(Graph, TopRedrawKeepsTheEventsBelowAndHasThePriorsDensity) {
  World w = simulatedWorld(6, kSixMarkers, 41);
  for (double& r : w.locus.rho) r *= 40;
  for (double& r : w.locus.gamma) r *= 40;
  w.locus.f1 = 3;
  const LocusRates rates = w.locus.rates();
  Graph& g = *w.graph;
  for (Node* n : g.nodes) n->setRateTotals(rates);
  // A tree of 6 tips falls to two lineages at its fourth coalescence; nothing falls to 6.
  EXPECT_EQ(g.firstFallTo(2), 9u);
  EXPECT_EQ(g.firstFallTo(6), 0u);
  int events = 0;
  for (int round = 0; round < 30; ++round) {
    const int k = 2 + round % 2;
    const std::size_t at = g.firstFallTo(k);
    ASSERT_GT(at, 0u);
    const Graph before(g);
    const double logDraw = g.redrawTop(at, rates, 100000);
    ASSERT_EQ(w.check(g), "") << "round " << round;
    EXPECT_EQ(g.firstFallTo(k), at);
    for (std::size_t i = 0; i <= at; ++i) {
      EXPECT_EQ(g.nodes[i]->getTime(), before.nodes[i]->getTime());
      EXPECT_EQ(g.nodes[i]->leftAncLocs, before.nodes[i]->leftAncLocs);
      EXPECT_EQ(g.nodes[i]->rightAncLocs, before.nodes[i]->rightAncLocs);
    }
    PriorTrace trace;
    const double lp = g.getlogprior(rates, nullptr, &trace);
    const double excess = (lp - trace.states[at + 1].result) - logDraw - g.topCorrection(at, rates);
    EXPECT_NEAR(excess, 0, 1e-9 * (1 + std::fabs(lp))) << "round " << round;
    events += g.nrec;
  }
  EXPECT_GT(events, 30);
  EXPECT_EQ(g.redrawTop(g.firstFallTo(2), rates, 0), -INFINITY);
}

TEST(Graph, CheckerFindsCorruption) {
  struct Case {
    const char* name;
    std::function<void(Graph&)> corrupt;
  };
  // Each entry breaks one rule. The cached totals are off by as little as a factor of 1.0000001 or
  // by 1e-12, so the checker must compare them very tightly; the last entry moves node 8 to 0.65,
  // below its descendant r7 at 0.7.
  const std::vector<Case> cases = {
      {"time order", [](Graph& g) { std::swap(g.nodes[5], g.nodes[9]); }},
      {"union allele",
       [](Graph& g) { g.findNode(6)->leftAncLocs[0] = g.findNode(6)->leftAncLocs[0] == 'A' ? 'C' : 'A'; }},
      {"counter", [](Graph& g) { g.ncross = 3; }},
      {"cached total", [](Graph& g) { g.findNode(9)->rhoLeft *= 1.0000001; }},
      {"cached conversion total", [](Graph& g) { g.findNode(5)->totancsRight += 1e-12; }},
      {"one-way link", [](Graph& g) { g.findNode(6)->dec2 = g.findNode(3); }},
      {"breakpoint outside span", [](Graph& g) { g.findNode(4)->bkpoint = 0.9; }},
      {"split side flipped", [](Graph& g) { g.findNode(7)->splitSide = SplitSide::kFirstUpAnc1; }},
      {"duplicate id", [](Graph& g) { g.findNode(11)->id = 10; }},
      {"stale span", [](Graph& g) { g.findNode(10)->leftStart = 3; }},
      {"root not last", [](Graph& g) { g.Root = g.findNode(11); }},
      {"ancestor not later", [](Graph& g) { g.findNode(8)->coaltime = 0.65; }},
  };
  for (const Case& c : cases) {
    // A fresh graph for each case keeps damage from carrying over; undamaged, this same graph
    // passes the check in an earlier test, so a message here comes from the corruption.
    ExampleArg f;
    c.corrupt(*f.graph);
    EXPECT_NE(f.check(*f.graph), "") << c.name;
  }
}

}  // namespace
