// Placement of conversion tracts and breakpoints: the tract draw against a brute-force density,
// its normaliser, and the refresh of a recombination node after the material below it changed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "graph_fixtures.h"

namespace {

constexpr int X = kNotAncestral;

// Tract densities by brute force over starts and lengths: a tract from base s of length l
// converts s+1 .. s+l and is kept when it converts some but not all ancestral markers; starts
// run over the ni(50 m) bases left of the material and the bases of its span.
struct BruteForceTracts {
  BruteForceTracts(const MarkerTable& mt, const std::vector<int>& material, double m, long maxLength)
      : mean(m), longest(maxLength) {
    q = 1 - 1 / m;
    for (int i = 0; i < mt.snpcount; ++i) {
      if (material[i] != X) ancestral.push_back(mt.pos[i]);
    }
    firstStart = ancestral.front() - ni(50 * m);
    lastStart = ancestral.back() - 1;
    for (long s = firstStart; s <= lastStart; ++s) normaliser += splitProbability(s);
  }
  // The sum of P(L = l) over the lengths l that split, walking the lengths one by one.
  double splitProbability(long s) const {
    std::size_t next = 0;
    while (next < ancestral.size() && ancestral[next] <= s) ++next;
    const std::size_t before = next;
    double sum = 0;
    double pl = 1 / mean;  // P(L = l), l = 1, 2, ...
    for (long l = 1; l <= longest; ++l, pl *= q) {
      while (next < ancestral.size() && ancestral[next] <= s + l) ++next;
      const std::size_t inside = next - before;
      if (inside > 0 && inside < ancestral.size()) sum += pl;
    }
    return sum;
  }
  bool splits(long s, long l) const {
    int inside = 0;
    for (long p : ancestral) inside += p > s && p <= s + l;
    return inside > 0 && inside < static_cast<int>(ancestral.size());
  }
  double density(long s, long l) const {
    if (s < firstStart || s > lastStart || l < 1 || !splits(s, l)) return 0;
    return std::pow(q, static_cast<double>(l - 1)) / mean / normaliser;
  }
  double mean, q;
  long longest;
  std::vector<long> ancestral;
  long firstStart = 0, lastStart = 0;
  double normaliser = 0;
};

// The upper 1e-4 point of the chi-square distribution with `df` degrees of freedom
// (Wilson-Hilferty approximation).
double chiSquareCritical(int df) {
  const double z = 3.719;
  const double a = 2.0 / (9.0 * df);
  return df * std::pow(1 - a + z * std::sqrt(a), 3);
}

// Draws of a short-tract locus (mean 5, so every start and length can be enumerated) follow
// prob * tractprob / totancs, which is the brute-force density, and the split they make is the
// tract's inside. 40000 draws per material at a fixed seed; the goodness of fit is a chi-square
// over all (start, length) cells with at least 5 expected draws (the rest pooled), failing above
// the 1e-4 point.
TEST(Placement, TractDrawsFollowTheBruteForceDensity) {
  const double m = 5;
  TractTable::prepare(m, 400);
  const double scaledPos[] = {0, 7 / 30.0, 15 / 30.0, 16 / 30.0, 1};
  const MarkerTable* mt = MarkerTable::obtain(5, scaledPos, 30);
  ASSERT_EQ(mt->pos, (std::vector<int>{0, 7, 15, 16, 30}));
  const std::vector<std::vector<int>> materials = {
      {X, 'A', X, 'G', 'T'},     // starts left of the material fall inside the locus
      {'A', 'C', 'G', 'T', 'A'},  // every marker
      {'A', X, X, 'G', X},        // two ancestral markers with gaps between
  };
  for (const auto& material : materials) {
    int start, end;
    materialSpan(material, start, end);
    const BruteForceTracts bf(*mt, material, m, 400);
    RngPtr rng = makeRng(11), urng = makeRng(12);
    Node node(0, 0, 0.5, mt);
    node.splitSide = SplitSide::kFirstUpAnc1;
    const int draws = 40000;
    std::map<std::pair<long, long>, int> counts;
    int densityMismatches = 0, splitMismatches = 0;
    for (int k = 0; k < draws; ++k) {
      node.setconv(material.data(), 30, rng.get(), urng.get(), m, start, end);
      const long s = std::lround(node.bkpoint * 30);
      const long l = std::lround((node.bkpoint + node.tractlength) * 30) - s;
      ++counts[{s, l}];
      const double expected = bf.density(s, l);
      if (!(std::fabs(node.prob * node.tractprob / node.totancs - expected) <= 1e-9 * expected)) ++densityMismatches;
      node.convAncLocs(material.data());
      for (int i = 0; i < 5; ++i) {
        const bool inTract = material[i] != X && mt->pos[i] > s && mt->pos[i] <= s + l;
        if ((node.rightAncLocs[i] != X) != inTract) ++splitMismatches;
      }
    }
    EXPECT_NEAR(node.totancs, bf.normaliser, 1e-10 * bf.normaliser);
    EXPECT_EQ(densityMismatches, 0);
    EXPECT_EQ(splitMismatches, 0);

    double chi2 = 0, pooledExpected = 0;
    int pooledObserved = 0, cells = 0, seen = 0;
    for (long s = bf.firstStart; s <= bf.lastStart; ++s) {
      for (long l = 1; l <= bf.longest; ++l) {
        const double e = draws * bf.density(s, l);
        if (e == 0) continue;
        const auto it = counts.find({s, l});
        const int o = it == counts.end() ? 0 : it->second;
        seen += o;
        if (e >= 5) {
          chi2 += (o - e) * (o - e) / e;
          ++cells;
        } else {
          pooledExpected += e;
          pooledObserved += o;
        }
      }
    }
    EXPECT_EQ(seen, draws) << "a draw fell outside the splitting tracts";
    chi2 += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / pooledExpected;
    ++cells;
    EXPECT_GT(cells, 50);
    EXPECT_LT(chi2, chiSquareCritical(cells - 1)) << cells << " cells";
  }
}

// Breakpoints drawn anew by the shaped proposals against the density the Hastings factors score
// them with: each gap cut into quarters, on material spanning the whole locus and part of it,
// under rates that differ a hundredfold (the slow gap still gets the uniform share).
TEST(Placement, BreakpointDrawsFollowTheirDensity) {
  const double scaled[] = {0, 0.1, 0.45, 0.5, 1};
  MarkerTable mt;
  mt.scaled.assign(std::begin(scaled), std::end(scaled));
  const double rho[] = {300, 3, 900, 40};
  RngPtr rng = makeRng(21);
  for (const auto& [start, end] : {std::pair<int, int>{0, 5}, std::pair<int, int>{1, 4}}) {
    const int draws = 80000, quarters = 4 * (end - 1 - start);
    std::vector<int> counts(quarters, 0);
    double mass = 0;
    for (int g = start; g < end - 1; ++g) {
      const double mid = (scaled[g] + scaled[g + 1]) / 2;
      mass += std::exp(breakpointLogDensity(mt, rho, start, end, mid)) * (scaled[g + 1] - scaled[g]);
    }
    EXPECT_NEAR(mass, 1, 1e-12) << "material " << start << "-" << end;
    for (int k = 0; k < draws; ++k) {
      const double bk = drawBreakpointByRate(mt, rho, start, end, rng.get());
      ASSERT_TRUE(bk > scaled[start] && bk < scaled[end - 1]);
      int g = start;
      while (bk >= scaled[g + 1]) ++g;
      const int q = std::min(3, static_cast<int>(4 * (bk - scaled[g]) / (scaled[g + 1] - scaled[g])));
      ++counts[4 * (g - start) + q];
    }
    double chi2 = 0;
    for (int c = 0; c < quarters; ++c) {
      const int g = start + c / 4;
      const double width = (scaled[g + 1] - scaled[g]) / 4;
      const double e = draws * std::exp(breakpointLogDensity(mt, rho, start, end, scaled[g] + width / 2)) * width;
      chi2 += (counts[c] - e) * (counts[c] - e) / e;
    }
    EXPECT_LT(chi2, chiSquareCritical(quarters - 1)) << "material " << start << "-" << end;
  }
}

// The normaliser and the split probability of realistic tract lengths (mean 125) against sums over
// every start and every length.
TEST(Placement, NormaliserIsTheSumOfSplitProbabilitiesOverStarts) {
  const double m = 125;
  TractTable::prepare(m, 200 + ni(50 * m) + 1);
  const double scaledPos[] = {0, 0.2, 0.205, 0.45, 1};
  const MarkerTable* mt = MarkerTable::obtain(5, scaledPos, 200);
  ASSERT_EQ(mt->pos, (std::vector<int>{0, 40, 41, 90, 200}));
  const std::vector<std::vector<int>> materials = {
      {'A', 'C', 'G', 'T', 'A'}, {X, 'C', 'G', X, X}, {'A', X, X, X, 'A'}, {X, 'C', X, 'T', 'A'}};
  for (const auto& material : materials) {
    int start, end;
    materialSpan(material, start, end);
    const BruteForceTracts bf(*mt, material, m, 3000);
    EXPECT_NEAR(tractStartNormaliser(*mt, material.data(), m, start, end), bf.normaliser, 1e-9 * bf.normaliser);
    for (long s : {-300L, -1L, 0L, 39L, 40L, 89L, bf.lastStart}) {
      if (s < bf.firstStart) continue;
      const double split = bf.splitProbability(s);
      EXPECT_NEAR(tractSplitProbability(*mt, material.data(), m, start, end, s), split, 1e-9 * split) << s;
    }
  }
}

// A tract from the left of the material whose length draw sits above the rounded sum of all
// admissible length probabilities takes the longest admissible length, one that stops short of
// the last marker, so the split keeps both parts.
TEST(Placement, LeftTractNeverReachesTheLastMarker) {
  const double m = 125;
  TractTable::prepare(m, 5000 + ni(50 * m) + 1);
  const double scaledPos[] = {0, 0.2, 0.2002, 1};
  const MarkerTable* mt = MarkerTable::obtain(4, scaledPos, 5000);
  ASSERT_EQ(mt->pos, (std::vector<int>{0, 1000, 1001, 5000}));
  const std::vector<int> material = {X, 'A', 'C', X};
  const TractTable& t = TractTable::forMean(m);
  // Start 999: lengths 1 (base 1000 only) is the only split; its probability given the split is
  // 1 in exact arithmetic but rounds below the largest uniform.
  const double u3 = std::nextafter(1.0, 0.0);
  const double only = t.tail(0) / (m * (t.tail(0) - t.tail(1)));
  ASSERT_LT(only, u3);
  ScriptedRng urng({(6249 + 0.5) / 6251, 0.0, u3});
  RngPtr rng = makeRng(3);
  Node node(0, 0, 0.5, mt);
  node.setconv(material.data(), 5000, rng.get(), urng.get(), m, 1, 3);
  EXPECT_EQ(urng.remaining(), 0u);
  EXPECT_EQ(std::lround(node.bkpoint * 5000), 999);
  EXPECT_EQ(std::lround(node.tractlength * 5000), 1);
  EXPECT_DOUBLE_EQ(node.prob, 1 / m);
  EXPECT_GT(node.tractprob, 0);
  node.splitSide = SplitSide::kFirstUpAnc1;
  node.convAncLocs(material.data());
  EXPECT_EQ(node.rightAncLocs, (std::vector<int>{X, 'A', X, X}));
  EXPECT_EQ(node.leftAncLocs, (std::vector<int>{X, X, 'C', X}));
}

// Two tips, six markers at scaled 0, 0.2, ..., 1 (1000 bp apart):
//   r1 (0.1) crossing-over on tip0 at 0.5, side 3: anc1 carries markers 0-2, anc2 markers 3-5;
//   r2 (0.2) on r1's anc1 branch: a crossing-over at 0.3 (markers 0, 1 | 2) or a conversion of
//        bp 1501..2500 (marker 2 inside), side 3;
//   c1 (0.3) joins r2's anc1 and tip1, c2 (0.4) r2's anc2 and r1's anc2, the root (0.5) c1, c2.
struct StackedRecombinations {
  Locus locus = makeLocus(2, kSixMarkers, 21);
  RngPtr rng = makeRng(5), urng = makeRng(6);
  std::unique_ptr<Graph> graph;
  Node* r1;
  Node* r2;

