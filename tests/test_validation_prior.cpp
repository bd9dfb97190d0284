// Prior recovery: with the data ignored (beta = 0) and the genealogy out of the way, each family
// of moves must leave its prior invariant. Every test compares the sampler against an independent
// direct draw from the prior (or its distribution function) with fixed seeds. The default run is
// a fast subset; TESSAL_FULL_VALIDATION=1 runs them at full strength.
#include <gtest/gtest.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "graph/rng.h"
#include "graph/util.h"
#include "stats.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

// Two tips, three markers 100 kb apart; the region is [0, 200000].
const char* kWideLocus = "1 h 2 3 ACG TCA 0 100000 200000";

// A chain at beta = 0 whose two-tip genealogy coalesces after 1e-6 time units: its prior then
// hardly depends on the rates, so rate and hotspot moves see their own priors alone.
struct FrozenChain : ChainFixture {
  FrozenChain(const char* text, unsigned long seed, const ChainSettings& settings = ChainSettings())
      : ChainFixture(text, 0.0, seed, settings) {
    Graph g(state().graph(0));
    g.Root->coaltime = 1e-6;
    state().setGraph(0, g);
  }
};

void report(const char* what, double statistic, double p) {
  std::printf("  %-34s statistic %-10.4g p = %.4g\n", what, statistic, p);
}

const double kThreshold = 1e-3;

// Runs `calls` steps with width tuning on, as burn-in with -autotune does; the checks then sample
// with the widths it left, which must leave every target as it is.
template <class Step>
void tuneFirst(Chain& c, Step&& step, int calls) {
  c.setTuning(true);
  for (int t = 0; t < calls; ++t) step();
  c.setTuning(false);
}

const char* label(bool tuned) { return tuned ? "tuned widths" : "given widths"; }

// Hotspot lists drawn straight from the chain's prior (the alternating renewal process), to
// compare the sampled ones with: the counts, the widths of closed hotspots, every heat and the
// start of every first hotspot.
struct DirectHotspots {
  std::vector<int> count;
  std::vector<double> widths, heats, firstStart;
};

DirectHotspots drawHotspotPrior(const ChainState& c, int samples, std::uint64_t seed) {
  RngPtr r = makeRng(seed);
  const Priors& priors = c.priors();
  const double start = c.data().startInterv, end = c.data().endInterv;
  DirectHotspots d;
  for (int s = 0; s < samples; ++s) {
    double prev = start;
    int n = 0;
    for (;;) {
      const double x1 = prev + gsl_ran_exponential(r.get(), 1 / priors.hotspGapRate);
      if (x1 > end) break;
      double x2 = x1 + gsl_ran_exponential(r.get(), 1 / priors.hotspWidthRate);
      const bool open = x2 >= end;
      if (open) x2 = end;
      if (!open) d.widths.push_back(x2 - x1);
      d.heats.push_back(gsl_ran_lognormal(r.get(), priors.heatLogMean, priors.heatLogSd));
      if (n == 0) d.firstStart.push_back(x1);
      ++n;
      prev = x2;
      if (open) break;
    }
    d.count.push_back(n);
  }
  return d;
}

