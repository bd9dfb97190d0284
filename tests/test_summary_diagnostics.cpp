// Posterior summaries and convergence diagnostics of tessal-summary against known answers:
// quantiles of type 7 worked by hand, the ESS of independent and of AR(1) draws, and R-hat of
// runs from one distribution and from shifted or differently spread ones.
//
// The statistical checks average an estimate over replicate data sets drawn with a fixed seed
// and accept it within 4 standard errors of the exact value, the standard error being the
// spread of the replicates over the root of their number.
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "graph/rng.h"
#include "summary/diagnostics.h"

namespace {

using summary::Chains;

// An AR(1) series x[t] = phi x[t-1] + e[t], e ~ N(0, 1), started from its stationary law.
std::vector<double> ar1(gsl_rng* rng, std::size_t n, double phi) {
  std::vector<double> x(n);
  x[0] = gsl_ran_gaussian(rng, 1 / std::sqrt(1 - phi * phi));
  for (std::size_t t = 1; t < n; ++t) x[t] = phi * x[t - 1] + gsl_ran_gaussian(rng, 1);
  return x;
}

struct Estimate {
  double mean;
  double se;
};

// The mean of `statistic` over `replicates` sets of `chains` AR(1) runs of `draws` each, and its
// standard error.
Estimate replicate(std::uint64_t seed, int replicates, int chains, std::size_t draws, double phi,
                   const std::function<double(const Chains&)>& statistic) {
  RngPtr rng = makeRng(seed);
  double sum = 0, sumSq = 0;
  for (int r = 0; r < replicates; ++r) {
    Chains c;
    for (int k = 0; k < chains; ++k) c.push_back(ar1(rng.get(), draws, phi));
    const double v = statistic(c);
    sum += v;
    sumSq += v * v;
  }
  const double mean = sum / replicates;
  const double sd = std::sqrt((sumSq - replicates * mean * mean) / (replicates - 1));
  return {mean, sd / std::sqrt(static_cast<double>(replicates))};
}

TEST(SummaryQuantile, TypeSevenInterpolatesBetweenOrderStatistics) {
  // h = (n - 1) p; the quantile is x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]).
  struct Case {
    std::vector<double> values;
    double p;
    double expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.025, 1.225},  // h = 0.225
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.5, 5.5},      // h = 4.5
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.975, 9.775},  // h = 8.775
      {{9, 4, 7, 2, 5, 4}, 0.3, 4},                     // sorted 2 4 4 5 7 9, h = 1.5 between the two 4s
      {{9, 4, 7, 2, 5, 4}, 0.9, 8},                     // h = 4.5 between 7 and 9
      {{3, 1, 2}, 0, 1},
      {{3, 1, 2}, 1, 3},
      {{7}, 0.025, 7},
  };
  for (const Case& c : cases) EXPECT_NEAR(summary::quantile(c.values, c.p), c.expected, 1e-12) << c.p;
  EXPECT_TRUE(std::isnan(summary::quantile({}, 0.5)));

  const summary::PosteriorSummary s = summary::summarise({4, 1, 3, 2});
  EXPECT_DOUBLE_EQ(s.mean, 2.5);
  EXPECT_DOUBLE_EQ(s.median, 2.5);
  EXPECT_DOUBLE_EQ(s.lo95, 1.075);  // h = 0.075
  EXPECT_DOUBLE_EQ(s.hi95, 3.925);  // h = 2.925
}

TEST(SummaryDiagnostics, RankNormalisationGivesTiesTheirAverageRank) {
  const Chains z = summary::rankNormalise({{1, 2}, {2, 3}});
  // Ranks 1, 2.5, 2.5, 4 of S = 4 draws; scores Phi^-1((r - 3/8) / (S + 1/4)).
  auto score = [](double r) { return gsl_cdf_ugaussian_Pinv((r - 0.375) / 4.25); };
  EXPECT_DOUBLE_EQ(z[0][0], score(1));
  EXPECT_DOUBLE_EQ(z[0][1], score(2.5));
  EXPECT_DOUBLE_EQ(z[1][0], score(2.5));
  EXPECT_DOUBLE_EQ(z[1][1], score(4));
  const Chains halves = summary::splitChains({{1, 2, 3, 4, 5}, {6, 7, 8, 9}});
  EXPECT_EQ(halves, (Chains{{1, 2}, {4, 5}, {6, 7}, {8, 9}}));  // the middle draw of an odd run is left out
}

