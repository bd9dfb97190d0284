// Marker and tract-length tables, the rate totals of a lineage, and the Util densities.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graph/node.h"
#include "graph/rate_totals.h"
#include "graph/tables.h"
#include "graph/util.h"
#include "graph_fixtures.h"

namespace {

TEST(Tables, NearestInteger) {
  const std::vector<std::pair<double, int>> cases = {
      {2.5, 3}, {-2.5, -3}, {2.25, 2}, {-2.75, -3}, {0.49999, 0}, {-0.4, 0}, {7, 7}, {-7, -7}};
  for (auto [x, expected] : cases) EXPECT_EQ(ni(x), expected) << x;
}

// Brute force: every start position s (from the rate table) times the probability that a
// geometric tract from s converts some but not all ancestral markers of the material.
double bruteAncs(const MarkerTable& mt, const std::vector<double>& gamma, const std::vector<int>& material,
                 double m, int start, int end) {
  const double q = 1 - 1 / m;
  const long n = ni(50 * m);
  const auto& pos = mt.pos;
  double total = 0;
  for (long s = -n; s < pos[end - 1]; ++s) {
    double rate = gamma[0];
    for (int j = 0; j + 1 < mt.snpcount; ++j) {
      if (s >= pos[j] && s < pos[j + 1]) rate = gamma[j];
    }
    // The first ancestral marker right of s, and whether an ancestral marker lies at or left of s.
    int first = -1;
    bool left = false;
    for (int i = start; i < end; ++i) {
      if (material[i] == 999) continue;
      if (pos[i] <= s) left = true;
      else if (first < 0) first = i;
    }
    if (first < 0) continue;
    const double reach = std::pow(q, static_cast<double>(pos[first] - s - 1));  // P(L >= pos - s)
    double split = reach;
    if (!left) split -= std::pow(q, static_cast<double>(pos[end - 1] - s - 1));
    total += rate * split;
  }
  return 1e-6 * total;
}

TEST(Tables, ConversionOpportunityMatchesBruteForce) {
  struct Case {
    std::vector<double> positions;
    std::vector<int> material;  // 0 marks a non-ancestral marker
    double mean;
  };
  const std::vector<Case> cases = {
      {{0, 100, 250, 900, 1000}, {1, 1, 1, 1, 1}, 125},
      {{0, 100, 250, 900, 1000}, {0, 1, 0, 1, 0}, 125},
      {{0, 100, 250, 900, 1000}, {0, 0, 1, 1, 1}, 125},
      {{0, 40, 41, 300, 310, 2000}, {1, 0, 0, 0, 0, 1}, 125},
      {{0, 40, 41, 300, 310, 2000}, {0, 0, 1, 0, 1, 0}, 30},
      {{0, 5000, 5001, 5002, 12000}, {0, 1, 0, 1, 1}, 125},
      // Two neighbouring markers far from the first: a small part of sums over the whole locus.
      {{0, 100, 3000, 6000, 9000, 11950, 12000}, {0, 0, 0, 0, 0, 1, 1}, 125},
      {{0, 100, 3000, 6000, 9000, 11950, 12000}, {0, 1, 1, 0, 0, 1, 1}, 30},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    Locus l = makeLocus(2, cases[c].positions, 10 + c);
    const MarkerTable* mt = MarkerTable::obtain(static_cast<int>(l.scaled.size()), l.scaled.data(), l.lengthBp);
    TractTable::prepare(cases[c].mean, static_cast<long>(l.lengthBp) + ni(50 * cases[c].mean) + 1);
    std::vector<int> mat;
    for (int x : cases[c].material) mat.push_back(x ? 'A' : 999);
    int s, e;
    materialSpan(mat, s, e);
    const double fast = ancs_tot(*mt, l.gamma.data(), mat.data(), cases[c].mean, s, e);
    const double brute = bruteAncs(*mt, l.gamma, mat, cases[c].mean, s, e);
    EXPECT_NEAR(fast, brute, 1e-10 * brute) << "case " << c;
    EXPECT_GT(fast, 0);
  }
}

TEST(Tables, RateTotalsOfShortSpansAreZeroAndRhoTotSumsGaps) {
  Locus l = makeLocus(2, {0, 100, 250, 900, 1000}, 3);
  const MarkerTable* mt = MarkerTable::obtain(5, l.scaled.data(), l.lengthBp);
  TractTable::prepare(125, 2000);
  const std::vector<int> one = {999, 999, 'A', 999, 999};
  EXPECT_EQ(ancs_tot(*mt, l.gamma.data(), one.data(), 125, 2, 3), 0);
  EXPECT_EQ(rho_tot(*mt, l.rho.data(), 2, 3), 0);
  EXPECT_EQ(rho_tot(*mt, l.rho.data(), 3, 3), 0);
  const double expected = 1e-6 * (150 * l.rho[1] + 650 * l.rho[2] + 100 * l.rho[3]);
  EXPECT_NEAR(rho_tot(*mt, l.rho.data(), 1, 5), expected, 1e-15);
  EXPECT_EQ(mt->pos, (std::vector<int>{0, 100, 250, 900, 1000}));
  // The same markers give the same shared table.
  EXPECT_EQ(MarkerTable::obtain(5, l.scaled.data(), l.lengthBp), mt);
}

// The cache gives the very bits of a computation from scratch, for materials whose runs of
// ancestral markers start, end and cross the mask's words anywhere: under the rows of a scope,
// again under the same rows, under other rows, and outside any scope; on a locus whose parts it
// keeps and on one too long for that.
class RateTotalsCacheTest : public ::testing::TestWithParam<int> {};

TEST_P(RateTotalsCacheTest, GivesTheBitsOfAComputationFromScratch) {
  const int kMarkers = GetParam();
  std::vector<double> positions;
  for (int i = 0; i < kMarkers; ++i) positions.push_back(100.0 * i + (i * 37) % 90);
  Locus l = makeLocus(2, positions, 5);
  const MarkerTable* mt = MarkerTable::obtain(kMarkers, l.scaled.data(), l.lengthBp);
  TractTable::prepare(125, static_cast<long>(l.lengthBp) + ni(50 * 125.0) + 1);
  RateTotalsCache cache(mt, 125);
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 7);
  std::vector<std::vector<int>> materials;
  for (int k = 0; k < (kMarkers > 1024 ? 300 : 3000); ++k) {
    // Runs of random lengths, ancestral or not, from a random first marker.
    std::vector<int> m(kMarkers, kNotAncestral);
    int i = static_cast<int>(gsl_rng_uniform_int(rng, kMarkers));
    bool ancestral = true;
    while (i < kMarkers) {
      const int run = 1 + static_cast<int>(gsl_rng_uniform_int(rng, k % 3 == 0 ? 80 : 6));
      for (int j = i; j < std::min(i + run, kMarkers); ++j) m[j] = ancestral ? 'A' : kNotAncestral;
      i += run;
      ancestral = !ancestral;
    }
    if (k % 500 == 0) m.assign(kMarkers, kNotAncestral), m[k % kMarkers] = 'C';  // a single marker: 0
    materials.push_back(m);
  }
  std::vector<double> gamma2 = l.gamma, rho2 = l.rho;
  for (double& g : gamma2) g *= 1 + gsl_rng_uniform(rng);
  for (double& r : rho2) r *= 1 + gsl_rng_uniform(rng);
  auto check = [&](const std::vector<double>& gamma, const std::vector<double>& rho, const char* when) {
    for (std::size_t k = 0; k < materials.size(); ++k) {
      int s, e;
      materialSpan(materials[k], s, e);
      std::vector<std::uint64_t> mask;
      ancestryMask(materials[k], mask);
      ASSERT_EQ(cache.ancsTot(gamma.data(), mask.data(), s, e),
                ancs_tot(*mt, gamma.data(), materials[k].data(), 125, s, e))
          << when << ", material " << k;
      ASSERT_EQ(cache.rhoTot(rho.data(), s, e), rho_tot(*mt, rho.data(), s, e)) << when << ", material " << k;
    }
  };
  check(l.gamma, l.rho, "no scope");
  cache.newRows(l.gamma.data(), l.rho.data());
  check(l.gamma, l.rho, "first rows");
  check(l.gamma, l.rho, "first rows again");
  cache.endRows();
  // Parts kept under rows are reused under the same rows alone.
  cache.useRows(gamma2.data(), rho2.data());
  check(gamma2, rho2, "other rows");
  cache.endRows();
  cache.useRows(gamma2.data(), l.rho.data());
  check(gamma2, l.rho, "other conversion rows only");
  cache.endRows();
  check(l.gamma, l.rho, "no scope after rows");
  gsl_rng_free(rng);
}

