// A chain's initial state, its rate map and priors, the temperature exchange, and its records
// in the sample files and the .hap report.
#include <gtest/gtest.h>


#include <cmath>
#include <sstream>

#include "chain/chain.h"
#include "graph/rng.h"
#include "graph/util.h"
#include "graph_fixtures.h"
#include "main/driver.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

const char* kHaplotypes = "1 h 4 5\nACGTA\nACGTT\nTCGTA\nACCTA\n100 200 400 700 1000\n";


TEST(Chain, NewChainState) {
  ChainFixture f(kHaplotypes);
  const ChainState& c = f.state();
  EXPECT_TRUE(c.hotspots().empty());
  EXPECT_EQ(c.f1(), 1);
  EXPECT_EQ(c.rho()[0], c.rhoBackg()[0]);
  ASSERT_EQ(c.rhoBackg()[0].size(), 4u);
  for (double r : c.rhoBackg()[0]) {
    EXPECT_GE(r, 1e-6);
    EXPECT_LT(r, 200);
  }
  EXPECT_GE(c.theta(), 1e-6);
  EXPECT_LT(c.theta(), 0.1);
  EXPECT_GE(c.rhoBackgScale(), 1e-6);
  EXPECT_LT(c.rhoBackgScale(), 5);
  EXPECT_EQ(c.ratesOf(0).meanTract, 125);
  for (const MoveTally& t : f->level().tallies) EXPECT_EQ(t.tried + t.accepted, 0);
  EXPECT_EQ(f->checkState(), "");
}

// The program's schedule: the moves drawn in a cycle with their probabilities, as the .log prints
// them, then the breakpoint and rate moves in every cycle.
TEST(Chain, StandardSchedule) {
  struct Case {
    const char* data;
    const char* logLine;
  };
  for (const Case& k : {Case{kHaplotypes, "0.6 0 0 0 0 0 0.3 0.1"},
                        Case{"1 g 2 3\nACG\nTCA\nACG\nTCA\n10 20 30\n", "0.55 0 0 0.05 0 0 0.3 0.1"},
                        Case{"1 g 2 3\nACG\nTCA\nANG\nTCA\n10 20 30\n", "0.53 0 0.02 0.05 0 0 0.3 0.1"}}) {
    ChainFixture f(k.data);
    std::ostringstream line;
    f->printMoveProbabilities(line);
    EXPECT_EQ(line.str(), k.logLine);
    const std::vector<Schedule::Row>& rows = f->schedule().rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2].move, &f.moves().breakpoint);
    EXPECT_EQ(rows.back().move, &f.moves().rates);
    double drawn = 0;
    for (const Schedule::Row& r : rows) {
      const bool everyCycle = r.move == &f.moves().breakpoint || r.move == &f.moves().rates;
      EXPECT_EQ(r.probability == Schedule::kEveryCycle, everyCycle);
      if (!everyCycle) drawn += r.probability;
    }
    EXPECT_NEAR(drawn, 1, 1e-12) << k.data;
  }
}