// The hotspot list follows the alternating renewal prior: gaps without hotspots exponential with
// rate 2e-5, widths exponential with rate 0.001 (cut at the region's end), heats log-normal (9, 1).
TEST(Validation, HotspotMovesRecoverTheHotspotPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  for (bool tuned : {false, true}) {
  SCOPED_TRACE(label(tuned));
  FrozenChain f(kWideLocus, tuned ? 32 : 31);
  Chain& c = *f.chain;
  const ChainState& state = f.state();
  HotspotMoves& moves = f.moves().hotspots;
  if (tuned)
    tuneFirst(
        c, [&] { c.run(moves); }, 100000);
  const int samples = fullValidation() ? 40000 : 4000;
  const int thin = fullValidation() ? 600 : 300;
  std::vector<int> count;
  std::vector<double> widths, heats, firstStart;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < thin; ++t) c.run(moves);
    count.push_back(static_cast<int>(state.hotspots().size()));
    for (const Hotspot& h : state.hotspots()) {
      if (h.X2 != f.data.endInterv) widths.push_back(h.X2 - h.X1);
      heats.push_back(h.heat);
    }
    if (!state.hotspots().empty()) firstStart.push_back(state.hotspots()[0].X1);
  }
  ASSERT_EQ(c.checkState(), "");

  const DirectHotspots direct = drawHotspotPrior(state, samples, 77);
  const std::vector<int>& countDirect = direct.count;
  const std::vector<double>&widthsDirect = direct.widths, &heatsDirect = direct.heats, &firstDirect = direct.firstStart;
  const double pCount = chiSquareTwoSample(count, countDirect, 10);
  const KsResult width = ksTwoSample(widths, widthsDirect);
  const KsResult heat = ksTwoSample(heats, heatsDirect);
  const KsResult first = ksTwoSample(firstStart, firstDirect);
  std::printf("hotspot prior recovery, %s %g (%d samples; mean count %.3f vs %.3f):\n", label(tuned),
              c.level().width(kTuneHotspotStep), samples,
              mean(std::vector<double>(count.begin(), count.end())),
              mean(std::vector<double>(countDirect.begin(), countDirect.end())));
  report("number of hotspots (chi-square)", 0, pCount);
  report("width (KS)", width.d, width.p);
  report("heat (KS)", heat.d, heat.p);
  std::printf("  mean heat %.6g vs %.6g, mean width %.6g vs %.6g\n", mean(heats), mean(heatsDirect), mean(widths),
              mean(widthsDirect));
  report("start of the first hotspot (KS)", first.d, first.p);
  EXPECT_GT(pCount, kThreshold);
  EXPECT_GT(width.p, kThreshold);
  EXPECT_GT(heat.p, kThreshold);
  EXPECT_GT(first.p, kThreshold);
  }
}

// Hotspot centres proposed where the genealogies recombine more than the background explains:
// with the genealogies sampled along (at beta = 0 their prior given the rate map), the hotspot
// list must still follow its own prior, whatever the breakpoints did to the proposals. The prior's
// constants are set for a short locus with several hotspots and small genealogies.
TEST(Validation, InformedHotspotInsertionKeepsTheHotspotPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  ChainSettings settings;
  settings.priors.hotspGapRate = 2e-4;
  settings.priors.hotspWidthRate = 0.002;
  settings.priors.heatLogMean = 4;
  settings.priors.heatLogSd = 1;
  settings.hotspotShapes.widthPropRate = 0.002;
  settings.hotspotShapes.heatPropRate = 0.02;
  settings.hotspotShapes.informedInsertion = true;
  ChainFixture f("1 h 4 6 ACGTAC ACGTTC TCGTAC ACCTAG 0 4000 8000 12000 16000 20000", 0.0, 61, settings);
  Chain& c = *f.chain;
  const ChainState& state = f.state();
  f.setParameters([](ChainState::Parameters& p) {
    for (double& r : p.rhoBackg[0]) r = 50;
  });
  Chain::Moves& m = f.moves();
  auto cycle = [&] {
    c.run(m.genealogy);
    c.run(m.breakpoint);
    c.run(m.hotspots);
  };
  for (int t = 0; t < 20000; ++t) cycle();
  const int samples = fullValidation() ? 40000 : 4000;
  std::vector<int> count;
  std::vector<double> widths, heats;
  int withBreakpoints = 0;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < 40; ++t) cycle();
    count.push_back(static_cast<int>(state.hotspots().size()));
    for (const Hotspot& h : state.hotspots()) {
      if (h.X2 != f.data.endInterv) widths.push_back(h.X2 - h.X1);
      heats.push_back(h.heat);
    }
    withBreakpoints += state.graph(0).nrec > 0;
  }
  ASSERT_EQ(c.checkState(), "");

  const DirectHotspots direct = drawHotspotPrior(state, samples, 79);
  const std::vector<int>& countDirect = direct.count;
  const std::vector<double>&widthsDirect = direct.widths, &heatsDirect = direct.heats;
  const double pCount = chiSquareTwoSample(count, countDirect, 8);
  const KsResult width = ksTwoSample(widths, widthsDirect);
  const KsResult heat = ksTwoSample(heats, heatsDirect);
  std::printf("hotspot prior with informed insertions (%d samples, %d with breakpoints; mean count %.3f vs %.3f):\n",
              samples, withBreakpoints, mean(std::vector<double>(count.begin(), count.end())),
              mean(std::vector<double>(countDirect.begin(), countDirect.end())));
  report("number of hotspots (chi-square)", 0, pCount);
  report("width (KS)", width.d, width.p);
  report("heat (KS)", heat.d, heat.p);
  EXPECT_GT(withBreakpoints, samples / 4);
  EXPECT_GT(pCount, kThreshold);
  EXPECT_GT(width.p, kThreshold);
  EXPECT_GT(heat.p, kThreshold);
}

