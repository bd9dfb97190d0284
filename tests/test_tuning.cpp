// Proposal widths tuned during burn-in: the adaptation rule, the chain's moves settling in the
// acceptance band, widths travelling with their temperature level, and the run's report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/tuning.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

TEST(Tuning, WidthsMoveTowardsTheTargetByShrinkingSteps) {
  const WidthBounds wide{1e-6, 1e6};
  struct Case {
    double rate;
    int batch;
    double factor;  // the width's expected change
  };
  const std::vector<Case> cases = {
      {0.0, 1, std::exp(-1.0)},                      // nothing accepted: as narrow as a step allows
      {0.3, 1, 1.0},                                 // on target: unchanged
      {0.6, 1, std::exp(1.0)},                       // twice the target: the largest step up
      {1.0, 1, std::exp(1.0)},                       // steps are capped
      {0.0, 4, std::exp(-0.5)},                      // the fourth batch takes half a step
      {0.15, 100, std::exp(-0.5 / 10)},              // and the hundredth a tenth of one
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(adaptWidth(10, c.rate, c.batch, wide), 10 * c.factor, 1e-9) << c.rate << " " << c.batch;
  }
  // Bounds hold whatever the rate.
  EXPECT_EQ(adaptWidth(1.5, 0.0, 1, WidthBounds{1, 100}), 1);
  EXPECT_EQ(adaptWidth(90, 1.0, 1, WidthBounds{1, 100}), 100);
}

const char* kData =
    "1 h 6 8\nACGTACGT\nACGTTCGA\nTCGTACGT\nACCTACCT\nACGAACGT\nTCGTACCA\n"
    "1000 2500 4000 6000 9000 12000 16000 20000\n";

// From the default widths, every tuned move ends in the acceptance band once tuning stops, and no
// width changes after that.
TEST(Tuning, MovesSettleInTheAcceptanceBandAndWidthsFreeze) {
  // The program's defaults: the background rates' window is far too wide for these data.
  ChainFixture f(kData, 1, 3);
  Chain& c = *f.chain;
  f.setDrawn({{&f.moves().genealogy, 0.6}, {&f.moves().hotspots, 0.3}, {&f.moves().theta, 0.1}});
  c.setTuning(true);
  c.modifyChain(10000);
  c.setTuning(false);
  const TemperatureLevel tuned = c.level();
  // The level of the background rates and theta are scaled only with -autotune's settings.
  for (int m = 0; m < kTunedMoves; ++m)
    EXPECT_EQ(tuned.widths[m].batches > 0, m != kTuneRhoBackgLevel && m != kTuneThetaLog) << m;
  c.modifyChain(4000);
  for (int m = 0; m < kTunedMoves; ++m) EXPECT_EQ(c.level().widths[m].width, tuned.widths[m].width) << m;
  // (These few markers pull theta into the spike of its prior at 0, where no window fits for
  // long; the rate moves are the ones to watch here.)
  for (MoveSlot slot : {kSlotRhoBackgRate, kSlotRhoBackgScale, kSlotF1}) {
    const MoveTally& now = c.level().tallies[slot];
    const MoveTally& before = tuned.tallies[slot];
    const double rate = static_cast<double>(now.accepted - before.accepted) / (now.tried - before.tried);
    EXPECT_GT(rate, 0.1) << slot;
    EXPECT_LT(rate, 0.6) << slot;
  }
  EXPECT_EQ(c.checkState(), "");
}