TEST(RateMap, HotspotsRaiseTheGapsTheyCover) {
  ChainFixture f(kHaplotypes);
  const std::vector<double> backg = {10, 20, 30, 40};  // gaps of 100, 200, 300 and 300 bp
  struct Case {
    const char* name;
    std::vector<Hotspot> list;
    std::vector<double> added;  // heat added to each gap
  };
  const std::vector<Case> cases = {
      {"none", {}, {0, 0, 0, 0}},
      {"inside one gap", {{250, 300, 10}}, {0, 2.5, 0, 0}},
      {"moved with the same area", {{210, 235, 20}}, {0, 2.5, 0, 0}},
      {"across gaps", {{150, 550, 10}}, {5, 10, 5, 0}},
      {"two in one gap add up", {{250, 300, 10}, {300, 350, 4}}, {0, 3.5, 0, 0}},
      {"starting at the first marker", {{100, 300, 10}}, {0, 0, 0, 0}},
      {"starting before the first marker", {{50, 300, 10}}, {0, 0, 0, 0}},
      {"up to the last marker", {{900, 1000, 3}}, {0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    std::vector<double> r(4);
    updateRho(r.data(), backg.data(), k.list, f.data.positions[0].data(), 5);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r[j], backg[j] + k.added[j], 1e-12) << k.name << " gap " << j;
  }
}

TEST(RateMap, HotspotsOutsideALocusLeaveItAlone) {
  ChainFixture f("2 h\n2 3 ACG ATG 100 200 1000\n2 3 ACG ATG 2000 2500 3000\n");
  const std::vector<std::vector<double>>& backg = f.state().rhoBackg();
  const std::vector<Hotspot> list = {{1500, 2600, 10}, {2700, 2800, 5}};
  std::vector<double> r(2);
  // Locus 0: the first hotspot starts beyond its last marker, so nothing after it counts either.
  updateRho(r.data(), backg[0].data(), list, f.data.positions[0].data(), 3);
  EXPECT_EQ(r, backg[0]);
  // Locus 1: the first starts before the locus, so it changes nothing although it reaches in; the
  // second covers a fifth of gap 1.
  updateRho(r.data(), backg[1].data(), list, f.data.positions[1].data(), 3);
  EXPECT_EQ(r[0], backg[1][0]);
  EXPECT_NEAR(r[1], backg[1][1] + 1, 1e-12);
}

TEST(RateMap, HotspotPrior) {
  const Priors priors;  // the program's
  const double start = 100, end = 1000;
  const double heat = Util::logNormal(8000, 9, 1);
  struct Case {
    const char* name;
    std::vector<Hotspot> list;
    double expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, -2e-5 * 900},
      {"one", {{300, 400, 8000}}, std::log(2e-5) - 2e-5 * 200 + std::log(0.001) - 0.1 + heat - 2e-5 * 600},
      {"open at the end", {{300, 1000, 8000}}, std::log(2e-5) - 2e-5 * 200 - 0.001 * 700 + heat},
      {"just short of the end",
       {{300, 1000 - 1e-9, 8000}},
       std::log(2e-5) - 2e-5 * 200 + std::log(0.001) - 0.001 * (700 - 1e-9) + heat - 2e-5 * 1e-9},
      {"touching",
       {{300, 400, 8000}, {400, 500, 8000}},
       2 * (std::log(2e-5) + std::log(0.001) - 0.1 + heat) - 2e-5 * 200 - 2e-5 * 500},
  };
  for (const Case& k : cases)
    EXPECT_NEAR(logPriorHotspots(priors, start, end, k.list), k.expected, 1e-9) << k.name;
  // The hotspot moves keep the list in order: a list out of order is a broken invariant.
  EXPECT_DEATH(logPriorHotspots(priors, start, end, {{300, 400, 1}, {350, 500, 1}}),
               "Assertion failed: prev <= X1 && X1 <= X2");

  const std::vector<std::vector<double>> rows = {{50, 120}, {80}};
  EXPECT_NEAR(logPriorRhoBackg(priors, rows, 1.3),
              Util::logGamma(50, 100, 1.3) + Util::logGamma(120, 100, 1.3) + Util::logGamma(80, 100, 1.3),
              1e-9);
}

// Eight markers, so that theta can make a chain fit far worse than another.
const char* kEightMarkers =
    "1 h 6 8\nACGTACGT\nACGTTCGA\nTCGTACGT\nACCTACCT\nACGAACGT\nTCGTACCA\n"
    "1000 2500 4000 6000 9000 12000 16000 20000\n";

