// Marker and tract-length tables, the rate totals of a lineage, and the Util densities.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>

#include <cmath>
#include <tuple>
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

// The pattern cache answers look-ups one by one and in a refresh's batch with the very bits of a
// computation from scratch: under new rows, for repeated and too short spans, and when the batch
// holds more new patterns than the cache can keep.
TEST(Tables, PatternCacheGivesTheBitsOfAComputationFromScratch) {
  std::vector<double> positions;
  for (int i = 0; i < 30; ++i) positions.push_back(100.0 * i + (i * 37) % 90);
  Locus l = makeLocus(2, positions, 5);
  const MarkerTable* mt = MarkerTable::obtain(30, l.scaled.data(), l.lengthBp);
  TractTable::prepare(125, static_cast<long>(l.lengthBp) + ni(50 * 125.0) + 1);
  RateTotalsCache cache(mt, 125);
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 7);
  std::vector<std::vector<int>> materials;
  std::vector<std::vector<std::uint64_t>> masks;
  for (int k = 0; k < 9500; ++k) {
    std::vector<int> m(30, kNotAncestral);
    for (int i = 0; i < 30; ++i) {
      if (gsl_rng_uniform(rng) < 0.6) m[i] = 'A';
    }
    if (k % 500 == 0) m.assign(30, kNotAncestral), m[k % 30] = 'C';  // a single marker: 0
    materials.push_back(m);
    masks.emplace_back();
    ancestryMask(m, masks.back());
  }
  auto fresh = [&](const std::vector<double>& gamma, std::size_t k) {
    int s, e;
    materialSpan(materials[k], s, e);
    return std::make_tuple(ancs_tot(*mt, gamma.data(), materials[k].data(), 125, s, e), s, e);
  };
  for (std::size_t k = 0; k < materials.size(); ++k) {
    const auto [want, s, e] = fresh(l.gamma, k);
    ASSERT_EQ(cache.ancsTot(l.gamma.data(), materials[k].data(), masks[k].data(), s, e), want) << k;
  }
  std::vector<double> gamma2 = l.gamma;
  for (double& g : gamma2) g *= 1 + gsl_rng_uniform(rng);
  // Every material twice, the second round in reverse, after enough new ones to fill the cache.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < materials.size(); ++k) order.push_back(k);
  for (std::size_t k = materials.size(); k-- > 0;) order.push_back(k);
  cache.newRows(gamma2.data(), l.rho.data());
  cache.clearRequests();
  for (std::size_t k : order) {
    const auto [want, s, e] = fresh(gamma2, k);
    (void)want;
    cache.request(materials[k].data(), masks[k].data(), s, e);
  }
  cache.runRequests(gamma2.data());
  for (std::size_t r = 0; r < order.size(); ++r) {
    ASSERT_EQ(cache.requested(r), std::get<0>(fresh(gamma2, order[r]))) << r;
  }
  cache.endRows();
  // Values kept under rows are reused under the same rows alone: after a refresh under gamma2,
  // a scope under the first rows must sum again, and the next under them may take its values.
  for (const std::vector<double>* rows : {&l.gamma, &l.gamma, &gamma2}) {
    cache.useRows(rows->data(), l.rho.data());
    for (std::size_t k = 0; k < materials.size(); k += 7) {
      const auto [want, s, e] = fresh(*rows, k);
      ASSERT_EQ(cache.ancsTot(rows->data(), materials[k].data(), masks[k].data(), s, e), want) << k;
    }
    cache.endRows();
  }
  gsl_rng_free(rng);
}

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