INSTANTIATE_TEST_SUITE_P(Tables, RateTotalsCacheTest, ::testing::Values(150, 1100));

TEST(Tables, TractTableLookupsAndClosedFormsAgree) {
  TractTable::prepare(125, 3000);
  const TractTable& t = TractTable::forMean(125);
  EXPECT_EQ(&TractTable::forMean(125 + 5e-7), &t);  // a mean within 1e-6 finds the slot
  const TractTable small(125, 100);
  for (long d : {0L, 1L, 99L, 100L, 150L, 2999L}) {
    EXPECT_NEAR(small.tail(d), t.tail(d), 1e-13) << d;
    EXPECT_NEAR(small.cum(d), t.cum(d), 1e-10) << d;
  }
  EXPECT_EQ(t.tail(-1), 1);
  EXPECT_EQ(t.cum(-1), 0);
  EXPECT_NEAR(t.cum(0), 1, 0);
  EXPECT_NEAR(t.cum(1), 1 + t.q, 1e-15);
  // The bounds that let tract draws refuse a start without the full table: over the distances
  // where tails fall strictly (the whole table for an ordinary mean), each is at least the tail.
  // A table of its own: the shared one may have grown, in this process, to distances at which the
  // tails no longer fall.
  const TractTable own(125, 3000);
  EXPECT_EQ(own.strictUpTo(), own.entries());
  for (long d = 0; d < own.strictUpTo(); ++d) {
    ASSERT_GE(own.tailBound(d), own.tail(d)) << d;
    if (d > 0) {
      ASSERT_LT(own.tail(d), own.tail(d - 1)) << d;
    }
  }
  EXPECT_DEATH(TractTable::forMean(77.7), "no slot for this mean");
}

TEST(Util, LogDensities) {
  EXPECT_NEAR(Util::logGamma(3, 1, 2), -std::log(2.0) - 1.5, 1e-14);
  // Whole-number shapes give the exact gamma density.
  EXPECT_NEAR(Util::logGamma(150, 100, 1.3), std::log(gsl_ran_gamma_pdf(150, 100, 1.3)), 1e-9);
  // A fractional shape keeps log((n)!) with n = shape - 1 truncated; for 0.25 that is 0.
  EXPECT_NEAR(Util::logGamma(0.5, 0.25, 2), -0.75 * std::log(0.5) - 0.25 * std::log(2.0) - 0.25, 1e-14);
  // 2.5066 stands for sqrt(2 pi).
  EXPECT_NEAR(Util::logNormal(8000, 9, 1), std::log(gsl_ran_lognormal_pdf(8000, 9, 1)), 1e-4);
  const double z = std::log(8000.0) - 9;
  EXPECT_DOUBLE_EQ(Util::logNormal(8000, 9, 1), -z * z / 2 - std::log(8000 * 2.5066));
}

}  // namespace