// With the scale fixed, each background rate is gamma with shape 100 and that scale.
TEST(Validation, BackgroundRateMoveRecoversItsGammaPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  for (bool tuned : {false, true}) {
  SCOPED_TRACE(label(tuned));
  ChainSettings settings;
  settings.deltaRhoBackg = tuned ? 100 : 20;
  FrozenChain f(kWideLocus, tuned ? 42 : 41, settings);
  Chain& c = *f.chain;
  f.setParameters([](ChainState::Parameters& p) { p.rhoBackgScale = 1.5; });
  RateMoves& moves = f.moves().rates;
  auto step = [&] { c.run(moves, &RateMoves::changeRhoBackgRate); };
  if (tuned) tuneFirst(c, step, 20000);
  const int samples = fullValidation() ? 50000 : 5000;
  std::vector<double> rates;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < 20; ++t) step();
    rates.push_back(f.state().rhoBackg()[0][0]);
  }
  const KsResult ks = ksOneSample(rates, [](double x) { return gsl_cdf_gamma_P(x, 100, 1.5); });
  std::printf("background rate given its scale, %s %g (%d samples, mean %.3f vs 150):\n", label(tuned),
              c.level().width(kTuneRhoBackg), samples, mean(rates));
  report("rate (KS against gamma(100, 1.5))", ks.d, ks.p);
  EXPECT_GT(ks.p, kThreshold);
  EXPECT_EQ(c.checkState(), "");
  }
}

// With the rates fixed, the scale's density is proportional to exp(-0.01 s) times the gamma
// densities of the rates given s.
TEST(Validation, ScaleMoveRecoversItsConditionalPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  for (bool tuned : {false, true}) {
  SCOPED_TRACE(label(tuned));
  ChainSettings settings;
  settings.deltaRhoBackgScale = tuned ? 1 : 0.05;
  FrozenChain f(kWideLocus, tuned ? 44 : 43, settings);
  Chain& c = *f.chain;
  f.setParameters([](ChainState::Parameters& p) { p.rhoBackg[0] = {30, 45}; });
  RateMoves& moves = f.moves().rates;
  auto step = [&] { c.run(moves, &RateMoves::changeRhoBackgScale); };
  if (tuned) tuneFirst(c, step, 20000);
  const int samples = fullValidation() ? 50000 : 5000;
  std::vector<double> scales;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < 20; ++t) step();
    scales.push_back(f.state().rhoBackgScale());
  }
  // The distribution function on a fine grid, by the trapezoid rule.
  const double lo = 0.05, hi = 1.5;
  const int n = 20000;
  std::vector<double> grid(n + 1), cdf(n + 1, 0.0);
  auto logDensity = [&](double s) {
    return -0.01 * s + Util::logGamma(30, 100, s) + Util::logGamma(45, 100, s);
  };
  double peak = -1e300;
  for (int i = 0; i <= n; ++i) {
    grid[i] = lo + (hi - lo) * i / n;
    peak = std::max(peak, logDensity(grid[i]));
  }
  for (int i = 1; i <= n; ++i) {
    cdf[i] = cdf[i - 1] + 0.5 * (std::exp(logDensity(grid[i - 1]) - peak) + std::exp(logDensity(grid[i]) - peak));
  }
  for (double& v : cdf) v /= cdf[n];
  auto F = [&](double s) {
    if (s <= lo) return 0.0;
    if (s >= hi) return 1.0;
    const double x = (s - lo) / (hi - lo) * n;
    const int i = static_cast<int>(x);
    return cdf[i] + (cdf[std::min(i + 1, n)] - cdf[i]) * (x - i);
  };
  const KsResult ks = ksOneSample(scales, F);
  std::printf("background scale given the rates, %s %g (%d samples, mean %.4f):\n", label(tuned),
              c.level().width(kTuneRhoBackgScale), samples, mean(scales));
  report("scale (KS against its density)", ks.d, ks.p);
  EXPECT_GT(ks.p, kThreshold);
  }
}

