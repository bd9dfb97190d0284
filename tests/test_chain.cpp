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
  const Chain& c = *f.chain;
  EXPECT_TRUE(c.hotspots.empty());
  EXPECT_EQ(c.f1, 1);
  EXPECT_EQ(c.rho[0], c.rhoBackg[0]);
  ASSERT_EQ(c.rhoBackg[0].size(), 4u);
  for (double r : c.rhoBackg[0]) {
    EXPECT_GE(r, 1e-6);
    EXPECT_LT(r, 200);
  }
  EXPECT_GE(c.theta, 1e-6);
  EXPECT_LT(c.theta, 0.1);
  EXPECT_GE(c.rhoBackgScale, 1e-6);
  EXPECT_LT(c.rhoBackgScale, 5);
  EXPECT_EQ(c.meanTract[0], 125);
  for (int s = 0; s < 12; ++s) EXPECT_EQ(c.nTried[s] + c.nAccepted[s], 0);
  EXPECT_EQ(f.chain->checkState(), "");
}

TEST(RateMap, HotspotsRaiseTheGapsTheyCover) {
  ChainFixture f(kHaplotypes);
  const Chain& c = *f.chain;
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
    Chain::updateRho(r.data(), backg.data(), k.list, c.positions[0].data(), 5);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r[j], backg[j] + k.added[j], 1e-12) << k.name << " gap " << j;
  }
}

TEST(RateMap, HotspotsOutsideALocusLeaveItAlone) {
  ChainFixture f("2 h\n2 3 ACG ATG 100 200 1000\n2 3 ACG ATG 2000 2500 3000\n");
  Chain& c = *f.chain;
  const std::vector<Hotspot> list = {{1500, 2600, 10}, {2700, 2800, 5}};
  std::vector<double> r(2);
  // Locus 0: the first hotspot starts beyond its last marker, so nothing after it counts either.
  Chain::updateRho(r.data(), c.rhoBackg[0].data(), list, c.positions[0].data(), 3);
  EXPECT_EQ(r, c.rhoBackg[0]);
  // Locus 1: the first starts before the locus, so it changes nothing although it reaches in; the
  // second covers a fifth of gap 1.
  Chain::updateRho(r.data(), c.rhoBackg[1].data(), list, c.positions[1].data(), 3);
  EXPECT_EQ(r[0], c.rhoBackg[1][0]);
  EXPECT_NEAR(r[1], c.rhoBackg[1][1] + 1, 1e-12);
}

TEST(RateMap, HotspotPrior) {
  ChainFixture f(kHaplotypes);  // region 100 .. 1000
  const Chain& c = *f.chain;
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
  for (const Case& k : cases) EXPECT_NEAR(c.logPriorHotspots(k.list), k.expected, 1e-9) << k.name;
  // The hotspot moves keep the list in order: a list out of order is a broken invariant.
  EXPECT_DEATH(c.logPriorHotspots({{300, 400, 1}, {350, 500, 1}}), "Assertion failed: prev <= X1 && X1 <= X2");

  const std::vector<std::vector<double>> rows = {{50, 120}, {80}};
  EXPECT_NEAR(c.logPriorRhoBackg(rows, 1.3),
              Util::logGamma(50, 100, 1.3) + Util::logGamma(120, 100, 1.3) + Util::logGamma(80, 100, 1.3), 1e-9);
}

TEST(Exchange, SwapsTemperaturesAndCountersAndTheRanksFollow) {
  const DataSet data = dataFromText(kHaplotypes);
  std::vector<std::unique_ptr<Chain>> chains;
  chains.push_back(std::make_unique<Chain>(1.0, data, 1, 2));
  chains.push_back(std::make_unique<Chain>(0.5, data, 3, 4));
  Chain& a = *chains[0];
  Chain& b = *chains[1];
  for (int s = 0; s < 12; ++s) {
    a.nTried[s] = s;
    a.nAccepted[s] = 100 + s;
    b.nTried[s] = 200 + s;
    b.nAccepted[s] = 300 + s;
  }
  // The warmer chain fits much worse: exp((1 - 0.5) (-1000 + 5)) never beats the uniform.
  a.logLik[0] = -5;
  b.logLik[0] = -1000;
  EXPECT_FALSE(a.swapChains(b));
  EXPECT_EQ(a.beta, 1);
  EXPECT_EQ(a.nTried[11], 12);
  EXPECT_EQ(a.nAccepted[11], 111);

  // The warmer chain fits better: the ratio exceeds 1 and the exchange is accepted.
  b.logLik[0] = -4;
  EXPECT_TRUE(a.swapChains(b));
  EXPECT_EQ(a.beta, 0.5);
  EXPECT_EQ(b.beta, 1);
  EXPECT_EQ(b.nTried[11], 13);     // the colder level's counters travelled with its temperature
  EXPECT_EQ(b.nAccepted[11], 111);
  EXPECT_EQ(a.nTried[11], 211);    // A now holds the warmer level's counters, plus the acceptance
  EXPECT_EQ(a.nAccepted[11], 312);
  EXPECT_EQ(a.nTried[3], 203);
  std::vector<int> rank = {0, 1};
  rebuildRanks(chains, {1.0, 0.5}, rank);
  EXPECT_EQ(rank, (std::vector<int>{1, 0}));

  // Coinciding temperatures still give every level its own chain.
  chains.push_back(std::make_unique<Chain>(0.5, data, 13, 14));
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
  c.hotspots = {{1200.5, 1300, 7654.321}, {3000, 3100, 12}};
  hotsp.str("");
  c.printHotspots(hotsp, 40);
  EXPECT_EQ(hotsp.str(), "40\t2\n1200.5\t1300\t7654.32\n3000\t3100\t12\n\n");

  c.rhoBackg[0] = {1, 2.5, 1234567, 0.25, 1e-7};
  c.rho[0] = c.rhoBackg[0];
  c.theta = 0.01;
  c.f1 = 2;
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
  c.setGraph(0, *example.graph);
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
