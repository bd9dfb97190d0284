// The genealogy prior and the in-place refresh and restores of the cached rate totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arg_simulator.h"
#include "graph/graph.h"
#include "graph/rate_terms.h"
#include "graph/rate_totals.h"
#include "graph_fixtures.h"

namespace {

// The prior computed interval by interval from scratch: in every interval between consecutive
// events, the branches crossing it with rates recomputed from their material; each crossing-over
// has density rho[g] L 1e-6 / 2 per scaled unit, each conversion 1e-6 gamma[g] / 2 times the
// geometric probability of its length.
double intervalLogPrior(const Graph& g, const Locus& l) {
  const MarkerTable& mt = *g.markers;
  std::vector<const Node*> events(g.nodes.begin() + g.numTips, g.nodes.end());
  std::sort(events.begin(), events.end(), [](const Node* a, const Node* b) { return a->getTime() < b->getTime(); });
  struct Branch {
    const Node* low;
    const Node* high;
    const std::vector<int>* material;
    int start, end;
  };
  std::vector<Branch> all;
  for (const Node* x : g.nodes) {
    if (x->anc1) all.push_back({x, x->anc1, &x->leftAncLocs, x->leftStart, x->leftEnd});
    if (x->anc2) all.push_back({x, x->anc2, &x->rightAncLocs, x->rightStart, x->rightEnd});
  }
  const double q = 1 - 1 / l.meanTract;
  double logPrior = 0, previous = 0;
  for (const Node* e : events) {
    const double t = e->getTime();
    double k = 0, conv = 0, cross = 0;
    for (const Branch& b : all) {
      if (b.low->getTime() <= previous && b.high->getTime() >= t) {
        ++k;
        conv += ancs_tot(mt, l.gamma.data(), b.material->data(), l.meanTract, b.start, b.end);
        cross += rho_tot(mt, l.rho.data(), b.start, b.end);
      }
    }
    logPrior -= (k * (k - 1) / 2 + conv / 2 + cross / 2) * (t - previous);
    if (e->isConversion()) {
      const long s = std::lround(e->bkpoint * l.lengthBp);
      const long len = std::lround(e->tractlength * l.lengthBp);
      int gap = 0;
      for (int j = 0; j + 1 < mt.snpcount; ++j) if (s >= mt.pos[j]) gap = j;
      logPrior += std::log(1e-6 * l.gamma[gap] / 2 * std::pow(q, static_cast<double>(len - 1)) / l.meanTract);
    } else if (e->isRec()) {
      int gap = 0;
      while (!(l.scaled[gap] < e->bkpoint && e->bkpoint < l.scaled[gap + 1])) ++gap;
      logPrior += std::log(1e-6 * l.rho[gap] * l.lengthBp / 2);
    }
    previous = t;
  }
  return logPrior;
}

double prior(Graph& g, const Locus& l) { return g.getlogprior(l.rates()); }

TEST(Prior, TwoTipsClosedForm) {
  World w = simulatedWorld(2, kSixMarkers, 6);
  Graph& g = *w.graph;
  const Node* a = g.nodes[0];
  const Node* b = g.nodes[1];
  const double expected =
      -(1 + (a->totancs + b->totancs) / 2 + (a->rhoLeft + b->rhoLeft) / 2) * g.Root->getTime();
  EXPECT_NEAR(prior(g, w.locus), expected, 1e-14);
}

TEST(Prior, HandBuiltGraphWithConversionAndLoop) {
  ExampleArg f;
  const double expected = intervalLogPrior(*f.graph, f.locus);
  EXPECT_NEAR(prior(*f.graph, f.locus), expected, 1e-12 * std::fabs(expected));
}

TEST(Prior, ConversionStartingBeforeTheFirstMarkerUsesGapZero) {
  Locus l = makeLocus(2, kSixMarkers, 12);
  l.gamma[0] = 7;  // distinctive rate of gap 0
  RngPtr rng = makeRng(3);
  GraphBuilder b(l, rng.get(), rng.get());
  Node* r =
      b.conv(0.2, b.tip(0), -100, 1200, SplitSide::kFirstUpAnc2);  // converts bp -99 .. 1100: markers 0 and 1
  Node* c = b.coal(0.5, r, b.tip(1));
  b.coal(0.9, c, r);
  auto g = b.finish();
  ASSERT_EQ(l.check(*g), "");
  const double expected = intervalLogPrior(*g, l);
  EXPECT_NEAR(prior(*g, l), expected, 1e-12 * std::fabs(expected));
}

// The density of a simulated path of the coalescent with recombination is the prior of the graph
// it produced.
TEST(Prior, EqualsTheDensityOfSimulatedPaths) {
  const std::vector<double> positions = {0, 300, 310, 1200, 2500, 2600, 4100, 5000};
  int events = 0;
  for (unsigned long seed = 1; seed <= 15; ++seed) {
    Locus l = makeLocus(2 + seed % 6, positions, 100 + seed);
    Locus scaledRates;
    RngPtr rng = makeRng(seed), urng = makeRng(seed + 7);
    SimulatedArg arg = simulateArg(l, rng.get(), urng.get(), 30, &scaledRates);
    events += arg.graph->nrec;
    const double p = prior(*arg.graph, scaledRates);
    EXPECT_NEAR(p, arg.logDensity, 1e-9 * std::fabs(p)) << "seed " << seed;
    EXPECT_NEAR(p, intervalLogPrior(*arg.graph, scaledRates), 1e-9 * std::fabs(p)) << "seed " << seed;
  }
  EXPECT_GT(events, 20);
}

TEST(Prior, ResamplingRedrawsTimesInOrderAndRevertwaitRestoresThem) {
  ExampleArg f;
  Graph& g = *f.graph;
  const std::vector<Node*> order = g.nodes;
  const std::vector<double> before = nodeTimes(g);
  const double density = g.redrawWaitingTimes(f.locus.rates());
  EXPECT_EQ(g.nodes, order);
  const std::vector<double> after = nodeTimes(g);
  EXPECT_NE(after, before);
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    EXPECT_EQ(g.nodes[i]->oldtime, before[i]);
    EXPECT_GT(after[i], after[i - 1]);  // the events keep their order
  }
  EXPECT_EQ(f.check(g), "");
  // The returned value is the density of the new times.
  EXPECT_NEAR(density, prior(g, f.locus), 1e-12 * std::fabs(density));
  g.revertwait();
  EXPECT_EQ(nodeTimes(g), before);
}