// Two loci with different markers, for the conditional checks of the moves that rescore every
// locus.
const char* kTwoLoci = "2 h\n3 5 ACGTA ACGTT TCGTA 0 1000 2500 4000 5000\n3 4 ACGT ACGA TCGT 0 2000 5000 8000\n";

// The state's parameters as `edit` sets them, then genealogies grown by 3000 steps of the genealogy
// and breakpoint moves at beta 0 under them: the checks then hold those genealogies fixed.
template <class Edit>
void growGenealogies(Chain& c, Edit&& edit) {
  ChainState::Parameters p = c.state().parameters();
  edit(p);
  c.state().setParameters(p);
  for (int t = 0; t < 3000; ++t) {
    c.run(c.moves().genealogy);
    c.run(c.moves().breakpoint);
  }
}

// The genealogy prior of copies of the state's graphs under the background rows `backg`, the
// state's hotspots and conversion ratio f1, from scratch: the chain's density up to rounding.
double genealogyLogPrior(std::vector<Graph>& graphs, const DataSet& data, const ChainState& state,
                         const std::vector<std::vector<double>>& backg, double f1) {
  double sum = 0;
  for (int i = 0; i < data.nloci; ++i) {
    std::vector<double> rho(data.nmarkers[i] - 1), gamma(data.nmarkers[i] - 1);
    updateRho(rho.data(), backg[i].data(), state.hotspots(), data.positions[i].data(), data.nmarkers[i]);
    // The conversion rows themselves with a factor of 1.
    for (std::size_t j = 0; j < rho.size(); ++j) gamma[j] = f1 * rho[j];
    const LocusRates rates{gamma.data(), rho.data(), data.lengths[i], state.priors().meanTract};
    graphs[i].setnewprob(rates);
    sum += graphs[i].getlogprior(rates);
  }
  return sum;
}

