// The hotspot, background-rate and scalar-parameter moves of a chain.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "graph/rng.h"
#include "chain_fixture.h"
#include "stats.h"
#include "test_support.h"

namespace {

// Eight markers from 1000 to 20000; the region is [1000, 20000].
const char* kData =
    "1 h 6 8\nACGTACGT\nACGTTCGA\nTCGTACGT\nACCTACCT\nACGAACGT\nTCGTACCA\n"
    "1000 2500 4000 6000 9000 12000 16000 20000\n";


bool sameHotspots(const std::vector<Hotspot>& a, const std::vector<Hotspot>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].X1 != b[k].X1 || a[k].X2 != b[k].X2 || a[k].heat != b[k].heat) return false;
  }
  return true;
}

TEST(HotspotMoves, ProposalProbabilities) {
  ChainFixture f(kData);
  const HotspotMoves& moves = f.moves().hotspots;
  struct Case {
    std::vector<Hotspot> list;
    double p[3];
  };
  const std::vector<Case> cases = {
      {{}, {0, 1, 0}},
      {{{3000, 3100, 5}}, {0.5, 0.2, 0.3}},
      {{{19000, 20000 - 5e-7, 5}}, {0.2, 0.8, 0}},
      {{{19000, 20000 - 2e-6, 5}}, {0.5, 0.2, 0.3}},
      {{{3000, 3100, 5}, {19000, 20000, 5}}, {0.5, 0.2, 0.3}},
      {std::vector<Hotspot>(ChainState::kMaxHotspots, Hotspot{3000, 3000, 1}), {0.7, 0, 0.3}},
  };
  for (const Case& k : cases) {
    double p[3];
    moves.getProposalProb(k.list, p);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], k.p[i]) << k.list.size() << " hotspots, entry " << i;
  }
}

// Inserting a hotspot and proposing the deletion of that same hotspot: the move-choice
// probabilities, slot counts and half-width densities mirror each other, so the proposal parts of
// the two acceptance values multiply to 1.
// The informed insertion draws centres from a mixture of the uniform and the gaps' excess of
// breakpoints: the centres drawn must follow the density the Hastings ratios use, which must be a
// density, and far from uniform on a genealogy with many breakpoints.
TEST(HotspotMoves, InformedCentresFollowTheirDensity) {
  ChainSettings informed;
  informed.hotspotShapes.informedInsertion = true;
  ChainFixture f(kData, 0.0, 9, informed);
  Chain& c = *f.chain;
  HotspotMoves& hotspots = f.moves().hotspots;
  f.setParameters([](ChainState::Parameters& p) {
    for (double& r : p.rhoBackg[0]) r = 2000;
  });
  for (int t = 0; t < 3000; ++t) {
    c.run(f.moves().genealogy);
    c.run(f.moves().breakpoint);
  }
  f.setParameters([](ChainState::Parameters& p) {
    for (double& r : p.rhoBackg[0]) r = 50;  // the breakpoints now far exceed the background's share
    p.rhoBackg[0][2] = 2000;
  });
  ASSERT_GT(f.state().graph(0).nrec, 10);
  const double left = 2600, right = 17000;  // a free stretch between two hotspots, say
  // The density by pieces: constant between consecutive marker positions within the stretch.
  std::vector<double> cuts = {left};
  for (double p : f.data.positions[0]) {
    if (p > left && p < right) cuts.push_back(p);
  }
  cuts.push_back(right);
  std::vector<double> cdf = {0};
  double lowest = 1e300, highest = 0;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double d = std::exp(hotspots.centreLogDensity((cuts[k] + cuts[k + 1]) / 2, left, right));
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
    cdf.push_back(cdf.back() + d * (cuts[k + 1] - cuts[k]));
  }
  EXPECT_NEAR(cdf.back(), 1, 1e-9);
  EXPECT_GT(highest / lowest, 2) << "the test needs an informed density far from uniform";
  auto F = [&](double x) {
    if (x <= left) return 0.0;
    if (x >= right) return 1.0;
    const std::size_t k = std::upper_bound(cuts.begin(), cuts.end(), x) - cuts.begin() - 1;
    return cdf[k] + (cdf[k + 1] - cdf[k]) * (x - cuts[k]) / (cuts[k + 1] - cuts[k]);
  };
  std::vector<double> centres;
  for (int t = 0; t < 20000; ++t) centres.push_back(hotspots.drawCentre(left, right));
  const KsResult ks = ksOneSample(centres, F);
  EXPECT_GT(ks.p, 1e-3) << "KS D " << ks.d;
}