// With two tips and no recombination, the redrawn root time is exponential with the interval's
// total rate R: mean 1/R, standard deviation 1/R.
TEST(Prior, ResampledWaitingTimesHaveThePriorMean) {
  World w = simulatedWorld(2, kSixMarkers, 21);
  Graph& g = *w.graph;
  const double rate = 1 + (g.nodes[0]->totancs + g.nodes[1]->totancs) / 2 + (g.nodes[0]->rhoLeft + g.nodes[1]->rhoLeft) / 2;
  const int reps = 20000;
  double sum = 0;
  for (int r = 0; r < reps; ++r) {
    g.redrawWaitingTimes(w.locus.rates());
    sum += g.Root->getTime();
  }
  EXPECT_NEAR(sum / reps, 1 / rate, 4 / rate / std::sqrt(reps));
}

TEST(Prior, RateWarningWhenAGapOutweighsAllLineages) {
  // A non-integer position: lineage totals use the rounded 100 bp of gap 0, the breakpoint's
  // density its 100.4 bp. When the only lineage with any crossing-over rate spans gap 0 alone,
  // the breakpoint's gap rate exceeds the total and the warning is printed.
  Locus l = makeLocus(2, {0, 100.4, 200}, 5);
  RngPtr rng = makeRng(3);
  GraphBuilder b(l, rng.get(), rng.get());
  Node* ra =
      b.cross(0.05, b.tip(0), 0.75, SplitSide::kFirstUpAnc1);  // markers 0, 1 up anc1; marker 2 up anc2
  Node* rb = b.cross(0.06, b.tip(1), 0.75, SplitSide::kFirstUpAnc1);
  Node* cx = b.coal(0.1, ra, rb);                // markers 0 and 1: gap 0 only
  Node* cy = b.coal(0.12, ra, rb);               // marker 2: no crossing-over rate
  Node* r = b.cross(0.2, cx, 0.25, SplitSide::kFirstUpAnc1);  // the breakpoint in gap 0
  Node* c = b.coal(0.3, r, r);
  b.coal(0.5, c, cy);
  auto g = b.finish();
  ASSERT_EQ(l.check(*g), "");
  std::vector<std::string> warnings;
  const double p = g->getlogprior(l.rates(), &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("rholeni = ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("\trholen = "), std::string::npos);
  EXPECT_TRUE(std::isfinite(p));  // the computation goes on

  // A walk that would start past the warning walks from the start instead, and gives it again.
  PriorTrace trace;
  g->getlogprior(l.rates(), nullptr, &trace);
  for (std::size_t from = g->numTips + 1; from < g->nodes.size(); ++from) {
    std::vector<std::string> again;
    EXPECT_EQ(g->getlogpriorFrom(l.rates(), trace, from, &again, nullptr), p);
    EXPECT_EQ(again, warnings) << "from " << from;
  }
}

// The coalescent stops at the first common ancestor of all the material: a graph whose lineages
// merge into one before its last event (here a loop above the common ancestor) has no density.
// The redraw of the waiting times still visits every node.
TEST(Prior, LineagesMergingBeforeTheLastEventHaveNoDensity) {
  Locus l = makeLocus(2, kSixMarkers, 8);
  RngPtr rng = makeRng(3);
  GraphBuilder b(l, rng.get(), rng.get());
  Node* c = b.coal(0.3, b.tip(0), b.tip(1));
  Node* r = b.cross(0.5, c, 0.5, SplitSide::kFirstUpAnc1);
  b.coal(0.8, r, r);
  auto g = b.finish();
  ASSERT_EQ(l.check(*g), "");
  EXPECT_EQ(prior(*g, l), -std::numeric_limits<double>::infinity());
  const std::vector<double> before = nodeTimes(*g);
  EXPECT_EQ(g->redrawWaitingTimes(l.rates()),
            -std::numeric_limits<double>::infinity());
  for (std::size_t i = g->numTips; i < g->nodes.size(); ++i) EXPECT_EQ(g->nodes[i]->oldtime, before[i]);
  g->revertwait();
  EXPECT_EQ(nodeTimes(*g), before);
}

TEST(Restore, SetnewprobAndRevertprobRestoreEveryTotalBitForBit) {
  ExampleArg f;
  Graph& g = *f.graph;
  const Graph before(g);
  Locus proposed = makeLocus(4, kSixMarkers, 77);  // other rates, same markers
  g.setnewprob(proposed.rates());
  EXPECT_EQ(proposed.check(g), "");
  g.revertprob();
  expectSameGraph(before, g);
}

// Nodes keep conversion totals per unit f1 and the prior multiplies their sum and each
// conversion's rate by f1: scoring under f1 needs no refresh, and rows scaled by f1 with a factor
// of 1 give the same prior (to the bit where the scaling is exact).
TEST(Prior, TakesTheConversionRatioAsAFactorOfTheRows) {
  ExampleArg f;
  Graph& g = *f.graph;
  ASSERT_GT(g.nconv, 0);
  const Graph before(g);
  LocusRates unit = f.locus.rates();
  const double plain = g.getlogprior(unit);
  for (const double f1 : {0.25, 2.0, 0.3, 7.0}) {
    unit.f1 = f1;
    const double factored = g.getlogprior(unit);
    expectSameGraph(before, g);  // nothing refreshed
    EXPECT_NE(factored, plain) << f1;
    std::vector<double> scaled = f.locus.gamma;
    for (double& x : scaled) x *= f1;
    LocusRates folded = f.locus.rates();
    folded.gamma = scaled.data();
    g.setnewprob(folded);
    const double expected = g.getlogprior(folded);
    if (f1 == 0.25 || f1 == 2.0) {
      EXPECT_EQ(factored, expected) << f1;
    } else {
      EXPECT_NEAR(factored, expected, 1e-12 * std::fabs(expected)) << f1;
    }
    g.revertprob();
  }
}

TEST(Restore, UpdatemavecFollowsSwappedAllelesWithoutChangingSpans) {
  ExampleArg f;
  Graph& g = *f.graph;
  const Graph before(g);
  Node* a = g.findNode(0);
  Node* b = g.findNode(1);
  for (int j : {0, 2, 5}) std::swap(a->leftAncLocs[j], b->leftAncLocs[j]);
  g.updatemavec();
  EXPECT_EQ(f.check(g), "");
  bool alleleChanged = false;
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    const Node* x = g.nodes[i];
    const Node* y = before.nodes[i];
    EXPECT_EQ(x->leftStart, y->leftStart);
    EXPECT_EQ(x->leftEnd, y->leftEnd);
    EXPECT_EQ(x->rightStart, y->rightStart);
    EXPECT_EQ(x->rightEnd, y->rightEnd);
    alleleChanged |= x->leftAncLocs != y->leftAncLocs;
  }
  EXPECT_TRUE(alleleChanged);
  for (int j : {0, 2, 5}) std::swap(a->leftAncLocs[j], b->leftAncLocs[j]);
  g.updatemavec();
  expectSameGraph(before, g);
}

// A rate proposal scored from the graph's per-gap weights gives the change of the prior that two
// walks give, whatever changes: one gap, some gaps, every rate with f1 the other way, f1 alone;
// with conversion and without it (f1 fixed at 0), over more markers than a mask word holds and
// with graphs of many events (holes in the material, tracts left of it).
TEST(Prior, RateTermsScoreARateChangeAsTwoWalksDo) {
  std::vector<double> positions;
  for (int i = 0; i < 90; ++i) positions.push_back(i * 150.0 + (i % 7) * 15.0);
  const std::vector<double> few = {0, 300, 310, 1200, 2500, 2600, 4100, 5000};
  int conversions = 0, crossings = 0;
  for (unsigned long seed = 1; seed <= 8; ++seed) {
    const bool conversion = seed % 4 != 0;
    Locus l = makeLocus(3 + seed % 5, seed % 2 == 0 ? few : positions, 300 + seed);
    l.f1 = conversion ? 2.5 : 0;
    Locus scaled;
    RngPtr rng = makeRng(seed), urng = makeRng(seed + 11);
    SimulatedArg arg = simulateArg(l, rng.get(), urng.get(), seed % 2 == 0 ? 30 : 3, &scaled);
    Graph& g = *arg.graph;
    conversions += g.nconv;
    crossings += g.ncross;
    // The chain's rows: one array for crossing-over and conversion.
    scaled.gamma = scaled.rho;
    scaled.f1 = l.f1;
    LocusRates rates = scaled.rates();
    rates.conversion = conversion;
    g.setnewprob(rates);
    const double before = g.getlogprior(rates);
    ASSERT_TRUE(std::isfinite(before)) << "seed " << seed;
    RateTotalsCache tables(g.markers, l.meanTract);
    RatePriorTerms terms;
    terms.compute(g, tables, conversion);

    const int gaps = static_cast<int>(scaled.rho.size());
    struct Case {
      const char* what;
      std::vector<double> rows;
      double f1;
    };
    std::vector<Case> cases = {{"one gap", scaled.rho, scaled.f1}, {"some gaps", scaled.rho, scaled.f1},
                               {"level", scaled.rho, conversion ? scaled.f1 / 1.3 : 0},
                               {"f1 alone", scaled.rho, conversion ? scaled.f1 * 1.7 : 0}};
    cases[0].rows[seed % gaps] *= 2.2;
    for (int k = 0; k < gaps; k += 3) cases[1].rows[k] = cases[1].rows[k] * 0.6 + 5;
    for (double& r : cases[2].rows) r *= 1.3;
    for (const Case& c : cases) {
      LocusRates proposed = rates;
      proposed.gamma = proposed.rho = c.rows.data();
      proposed.f1 = c.f1;
      g.setnewprob(proposed);
      const double walked = g.getlogprior(proposed) - before;
      g.revertprob();
      const double fromTerms = terms.change(scaled.rho.data(), scaled.f1, c.rows.data(), c.f1);
      EXPECT_NEAR(fromTerms, walked, 1e-11 * (1 + std::fabs(before))) << "seed " << seed << ", " << c.what;
      if (std::string(c.what) != "f1 alone" || (conversion && g.nconv > 0)) {
        EXPECT_NE(walked, 0) << c.what;
      }
    }
  }
  EXPECT_GT(conversions, 20);
  EXPECT_GT(crossings, 20);
}

}  // namespace