// With the genealogies held fixed, the move that scales every background rate and their scale
// by one factor c stays on the curve through the starting values (c r, c s), and a free f1 on
// (c r, c s, f1 / c). Along it the target is the joint density there times c to the power of the
// values multiplied less those divided, less one, per unit of c (the orbit of the scaling, whose
// invariant measure is dc / c): the exponential prior of the scale, the gamma densities of the
// rates given it, f1's prior and the genealogy prior of every locus under the rates they make.
// Genealogies with recombinations make that density depend on c; two loci check that every locus
// is scaled and rescored.
TEST(Validation, BackgroundLevelMoveRecoversItsConditionalPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  const DataSet data = dataFromText(kTwoLoci);
  for (const bool f1Free : {false, true}) {
  SCOPED_TRACE(f1Free ? "f1 free" : "f1 fixed");
  ChainSettings settings;
  settings.backgroundLevel = true;
  settings.deltaRhoBackgLevel = 0.5;
  if (!f1Free) settings.priors.f1Fixed = 1.0;
  Chain c(0.0, data, settings, f1Free ? 63 : 61, f1Free ? 64 : 62);
  ChainState& state = c.state();
  growGenealogies(c, [](ChainState::Parameters& p) {
    p.rhoBackg = {{2000, 3000, 1500, 2500}, {2000, 1500, 2200}};
    p.rhoBackgScale = 20;
  });
  ASSERT_EQ(c.checkState(), "");
  const int events = state.graph(0).nrec + state.graph(1).nrec;
  ASSERT_GE(events, 2);
  const std::vector<std::vector<double>> rows0 = state.rhoBackg();
  const double s0 = state.rhoBackgScale(), f10 = state.f1();
  const Priors& priors = state.priors();
  // The scale and the rates are multiplied, a free f1 divided.
  const int power = static_cast<int>(rows0[0].size() + rows0[1].size()) + (f1Free ? -1 : 0);

  std::vector<Graph> graphs;
  graphs.reserve(data.nloci);
  for (int i = 0; i < data.nloci; ++i) graphs.emplace_back(state.graph(i));
  // The log density of the scale s = c s0 along the curve, per unit of s.
  auto logDensity = [&](double s) {
    const double factor = s / s0;
    const double f1 = f1Free ? f10 / factor : f10;
    if (f1 > priors.f1Max) return -1e300;
    double sum = std::log(priors.rhoBackgScaleRate) - priors.rhoBackgScaleRate * s + power * std::log(factor);
    std::vector<std::vector<double>> backg = rows0;
    for (std::vector<double>& row : backg) {
      for (double& r : row) {
        r *= factor;
        sum += Util::logGamma(r, priors.rhoBackgShape, s);
      }
    }
    return sum + genealogyLogPrior(graphs, data, state, backg, f1);
  };
  // On a grid even in log s, wide enough to hold all of the density.
  const double lo = std::log(s0) - 8, hi = std::log(s0) + 8;
  const int n = 40000;
  std::vector<double> grid(n + 1), logd(n + 1), cdf(n + 1, 0.0);
  double peak = -1e300;
  for (int i = 0; i <= n; ++i) {
    grid[i] = std::exp(lo + (hi - lo) * i / n);
    logd[i] = logDensity(grid[i]);
    peak = std::max(peak, logd[i]);
  }
  double targetMean = 0;
  for (int i = 1; i <= n; ++i) {
    const double a = std::exp(logd[i - 1] - peak), b = std::exp(logd[i] - peak);
    const double mass = 0.5 * (a + b) * (grid[i] - grid[i - 1]);
    cdf[i] = cdf[i - 1] + mass;
    targetMean += mass * 0.5 * (grid[i - 1] + grid[i]);
  }
  targetMean /= cdf[n];
  ASSERT_LT(std::exp(logd[0] - peak), 1e-12) << "the grid must hold all of the density";
  ASSERT_LT(std::exp(logd[n] - peak), 1e-12) << "the grid must hold all of the density";
  for (double& v : cdf) v /= cdf[n];
  auto F = [&](double s) {
    if (s <= grid[0]) return 0.0;
    if (s >= grid[n]) return 1.0;
    const double x = (std::log(s) - lo) / (hi - lo) * n;
    const int i = std::min(static_cast<int>(x), n - 1);
    const double frac = (s - grid[i]) / (grid[i + 1] - grid[i]);
    return cdf[i] + (cdf[i + 1] - cdf[i]) * frac;
  };

  const int samples = fullValidation() ? 20000 : 2000;
  for (bool tuned : {false, true}) {
    SCOPED_TRACE(label(tuned));
    auto step = [&c] { c.run(c.moves().rates, &RateMoves::changeRhoBackgLevel); };
    if (tuned) tuneFirst(c, step, 20000);
    std::vector<double> scales;
    for (int k = 0; k < samples; ++k) {
      for (int t = 0; t < 20; ++t) step();
      scales.push_back(state.rhoBackgScale());
    }
    EXPECT_EQ(c.checkState(), "");
    // Every rate keeps its ratio to the scale, and a free f1 keeps the conversion rates.
    const double factor = state.rhoBackgScale() / s0;
    for (int i = 0; i < data.nloci; ++i) {
      for (std::size_t j = 0; j < rows0[i].size(); ++j) {
        EXPECT_NEAR(state.rhoBackg()[i][j], rows0[i][j] * factor, 1e-9 * rows0[i][j] * factor) << i << " " << j;
      }
    }
    EXPECT_NEAR(state.f1(), f1Free ? f10 / factor : f10, 1e-9 * f10 / factor);
    const KsResult ks = ksOneSample(scales, F);
    std::printf("background level given two genealogies with %d recombinations, %s, %s %g (%d samples, mean "
                "scale %.4f vs %.4f):\n",
                events, f1Free ? "f1 free" : "f1 fixed", label(tuned), c.level().width(kTuneRhoBackgLevel), samples,
                mean(scales), targetMean);
    report("scale (KS against its density)", ks.d, ks.p);
    EXPECT_GT(ks.p, kThreshold);
  }
  }
}