TEST(Exchange, SwapsTemperaturesAndCountersAndTheRanksFollow) {
  const DataSet data = dataFromText(kEightMarkers);
  ChainSettings warmSettings;
  warmSettings.deltaTheta = 0.4;
  std::vector<std::unique_ptr<Chain>> chains;
  chains.push_back(std::make_unique<Chain>(1.0, data, ChainSettings(), 1, 2));
  chains.push_back(std::make_unique<Chain>(0.5, data, warmSettings, 3, 4));
  Chain& a = *chains[0];
  Chain& b = *chains[1];
  // Each level counts its own moves.
  a.modifyChain(40);
  b.modifyChain(70);
  // A theta far beyond the data's fits them much worse than a theta near theirs.
  auto setTheta = [](Chain& c, double theta) {
    ChainState::Parameters p = c.state().parameters();
    p.theta = theta;
    c.state().setParameters(p);
  };
  setTheta(a, 0.05);
  setTheta(b, 1e4);
  // The warmer chain fits much worse: exp((1 - 0.5) (lb - la)) < exp(-25) never beats the uniform,
  // which is at least 2^-32.
  ASSERT_GT(a.totalLogLik() - b.totalLogLik(), 50);
  const TemperatureLevel coldLevel = a.level(), warmLevel = b.level();
  EXPECT_FALSE(a.swapChains(b));
  EXPECT_EQ(a.beta(), 1);
  EXPECT_EQ(a.level().tallies[kSlotExchange].tried, coldLevel.tallies[kSlotExchange].tried + 1);
  EXPECT_EQ(a.level().tallies[kSlotExchange].accepted, coldLevel.tallies[kSlotExchange].accepted);

  // The warmer chain fits better: the ratio exceeds 1 and the exchange is accepted.
  setTheta(a, 1e4);
  setTheta(b, 0.05);
  ASSERT_GT(b.totalLogLik() - a.totalLogLik(), 50);
  EXPECT_TRUE(a.swapChains(b));
  EXPECT_EQ(a.beta(), 0.5);
  EXPECT_EQ(b.beta(), 1);
  // The colder level's counters and widths travelled with its temperature, the exchange counted
  // in them; the warmer level's came to A.
  for (int slot = 0; slot < kMoveSlots; ++slot) {
    const int tries = slot == kSlotExchange ? 2 : 0, accepts = slot == kSlotExchange ? 1 : 0;
    EXPECT_EQ(b.level().tallies[slot].tried, coldLevel.tallies[slot].tried + tries) << slot;
    EXPECT_EQ(b.level().tallies[slot].accepted, coldLevel.tallies[slot].accepted + accepts) << slot;
    EXPECT_EQ(a.level().tallies[slot].tried, warmLevel.tallies[slot].tried) << slot;
    EXPECT_EQ(a.level().tallies[slot].accepted, warmLevel.tallies[slot].accepted) << slot;
  }
  EXPECT_NE(coldLevel.tallies[kSlotGenealogy].tried, warmLevel.tallies[kSlotGenealogy].tried);
  EXPECT_EQ(a.level().width(kTuneTheta), 0.4);
  EXPECT_EQ(b.level().width(kTuneTheta), 0.2);
  std::vector<int> rank = {0, 1};
  rebuildRanks(chains, {1.0, 0.5}, rank);
  EXPECT_EQ(rank, (std::vector<int>{1, 0}));

  // Coinciding temperatures still give every level its own chain.
  chains.push_back(std::make_unique<Chain>(0.5, data, ChainSettings(), 13, 14));
  rank = {0, 0, 0};
  rebuildRanks(chains, {1.0, 0.5, 0.5}, rank);
  EXPECT_EQ(rank, (std::vector<int>{1, 0, 2}));
}