  explicit StackedRecombinations(bool conversion) {
    GraphBuilder b(locus, rng.get(), urng.get());
    r1 = b.cross(0.1, b.tip(0), 0.5, SplitSide::kFirstUpAnc1);
    r2 = conversion ? b.conv(0.2, r1, 1500, 1000, SplitSide::kFirstUpAnc1)
                    : b.cross(0.2, r1, 0.3, SplitSide::kFirstUpAnc1);
    Node* c1 = b.coal(0.3, r2, b.tip(1));
    Node* c2 = b.coal(0.4, r2, r1);
    b.coal(0.5, c1, c2);
    graph = b.finish();
  }
  // Moves r1's breakpoint without any draw, so r2 receives other material.
  void moveLowerBreakpoint(double bkpoint) {
    r1->bkpoint = bkpoint;
    r1->updateancs();
    r1->setRateTotals(locus.rates());
  }
  double update(Node* n, bool forceNew = false, bool redrawSide = false) {
    return n->updateAncLocs(forceNew, redrawSide, graph->rng, graph->urng, locus.rates());
  }
  // Brings every node above r2 up to date, as a move's upward pass does.
  void updateAbove() {
    for (Node* n : graph->nodes) {
      if (n->getTime() > r2->getTime()) {
        n->mark = 1;
        ASSERT_EQ(update(n), 1);
      }
    }
  }
  std::string check() const { return locus.check(*graph); }
};

TEST(UpdateAncLocs, ReceivedSpanOfOneMarkerReturnsZeroAndChangesNothingWhateverTheMark) {
  for (bool conversion : {false, true}) {
    for (int mark : {1, -1}) {
      StackedRecombinations f(conversion);
      ASSERT_EQ(f.check(), "");
      f.moveLowerBreakpoint(0.1);  // r1's anc1 branch now carries marker 0 only
      const Node before(*f.r2);
      f.r2->mark = mark;
      EXPECT_EQ(f.update(f.r2), 0) << conversion << " " << mark;
      EXPECT_EQ(f.r2->bkpoint, before.bkpoint);
      EXPECT_EQ(f.r2->tractlength, before.tractlength);
      EXPECT_EQ(f.r2->leftAncLocs, before.leftAncLocs);
      EXPECT_EQ(f.r2->rightAncLocs, before.rightAncLocs);
      EXPECT_EQ(f.r2->totancsLeft, before.totancsLeft);
      EXPECT_EQ(f.r2->rhoRight, before.rhoRight);
    }
  }
}

// A crossing-over's breakpoint is redrawn uniformly on the new received span and the ratio is the
// new span over the old one (markers 0-2 span 0.4).
TEST(UpdateAncLocs, CrossingOverRedrawReturnsTheRatioOfSpans) {
  struct Case {
    double lowerBreakpoint;
    double ratio;
    double spanEnd;
  };
  for (const Case& c : {Case{0.7, 1.5, 0.6}, Case{0.3, 0.5, 0.2}, Case{0.9, 2.0, 0.8}}) {
    StackedRecombinations f(false);
    f.moveLowerBreakpoint(c.lowerBreakpoint);
    f.r2->mark = 1;
    EXPECT_DOUBLE_EQ(f.update(f.r2), c.ratio) << c.lowerBreakpoint;
    EXPECT_GT(f.r2->bkpoint, 0);
    EXPECT_LT(f.r2->bkpoint, c.spanEnd);
    f.updateAbove();
    EXPECT_EQ(f.check(), "");
  }
}

TEST(UpdateAncLocs, UnchangedMaterialKeepsTheDrawUnlessForced) {
  for (bool conversion : {false, true}) {
    StackedRecombinations f(conversion);
    const Node before(*f.r2);
    f.r2->mark = 1;
    EXPECT_EQ(f.update(f.r2), 1);
    EXPECT_EQ(f.r2->bkpoint, before.bkpoint);
    EXPECT_EQ(f.r2->tractlength, before.tractlength);
    EXPECT_EQ(f.r2->prob, before.prob);
    EXPECT_EQ(f.r2->leftAncLocs, before.leftAncLocs);

    // Forced: a new draw on the same span. A crossing-over's ratio is 1; a conversion's is the old
    // tract's density over the new one's.
    const double oldDensity = f.r2->prob * f.r2->tractprob / f.r2->totancs;
    const double ratio = f.update(f.r2, true, false);
    EXPECT_NE(f.r2->bkpoint, before.bkpoint);
    if (conversion) {
      EXPECT_NEAR(ratio, oldDensity / (f.r2->prob * f.r2->tractprob / f.r2->totancs), 1e-12 * ratio);
    } else {
      EXPECT_EQ(ratio, 1);
    }
    f.updateAbove();
    EXPECT_EQ(f.check(), "");
  }
}

// A conversion whose received material changed gets a new tract even where the old one would
// still split it, and its caches describe the new material.
TEST(UpdateAncLocs, ConversionRedrawOnChangedMaterial) {
  StackedRecombinations f(true);
  const double oldDensity = f.r2->prob * f.r2->tractprob / f.r2->totancs;
  const double oldTotancs = f.r2->totancs;
  f.moveLowerBreakpoint(0.7);  // r2 now receives markers 0-3
  f.r2->mark = 1;
  const double ratio = f.update(f.r2);
  EXPECT_NEAR(ratio, oldDensity / (f.r2->prob * f.r2->tractprob / f.r2->totancs), 1e-12 * ratio);
  EXPECT_GT(f.r2->totancs, oldTotancs);  // one more gap between ancestral markers
  f.updateAbove();
  EXPECT_EQ(f.check(), "");
}

// The side is drawn from the chain's generator: 3 below one half, 4 from one half on.
TEST(UpdateAncLocs, RedrawnSideFollowsTheDraw) {
  for (bool conversion : {false, true}) {
    for (double u : {0.2, 0.7}) {
      StackedRecombinations f(conversion);
      ScriptedRng scripted(conversion ? std::vector<double>{u} : std::vector<double>{0.5, u});
      f.r2->mark = 1;
      // Unforced, the conversion keeps its tract and draws only the side; the crossing-over is
      // forced and draws its breakpoint first.
      const double ratio = f.r2->updateAncLocs(!conversion, true, scripted.get(), f.urng.get(), f.locus.rates());
      EXPECT_EQ(ratio, 1);
      EXPECT_EQ(scripted.remaining(), 0u);
      EXPECT_EQ(f.r2->splitSide, u < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2);
      if (!conversion) {
        EXPECT_DOUBLE_EQ(f.r2->bkpoint, 0.2);  // middle of markers 0-2
      }
      f.updateAbove();
      EXPECT_EQ(f.check(), "");
    }
  }
}

}  // namespace