// With the genealogies held fixed, f1's density is its prior (uniform on [0, 1000], or exponential
// with mean 3 under -f1Mean) times the genealogy prior of every locus under the conversion rates
// that f1 makes. Graphs with many
// conversions make that density narrow enough for the move's short steps to cross it quickly; two
// loci with different markers check that the move rescores every locus.
TEST(Validation, ConversionRatioMoveRecoversItsConditionalPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  const DataSet data = dataFromText(kTwoLoci);
  for (const double f1Mean : {0.0, 3.0}) {
  SCOPED_TRACE(f1Mean > 0 ? "exponential prior" : "uniform prior");
  ChainSettings settings;
  settings.priors.f1Mean = f1Mean;
  Chain c(0.0, data, settings, f1Mean > 0 ? 55 : 53, f1Mean > 0 ? 56 : 54);
  ChainState& state = c.state();
  growGenealogies(c, [](ChainState::Parameters& p) {
    p.rhoBackg = {{2000, 3000, 1500, 2500}, {2000, 1500, 2200}};
    p.f1 = 5;
  });
  ASSERT_EQ(c.checkState(), "");
  const int conversions = state.graph(0).nconv + state.graph(1).nconv;
  ASSERT_GE(state.graph(0).nconv, 1);
  ASSERT_GE(state.graph(1).nconv, 1);

  // The log density on a grid, from copies of the graphs scored under each f1.
  const double hi = 60;
  const int n = 60000;
  std::vector<Graph> graphs;
  graphs.reserve(data.nloci);
  for (int i = 0; i < data.nloci; ++i) graphs.emplace_back(state.graph(i));
  auto logDensity = [&](double f1) {
    const double sum = genealogyLogPrior(graphs, data, state, state.rhoBackg(), f1);
    return f1Mean > 0 ? sum - f1 / f1Mean : sum;
  };
  std::vector<double> logd(n + 1), cdf(n + 1, 0.0);
  double peak = -1e300;
  for (int i = 1; i <= n; ++i) {
    logd[i] = logDensity(hi * i / n);
    peak = std::max(peak, logd[i]);
  }
  logd[0] = -1e300;  // every conversion contributes a factor f1
  double targetMean = 0;
  for (int i = 1; i <= n; ++i) {
    const double a = std::exp(logd[i - 1] - peak), b = std::exp(logd[i] - peak);
    cdf[i] = cdf[i - 1] + 0.5 * (a + b);
    targetMean += 0.5 * (a + b) * hi * (i - 0.5) / n;
  }
  targetMean /= cdf[n];
  ASSERT_LT(std::exp(logd[n] - peak), 1e-12) << "the grid must hold all of the density";
  for (double& v : cdf) v /= cdf[n];
  auto F = [&](double f1) {
    if (f1 >= hi) return 1.0;
    const double x = f1 / hi * n;
    const int i = static_cast<int>(x);
    return cdf[i] + (cdf[std::min(i + 1, n)] - cdf[i]) * (x - i);
  };

  const int samples = fullValidation() ? 20000 : 2000;
  for (bool tuned : {false, true}) {
    SCOPED_TRACE(label(tuned));
    auto step = [&c] { c.run(c.moves().rates, &RateMoves::changef1); };
    if (tuned) tuneFirst(c, step, 20000);
    std::vector<double> f1s;
    for (int s = 0; s < samples; ++s) {
      for (int t = 0; t < 200; ++t) step();
      f1s.push_back(state.f1());
    }
    EXPECT_EQ(c.checkState(), "");
    const KsResult ks = ksOneSample(f1s, F);
    std::printf("f1 given two genealogies with %d conversions, prior mean %g, %s %g (%d samples, mean %.4f vs "
                "%.4f):\n",
                conversions, f1Mean, label(tuned), c.level().width(kTuneF1), samples, mean(f1s), targetMean);
    report("f1 (KS against its density)", ks.d, ks.p);
    EXPECT_GT(ks.p, kThreshold);
  }
  }
}