TEST(HotspotMoves, InsertionAndDeletionMirrorEachOther) {
  ChainFixture f(kData);
  const HotspotMoves& c = f.moves().hotspots;
  RngPtr r = makeRng(11);
  const std::vector<std::vector<Hotspot>> lists = {
      {},
      {{5000, 5400, 3000}},
      {{1500, 1600, 100}, {5000, 5400, 3000}, {9000, 9000, 20}, {15000, 17000, 8000}},
      {{18000, 20000, 500}},                      // open at the end, alone
      {{3000, 3500, 10}, {18000, 20000, 500}},    // open at the end, after another
  };
  int checked = 0, impossible = 0;
  for (const auto& before : lists) {
    for (int trial = 0; trial < 300; ++trial) {
      const std::size_t k = gsl_rng_uniform_int(r.get(), c.insertionSlots(before));
      const double left = k == 0 ? f.data.startInterv : before[k - 1].X2;
      const double right = k == before.size() ? f.data.endInterv : before[k].X1;
      const double centre = left + gsl_rng_uniform_pos(r.get()) * (right - left);
      double w = gsl_rng_uniform_pos(r.get()) * std::min(right - centre, centre - left);
      if (trial % 50 == 0) w = right - centre;  // now and then a hotspot reaching the right end
      std::vector<Hotspot> after = before;
      after.insert(after.begin() + k, Hotspot{centre - w, centre + w, gsl_ran_exponential(r.get(), 5000)});
      double pBefore[3], pAfter[3];
      c.getProposalProb(before, pBefore);
      c.getProposalProb(after, pAfter);
      const double insertion = c.insertionHastings(after, k, pBefore[1]);
      const bool deletable = k < c.deletionCandidates(after);
      if (!deletable || pAfter[2] == 0) {
        EXPECT_EQ(insertion, 0) << "an insertion that cannot be undone must be refused";
        ++impossible;
        continue;
      }
      EXPECT_EQ(c.insertionSlots(before), c.deletionCandidates(after));
      const double deletion = c.deletionHastings(before, k, after[k], pAfter[2]);
      EXPECT_NEAR(insertion * deletion, 1, 1e-9) << before.size() << " hotspots, slot " << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(impossible, 0);
}

// The local walk is symmetric only when both ends move together: a proposal with an end outside
// the room is rejected whole, and a hotspot open at the end of the region stays open.
TEST(HotspotMoves, LocalChangeMovesBothEndsWithinTheRoomOrNothing) {
  ChainFixture f(kData);
  Chain& c = *f.chain;
  HotspotMoves& moves = f.moves().hotspots;
  const ChainState& state = f.state();
  const double end = f.data.endInterv;
  // The second hotspot has 10 bp of room on each side; the last one is open at the end.
  f.setParameters([end](ChainState::Parameters& p) {
    p.hotspots = {{4000, 4990, 100}, {5000, 5020, 200}, {5030, 6000, 100}, {18000, end, 50}};
  });
  int moved = 0, outside = 0, openMoved = 0;
  for (int t = 0; t < 4000; ++t) {
    const std::vector<Hotspot> before = state.hotspots();
    c.run(moves, &HotspotMoves::changeHotspot, 0.5);
    const Hotspot old = moves.last().before;
    const Hotspot h = moves.last().proposed;
    std::size_t j = 0;
    while (!(before[j].X1 == old.X1 && before[j].X2 == old.X2)) ++j;
    const double lo = j == 0 ? f.data.startInterv : before[j - 1].X2;
    const double hi = j + 1 == before.size() ? end : before[j + 1].X1;
    if (h.X1 == old.X1 && h.X2 == old.X2 && h.heat == old.heat) {
      ++outside;
      EXPECT_EQ(moves.last().logRatio, Proposal::kImpossible);
      EXPECT_TRUE(sameHotspots(state.hotspots(), before));
    } else if (old.X2 == end) {
      ++openMoved;
      EXPECT_EQ(h.X2, end);
      EXPECT_GT(h.X1, lo);
      EXPECT_NE(h.X1, old.X1);
    } else {
      ++moved;
      EXPECT_GT(h.X1, lo);
      EXPECT_LT(h.X1, h.X2);
      EXPECT_LT(h.X2, hi);
      EXPECT_NE(h.X1, old.X1);
      EXPECT_NE(h.X2, old.X2);
    }
    EXPECT_EQ(state.hotspots().back().X2, end);
    EXPECT_EQ(c.checkState(), "") << t;
    if (HasFailure()) return;
  }
  EXPECT_GT(moved, 0);
  EXPECT_GT(outside, 0);
  EXPECT_GT(openMoved, 0);
}

TEST(HotspotMoves, GlobalRedrawCanOpenTheLastHotspotAtTheEnd) {
  ChainSettings settings;
  settings.hotspotShapes.widthPropRate = 1e-7;  // an untruncated width almost surely reaches the end
  ChainFixture f(kData, 1, 5, settings);
  Chain& c = *f.chain;
  HotspotMoves& moves = f.moves().hotspots;
  const double end = f.data.endInterv;
  f.setParameters([](ChainState::Parameters& p) { p.hotspots = {{3000, 3500, 100}, {19000, 19500, 50}}; });
  int opened = 0;
  for (int t = 0; t < 400 && opened < 20; ++t) {
    const std::vector<Hotspot> before = f.state().hotspots();
    c.run(moves, &HotspotMoves::changeHotspotGlobal, 0.5);
    const HotspotMoves::Last& p = moves.last();
    if (p.proposed.X2 != end) continue;
    if (!(p.before.X1 == before[1].X1)) continue;  // a redraw of the first hotspot
    ++opened;
    const double lo = before[0].X2;
    const double c2 = (p.proposed.X1 + p.proposed.X2) / 2;
    const double pE = std::exp(-1e-7 * (end - c2));
    EXPECT_NEAR(p.logForward, std::log(pE), 1e-12);
    // Undoing it from the open state proposes the old hotspot with the density the forward move
    // would give, and the open hotspot's own reverse density is the same point mass.
    EXPECT_NEAR(moves.globalRedrawLogDensity(p.proposed, lo, end, true), p.logForward, 1e-9);
  }
  EXPECT_GE(opened, 5);
  EXPECT_EQ(c.checkState(), "");
}

TEST(HotspotMoves, ConstantAreaMoveKeepsEveryRateRow) {
  ChainFixture f(kData);
  Chain& c = *f.chain;
  HotspotMoves& moves = f.moves().hotspots;
  const ChainState& state = f.state();
  // Hotspots alone inside a gap can move; the rows must not change whatever happens.
  f.setParameters([](ChainState::Parameters& p) {
    p.hotspots = {{1600, 1700, 3000}, {6500, 7000, 400}, {13000, 13200, 900}};
  });
  const auto rows = state.rho();
  int changed = 0;
  for (int t = 0; t < 500; ++t) {
    const std::vector<Hotspot> before = state.hotspots();
    c.run(moves, &HotspotMoves::changeHotspAreaConst);
    const std::vector<Hotspot>& after = state.hotspots();
    changed += !sameHotspots(before, after);
    EXPECT_EQ(state.rho(), rows);
    for (std::size_t k = 0; k < after.size(); ++k) {
      EXPECT_NEAR(after[k].heat * (after[k].X2 - after[k].X1), before[k].heat * (before[k].X2 - before[k].X1),
                  1e-6);
    }
  }
  EXPECT_GT(changed, 50);
  EXPECT_EQ(c.checkState(), "");

  // Where every hotspot spans a marker or shares its gap, nothing can move: Q = 1, accepted.
  f.setParameters([](ChainState::Parameters& p) {
    p.hotspots = {{2000, 3000, 10}, {6500, 7000, 10}, {7500, 8000, 10}};
  });
  std::vector<Hotspot> proposal;
  for (int t = 0; t < 20; ++t) {
    EXPECT_EQ(moves.proposeHotspots(proposal, state.hotspots()), 1);
    EXPECT_TRUE(sameHotspots(proposal, state.hotspots()));
  }
  const int accepted = f.tally(kSlotHotspotChange).accepted;
  c.run(moves, &HotspotMoves::changeHotspAreaConst);
  EXPECT_EQ(f.tally(kSlotHotspotChange).accepted, accepted + 1);
}

TEST(RateMoves, ConversionRatioIsReflectedAtItsBounds) {
  EXPECT_NEAR(RateMoves::reflectF1(0.2 - 0.5, 1000), 0.3, 1e-12);
  EXPECT_NEAR(RateMoves::reflectF1(999.8 + 0.5, 1000), 999.7, 1e-12);
  EXPECT_EQ(RateMoves::reflectF1(512.25, 1000), 512.25);
  ChainFixture f(kData);
  Chain& c = *f.chain;
  f.setParameters([](ChainState::Parameters& p) { p.f1 = 0.01; });
  for (int t = 0; t < 2000; ++t) {
    c.run(f.moves().rates, &RateMoves::changef1);
    ASSERT_GE(f.state().f1(), 0);
    ASSERT_LE(f.state().f1(), 1000);
  }
  EXPECT_EQ(c.checkState(), "");
}

TEST(RateMoves, ScaleMoveNeverTouchesRowsOrGraphs) {
  ChainFixture f(kData);
  Chain& c = *f.chain;
  const ChainState& state = f.state();
  const Graph graph(state.graph(0));
  const auto rho = state.rho(), backg = state.rhoBackg();
  const double logPrior = state.logPrior(0);
  const double start = state.rhoBackgScale();
  bool moved = false;
  for (int t = 0; t < 300; ++t) {
    c.run(f.moves().rates, &RateMoves::changeRhoBackgScale);
    moved |= state.rhoBackgScale() != start;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(f.tally(kSlotRhoBackgScale).tried, 300);
  EXPECT_EQ(state.rho(), rho);
  EXPECT_EQ(state.rhoBackg(), backg);
  EXPECT_EQ(state.logPrior(0), logPrior);
  EXPECT_EQ(graph.differencesFrom(state.graph(0)), "");
}

TEST(RateMoves, UnchangedBackgroundProposalIsAccepted) {
  ChainSettings settings;
  settings.deltaRhoBackg = 0;  // every proposed rate equals the current one
  ChainFixture f(kData, 1, 5, settings);
  Chain& c = *f.chain;
  const auto backg = f.state().rhoBackg();
  for (int t = 0; t < 100; ++t) c.run(f.moves().rates, &RateMoves::changeRhoBackgRate);
  EXPECT_EQ(f.tally(kSlotRhoBackgRate).tried, 100);
  EXPECT_EQ(f.tally(kSlotRhoBackgRate).accepted, 100);
  EXPECT_EQ(f.state().rhoBackg(), backg);
  EXPECT_EQ(c.checkState(), "");
}

// The rate moves contain no likelihood: chains that differ only in temperature take the same
// decisions.
TEST(RateMoves, AcceptanceDoesNotDependOnTemperature) {
  ChainFixture cold(kData, 1.0, 21), hot(kData, 0.2, 21);
  for (ChainFixture* f : {&cold, &hot}) {
    Chain& c = *f->chain;
    f->setParameters([](ChainState::Parameters& p) { p.hotspots = {{6500, 7000, 400}}; });
    for (int t = 0; t < 300; ++t) c.run(f->moves().rates);
    for (int t = 0; t < 100; ++t) c.run(f->moves().hotspots);
  }
  const ChainState &a = cold.state(), &b = hot.state();
  EXPECT_EQ(a.rhoBackg(), b.rhoBackg());
  EXPECT_EQ(a.rhoBackgScale(), b.rhoBackgScale());
  EXPECT_EQ(a.f1(), b.f1());
  EXPECT_TRUE(sameHotspots(a.hotspots(), b.hotspots()));
  for (int slot = 0; slot < kMoveSlots; ++slot) {
    EXPECT_EQ(cold->level().tallies[slot].accepted, hot->level().tallies[slot].accepted) << slot;
  }
}

// Many cycles of the schedule with these moves keep every cached value equal to a fresh
// recomputation, on one locus and on two loci with different markers.
TEST(RateMoves, CachesStayExactOverManyCycles) {
  for (const std::string& text :
       {std::string(kData), std::string("2 h\n3 4 ACGT ACGA TCGT 1000 2000 2600 4000\n"
                                         "4 3 ACG ACG TCA TCG 7000 9500 12000\n")}) {
    ChainFixture f(text, 1, 8);
    Chain& c = *f.chain;
    f.setDrawn({{&f.moves().hotspots, 0.6}, {&f.moves().theta, 0.4}});
    for (int round = 0; round < 10; ++round) {
      c.modifyChain(150);
      ASSERT_EQ(c.checkState(), "") << "round " << round;
    }
    EXPECT_GT(f.tally(kSlotHotspotInsert).accepted, 0);
    EXPECT_GT(f.tally(kSlotHotspotChange).accepted, 0);
    EXPECT_GT(f.tally(kSlotTheta).accepted, 0);
  }
}

}  // namespace