// An accepted exchange of temperatures hands each chain the other's widths and their tuning
// (the hotter chain's likelihood made far better than the colder one's, so that it is accepted).
TEST(Tuning, WidthsTravelWithTheirTemperatureLevel) {
  const DataSet data = dataFromText(kData);
  ChainSettings warm;
  warm.deltaTheta = 0.4;
  warm.deltaRhoBackg = 7;
  warm.deltaRhoBackgScale = 0.3;
  warm.deltaF1 = 2;
  Chain a(1.0, data, ChainSettings(), 1, 2), b(0.5, data, warm, 3, 4);
  b.setTuning(true);
  for (int t = 0; t < 9 * kTuningBatch; ++t) b.run(b.moves().theta);
  ASSERT_EQ(b.level().widths[kTuneTheta].batches, 9);
  const double tunedTheta = b.level().width(kTuneTheta);
  for (auto [c, theta] : {std::pair<Chain*, double>{&a, 1e4}, {&b, 0.05}}) {
    ChainState::Parameters p = c->state().parameters();
    p.theta = theta;
    c->state().setParameters(p);
  }
  ASSERT_GT(b.totalLogLik() - a.totalLogLik(), 50);
  ASSERT_TRUE(a.swapChains(b));
  EXPECT_EQ(a.beta(), 0.5);
  EXPECT_EQ(a.level().width(kTuneTheta), tunedTheta);
  EXPECT_EQ(a.level().widths[kTuneRhoBackg].width, 7);
  EXPECT_EQ(a.level().widths[kTuneRhoBackgScale].width, 0.3);
  EXPECT_EQ(a.level().widths[kTuneF1].width, 2);
  EXPECT_EQ(a.level().widths[kTuneTheta].batches, 9);
  EXPECT_EQ(b.level().widths[kTuneTheta].width, 0.2);
  EXPECT_EQ(b.level().widths[kTuneF1].width, 0.5);
  EXPECT_EQ(b.level().widths[kTuneTheta].batches, 0);
}

// The run reports the widths of every level and writes them to the .log; the tuned run's files are
// the same whatever the number of threads; a stuck move is named in a warning with its option.
TEST(Tuning, RunReportsWidthsAndWarnsAboutStuckMoves) {
  TempDir one, two;
  const std::string text = readFile(std::string(TESSAL_SOURCE_DIR) + "/examples/haplotypes.txt");
  const std::string a = one.write("h.txt", text), b = two.write("h.txt", text);
  const std::vector<std::string> options = {"-burnin", "20", "-iter", "20", "-thin", "10", "-nChains", "3",
                                            "-seed", "5", "-autotune", "-dRho", "100000"};
  std::vector<std::string> argsA = {a, "-threads", "1"}, argsB = {b, "-threads", "3"};
  argsA.insert(argsA.end(), options.begin(), options.end());
  argsB.insert(argsB.end(), options.begin(), options.end());
  const RunResult ra = runTessalBinary(argsA), rb = runTessalBinary(argsB);
  ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  for (const char* s : {".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor"}) EXPECT_EQ(readFile(a + s), readFile(b + s)) << s;
  const std::string header = "Proposal widths after burn-in (level, beta: theta, background rate";
  EXPECT_NE(ra.out.find(header), std::string::npos) << ra.out;
  EXPECT_NE(ra.out.find("  level 2, 0.907029: "), std::string::npos) << ra.out;
  EXPECT_NE(readFile(a + ".log").find(header), std::string::npos);
  EXPECT_NE(ra.out.find("  conversion ratio "), std::string::npos);
  EXPECT_NE(ra.out.find("  background level "), std::string::npos);
  EXPECT_NE(ra.out.find("  theta (log scale) "), std::string::npos);

  // Untuned and far too wide, the background-rate move is stuck.
  TempDir three;
  const std::string c = three.write("h.txt", text);
  const RunResult rc = runTessalBinary({c, "-burnin", "0", "-iter", "30", "-thin", "10", "-nChains", "1", "-seed",
                                        "5", "-dRho", "100000"});
  ASSERT_EQ(rc.status, 0) << rc.out << rc.err;
  EXPECT_NE(rc.out.find("warning: the background rate move of the chain at temperature 1 accepted"),
            std::string::npos)
      << rc.out;
  EXPECT_NE(rc.out.find("too wide. Change -dRho, or run with -autotune"), std::string::npos) << rc.out;
  EXPECT_EQ(rc.out.find("Proposal widths after burn-in"), std::string::npos);
  // Only -autotune runs the level move, and a move that never ran is not reported.
  EXPECT_EQ(rc.out.find("  background level "), std::string::npos) << rc.out;
  EXPECT_EQ(rc.out.find("  theta (log scale) "), std::string::npos) << rc.out;
}

}  // namespace