// At beta = 0 the theta move samples its gamma prior, shape 0.25 and scale 2.
TEST(Validation, ThetaMoveRecoversItsGammaPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  for (bool tuned : {false, true}) {
  SCOPED_TRACE(label(tuned));
  ChainSettings settings;
  settings.deltaTheta = 1;  // a wider window mixes faster over the long tail; the target is the same
  FrozenChain f(kWideLocus, tuned ? 48 : 47, settings);
  Chain& c = *f.chain;
  auto step = [&] { c.run(f.moves().theta); };
  if (tuned) tuneFirst(c, step, 20000);
  // Most of the prior's mass lies in a spike near 0, which a window proposal enters and leaves
  // slowly, the more slowly the wider the window (the tuned one is wider): the samples are thinned
  // hard.
  const int samples = fullValidation() ? 20000 : 2000;
  std::vector<double> thetas;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < (tuned ? 10000 : 2000); ++t) step();
    thetas.push_back(f.state().theta());
  }
  const KsResult ks = ksOneSample(thetas, [](double x) { return gsl_cdf_gamma_P(x, 0.25, 2); });
  std::printf("theta at beta = 0, %s %g (%d samples, mean %.4f vs 0.5):\n", label(tuned),
              c.level().width(kTuneTheta), samples, mean(thetas));
  report("theta (KS against gamma(0.25, 2))", ks.d, ks.p);
  EXPECT_GT(ks.p, kThreshold);
  }
}

// At beta = 0 -autotune's theta move samples the same prior: the log-scale proposal alone, at its
// starting and at a tuned width, and mixed half and half with the window. The log scale enters
// and leaves the prior's spike at 0 easily, so far lighter thinning suffices than for the window.
TEST(Validation, ThetaLogScaleMoveRecoversItsGammaPrior) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  struct Case {
    const char* name;
    bool alone, tuned;
    std::uint64_t seed;
  };
  for (const Case& k : {Case{"log scale alone", true, false, 61}, Case{"log scale alone", true, true, 62},
                        Case{"log scale and window", false, true, 63}}) {
    SCOPED_TRACE(std::string(k.name) + ", " + label(k.tuned));
    ChainSettings settings;
    settings.thetaLogScale = true;
    FrozenChain f(kWideLocus, k.seed, settings);
    Chain& c = *f.chain;
    auto step = [&] {
      if (k.alone) {
        c.run(f.moves().theta, &ThetaMove::changeThetaLog);
      } else {
        c.run(f.moves().theta);
      }
    };
    if (k.tuned) tuneFirst(c, step, 20000);
    const int samples = fullValidation() ? 20000 : 2000;
    std::vector<double> thetas;
    for (int s = 0; s < samples; ++s) {
      for (int t = 0; t < 50; ++t) step();
      thetas.push_back(f.state().theta());
    }
    EXPECT_EQ(c.checkState(), "");
    const KsResult ks = ksOneSample(thetas, [](double x) { return gsl_cdf_gamma_P(x, 0.25, 2); });
    std::printf("theta at beta = 0, %s, %s %g (%d samples, mean %.4f vs 0.5):\n", k.name, label(k.tuned),
                c.level().width(kTuneThetaLog), samples, mean(thetas));
    report("theta (KS against gamma(0.25, 2))", ks.d, ks.p);
    EXPECT_GT(ks.p, kThreshold);
    EXPECT_GT(f.tally(kSlotThetaLog).accepted, 0);
    EXPECT_EQ(f.tally(kSlotTheta).tried > 0, !k.alone);
  }
}

}  // namespace