TEST(Output, SampleRecords) {
  ChainFixture f("1 h 4 6\nACGTAC\nACGTTC\nTCGTAC\nACCTAG\n0 1000 2000 3000 4000 5000\n");
  Chain& c = *f.chain;
  std::ostringstream hotsp;
  c.printHotspots(hotsp, 30);
  EXPECT_EQ(hotsp.str(), "30\t0\n\n");
  f.setParameters([](ChainState::Parameters& p) {
    p.hotspots = {{1200.5, 1300, 7654.321}, {3000, 3100, 12}};
  });
  hotsp.str("");
  c.printHotspots(hotsp, 40);
  EXPECT_EQ(hotsp.str(), "40\t2\n1200.5\t1300\t7654.32\n3000\t3100\t12\n\n");

  // Without hotspots the crossing-over rates are the background rates; the conversion rates are
  // f1 times them.
  f.setParameters([](ChainState::Parameters& p) {
    p.hotspots.clear();
    p.rhoBackg[0] = {1, 2.5, 1234567, 0.25, 1e-7};
    p.theta = 0.01;
    p.f1 = 2;
  });
  std::ostringstream rho, rhoBackg;
  c.printRho(rho, 7);
  c.printRhoBackg(rhoBackg, 7);
  EXPECT_EQ(rhoBackg.str(), "7\t1\t2.5\t1.23457e+06\t0.25\t1e-07\n");
  EXPECT_EQ(rho.str(),
            "7\t2\t1\t(1 , 2 , 125 , 0.01)\t(2.5 , 5 , 125 , 0.01)\t(1.23457e+06 , 2.46913e+06 , 125 , 0.01)\t"
            "(0.25 , 0.5 , 125 , 0.01)\t(1e-07 , 2e-07 , 125 , 0.01)\n");

  std::ostringstream rec;
  c.printRec(rec, 30);
  EXPECT_EQ(rec.str(), "30\t\n");
  // The example graph has breakpoints at 0.5 and 0.3 and a tract from 0.3: 1500, 1500, 2500 bp.
  ExampleArg example;
  f.state().setGraph(0, *example.graph);
  rec.str("");
  c.printRec(rec, 30);
  EXPECT_EQ(rec.str(), "30\t1500\t1500\t2500\n");
}

TEST(Output, HaplotypeReport) {
  ChainFixture f("1 g 1 3\nACG\nTCA\n10 20 30\n");
  const Chain& c = *f.chain;
  EXPECT_EQ(Chain::hapsAreSame(nullptr, nullptr, 0), 1);
  const int a[] = {'A', 'C', 'G'}, b[] = {'A', 'C', 'T'};
  EXPECT_EQ(Chain::hapsAreSame(a, b, 2), 1);
  EXPECT_EQ(Chain::hapsAreSame(a, b, 3), 0);

  HaplotypeTallies tallies(1);
  tallies[0].resize(2);
  auto add = [](chrHaps& tip, std::vector<int> hap, int count) {
    auto r = std::make_unique<haplotypeCount>();
    r->hap = std::move(hap);
    r->count = count;
    tip.haps.push_back(std::move(r));
  };
  add(tallies[0][0], {'A', 'C', 'A'}, 2);  // Y, seen first
  add(tallies[0][0], {'A', 'C', 'G'}, 7);  // X
  add(tallies[0][0], {'T', 'C', 'G'}, 1);  // Z
  add(tallies[0][1], {'T', 'C', 'A'}, 10);
  std::ostringstream out;
  c.postHaplotypes(tallies, out);
  EXPECT_EQ(out.str(),
            "Graph # 0\n\n"
            "Tip 0\nA C G :\t0.7\t1\nA C A :\t0.2\t1\nT C G :\t0.1\t0\n\n"
            "Tip 1\nT C A :\t1\t0\n\n");

  // Sampling tallies the tips' current haplotypes.
  HaplotypeTallies fresh(1);
  fresh[0].resize(2);
  c.sampleHaplotypes(fresh);
  c.sampleHaplotypes(fresh);
  ASSERT_EQ(fresh[0][0].haps.size(), 1u);
  EXPECT_EQ(fresh[0][0].haps[0]->count, 2);
  EXPECT_EQ(fresh[0][0].haps[0]->hap, (std::vector<int>{'A', 'C', 'G'}));
  EXPECT_EQ(fresh[0][1].haps[0]->hap, (std::vector<int>{'T', 'C', 'A'}));
}

}  // namespace
