// Hotspot coverage, stretches and per-gap hotspot probability on hand-made .hotsp blocks.
//
// The blocks, one per sample (positions in bp):
//
//   100  120  150  180  200  250  300       400
//   S1 [------------------]                        heat 10
//   S2           [--------------]                  heat 20
//   S3      [--------]             [----------]    heat 30, heat 5
//   S4 (a hotspot of no width at 150, which covers nothing)
//
//   coverage  1/4  2/4  3/4  2/4  1/4   0    1/4
#include <gtest/gtest.h>

#include "summary/hotspot_coverage.h"

namespace {

const std::vector<std::vector<HotspotRecord>> kBlocks = {
    {{100, 200, 10}},
    {{150, 250, 20}},
    {{120, 180, 30}, {300, 400, 5}},
    {{150, 150, 1}},
};

summary::HotspotSamples samplesOf(const std::vector<std::vector<HotspotRecord>>& blocks) {
  summary::HotspotSamples samples;
  for (const auto& b : blocks) samples.push_back(&b);
  return samples;
}

TEST(SummaryHotspots, CoverageIsExactBetweenHotspotEnds) {
  const std::vector<summary::CoveragePiece> pieces = summary::hotspotCoverage(samplesOf(kBlocks));
  const std::vector<summary::CoveragePiece> expected = {{100, 120, 0.25}, {120, 150, 0.5},  {150, 180, 0.75},
                                                        {180, 200, 0.5},  {200, 250, 0.25}, {300, 400, 0.25}};
  ASSERT_EQ(pieces.size(), expected.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].start, expected[i].start) << i;
    EXPECT_EQ(pieces[i].end, expected[i].end) << i;
    EXPECT_DOUBLE_EQ(pieces[i].probability, expected[i].probability) << i;
  }
}

TEST(SummaryHotspots, OverlappingHotspotsOfOneSampleCountOnce) {
  const std::vector<std::vector<HotspotRecord>> blocks = {{{100, 200, 1}, {150, 300, 1}}, {}};
  const std::vector<summary::CoveragePiece> pieces = summary::hotspotCoverage(samplesOf(blocks));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].start, 100);
  EXPECT_EQ(pieces[0].end, 300);
  EXPECT_DOUBLE_EQ(pieces[0].probability, 0.5);
}

TEST(SummaryHotspots, StretchesAboveTheThreshold) {
  struct Expected {
    double start, end, peak, probability, centreMean, widthMean, heatMean, heatLo, heatHi;
  };
  struct Case {
    double threshold;
    std::vector<Expected> stretches;
  };
  const std::vector<Case> cases = {
      // Only [150, 180] exceeds 1/2. S1, S2 and S3 overlap it, each by 30 bp: centres 150, 200, 150;
      // widths 100, 100, 60; heats 10, 20, 30 (type-7 quantiles 10.5 and 29.5).
      {0.5, {{150, 180, 0.75, 0.75, 500.0 / 3, 260.0 / 3, 20, 10.5, 29.5}}},
      // [120, 200] merges three pieces; S3 contributes its first hotspot, which overlaps it most.
      {0.25, {{120, 200, 0.75, 0.75, 500.0 / 3, 260.0 / 3, 20, 10.5, 29.5}}},
      // Every covered piece, split where nothing covers 250 to 300.
      {0,
       {{100, 250, 0.75, 0.75, 500.0 / 3, 260.0 / 3, 20, 10.5, 29.5},
        {300, 400, 0.25, 0.25, 350, 100, 5, 5, 5}}},
      {0.75, {}},  // the peak is not above 3/4
  };
  for (const Case& c : cases) {
    const std::vector<summary::HotspotStretch> s = summary::hotspotStretches(samplesOf(kBlocks), c.threshold);
    ASSERT_EQ(s.size(), c.stretches.size()) << c.threshold;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const Expected& e = c.stretches[i];
      EXPECT_EQ(s[i].start, e.start) << c.threshold;
      EXPECT_EQ(s[i].end, e.end) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].peak, e.peak) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].probability, e.probability) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].centre.mean, e.centreMean) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].width.mean, e.widthMean) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].heat.mean, e.heatMean) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].heat.lo95, e.heatLo) << c.threshold;
      EXPECT_DOUBLE_EQ(s[i].heat.hi95, e.heatHi) << c.threshold;
    }
  }
}

// Gaps of two loci: [100, 200] and [200, 400], then [1000, 1100]. A hotspot that only touches a
// gap adds nothing to its rate and does not count.
TEST(SummaryHotspots, GapProbabilityCountsOverlapsOfPositiveLength) {
  const std::vector<summary::Gap> gaps = {{0, 100, 200}, {0, 200, 400}, {1, 1000, 1100}};
  std::vector<std::vector<HotspotRecord>> blocks = kBlocks;  // S1 touches gap 2 at 200
  blocks.push_back({{110, 120, 1}, {130, 140, 1}});          // two hotspots in gap 1: counted once
  blocks.push_back({{400, 1000, 1}});                        // touches gap 2 and gap 3 only
  blocks.push_back({{1050, 1060, 1}});
  const std::vector<double> p = summary::gapHotspotProbability(samplesOf(blocks), gaps);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0], 4.0 / 7);  // S1, S2, S3, the pair
  EXPECT_DOUBLE_EQ(p[1], 2.0 / 7);  // S2, S3's second hotspot
  EXPECT_DOUBLE_EQ(p[2], 1.0 / 7);
}

}  // namespace