// Independent draws: the autocorrelation time is 1, so ESS is the number of draws.
TEST(SummaryDiagnostics, EssOfIndependentDrawsIsTheirNumber) {
  const Estimate e = replicate(11, 100, 4, 1000, 0, summary::bulkEss);
  EXPECT_NEAR(e.mean, 4000, 4 * e.se) << "se " << e.se;
  EXPECT_LT(e.se, 40);  // the band is narrow enough to tell 4000 from 3800
}

// AR(1) with coefficient phi: the autocorrelation time is (1 + phi) / (1 - phi), so ESS is
// N (1 - phi) / (1 + phi); 4 runs of 5000 draws at phi = 0.9 give 1052.6.
TEST(SummaryDiagnostics, EssOfAnAutoregressiveSeries) {
  const double phi = 0.9, n = 4 * 5000;
  const Estimate e = replicate(12, 100, 4, 5000, phi, summary::bulkEss);
  EXPECT_NEAR(e.mean, n * (1 - phi) / (1 + phi), 4 * e.se) << "se " << e.se;
  EXPECT_LT(e.se, 15);
}

// Bulk ESS depends on the draws only through their ranks; R-hat also folds the draws about their
// median, which keeps it unchanged under a change of unit and origin.
TEST(SummaryDiagnostics, DiagnosticsDoNotDependOnTheScale) {
  RngPtr rng = makeRng(13);
  const Chains x = {ar1(rng.get(), 400, 0.5), ar1(rng.get(), 400, 0.5)};
  Chains monotone = x, affine = x;
  for (auto& c : monotone) {
    for (double& v : c) v = std::exp(3 * v) + 7;
  }
  for (auto& c : affine) {
    for (double& v : c) v = 25 * v - 3;
  }
  EXPECT_DOUBLE_EQ(summary::bulkEss(x), summary::bulkEss(monotone));
  EXPECT_DOUBLE_EQ(summary::bulkEss(x), summary::bulkEss(affine));
  // Rounding can swap the ranks of two folded draws that are all but tied: a change below 1e-5.
  EXPECT_NEAR(summary::rankRhat(x), summary::rankRhat(affine), 1e-5);
  EXPECT_GT(std::fabs(summary::rankRhat(x) - 1), 1e-4);  // not a value that nothing moves
}

TEST(SummaryDiagnostics, RhatTellsReplicatesFromShiftedOrWiderRuns) {
  RngPtr rng = makeRng(14);
  auto normal = [&](std::size_t n, double mu, double sd) {
    std::vector<double> x(n);
    for (double& v : x) v = mu + gsl_ran_gaussian(rng.get(), sd);
    return x;
  };
  struct Case {
    const char* what;
    Chains chains;
    bool converged;
  };
  std::vector<double> drifting = normal(1000, 0, 1);
  const std::vector<double> later = normal(1000, 0.5, 1);
  drifting.insert(drifting.end(), later.begin(), later.end());
  const std::vector<Case> cases = {
      {"four runs of one law",
       {normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0, 1)},
       true},
      {"one run of one law, split into halves", {normal(2000, 0, 1)}, true},
      {"one run shifted by half a standard deviation",
       {normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0.5, 1)},
       false},
      {"a single run whose second half drifts", {drifting}, false},
      // Same location, three times the spread: only the folded draws show it.
      {"one run three times as wide",
       {normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0, 1), normal(2000, 0, 3)},
       false},
  };
  for (const Case& c : cases) {
    const double rhat = summary::rankRhat(c.chains);
    if (c.converged) {
      EXPECT_LT(rhat, 1.01) << c.what;
      EXPECT_GT(rhat, 0.99) << c.what;
    } else {
      EXPECT_GT(rhat, 1.02) << c.what;
    }
  }
}

TEST(SummaryDiagnostics, NothingToDiagnoseGivesNaN) {
  const Chains constant = {std::vector<double>(50, 2.0), std::vector<double>(50, 2.0)};
  EXPECT_TRUE(std::isnan(summary::bulkEss(constant)));
  EXPECT_TRUE(std::isnan(summary::rankRhat(constant)));
  const Chains shortRuns = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};  // 9 < 10 draws
  EXPECT_TRUE(std::isnan(summary::bulkEss(shortRuns)));
  EXPECT_TRUE(std::isnan(summary::rankRhat(shortRuns)));
  const Chains enough = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}};
  EXPECT_FALSE(std::isnan(summary::bulkEss(enough)));
  EXPECT_FALSE(std::isnan(summary::rankRhat(enough)));
}

}  // namespace
