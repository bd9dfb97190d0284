// Ancestral material of a node: splits at a breakpoint or a tract, unions, copies, and the
// assertion that stops the program on a broken invariant.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graph/node.h"

namespace {

// Five markers at scaled 0, 0.25, 0.5, 0.75, 1.
const MarkerTable* fiveMarkers() {
  const double scaled[] = {0, 0.25, 0.5, 0.75, 1};
  return MarkerTable::obtain(5, scaled, 1000);
}

const std::vector<int> kFull = {'A', 'C', 'G', 'T', 'A'};
constexpr int X = kNotAncestral;

TEST(Node, CrossingOverSplitsAndSplitSideFourMirrorsThree) {
  Node three(7, 0, 0.5, fiveMarkers());
  three.bkpoint = 0.5;  // exactly at marker 2, which goes with the left part
  three.splitSide = SplitSide::kFirstUpAnc1;
  three.chunkAncLocs(kFull.data());
  EXPECT_EQ(three.leftAncLocs, (std::vector<int>{'A', 'C', 'G', X, X}));
  EXPECT_EQ(three.rightAncLocs, (std::vector<int>{X, X, X, 'T', 'A'}));
  EXPECT_EQ(three.leftStart, 0);
  EXPECT_EQ(three.leftEnd, 3);
  EXPECT_EQ(three.rightStart, 3);
  EXPECT_EQ(three.rightEnd, 5);

  Node four(7, 0, 0.5, fiveMarkers());
  four.bkpoint = 0.5;
  four.splitSide = SplitSide::kFirstUpAnc2;
  four.chunkAncLocs(kFull.data());
  EXPECT_EQ(four.leftAncLocs, three.rightAncLocs);
  EXPECT_EQ(four.rightAncLocs, three.leftAncLocs);
  EXPECT_EQ(four.leftStart, three.rightStart);
  EXPECT_EQ(four.leftEnd, three.rightEnd);
  EXPECT_EQ(four.rightStart, three.leftStart);
  EXPECT_EQ(four.rightEnd, three.leftEnd);
}

TEST(Node, ConversionTractBoundariesAreWidenedAtTheTopOnly) {
  Node n(7, 0, 0.5, fiveMarkers());
  n.splitSide = SplitSide::kFirstUpAnc1;
  // Marker 1 lies 5e-7 above the start: outside. Marker 3 lies 5e-7 above the end: inside.
  n.bkpoint = 0.25 - 5e-7;
  n.tractlength = 0.5;  // ends at 0.75 - 5e-7
  n.convAncLocs(kFull.data());
  EXPECT_EQ(n.leftAncLocs, (std::vector<int>{'A', 'C', X, X, 'A'}));
  EXPECT_EQ(n.rightAncLocs, (std::vector<int>{X, X, 'G', 'T', X}));
  // With the start just below marker 1 by more than 1e-6, marker 1 is inside.
  n.bkpoint = 0.25 - 2e-6;
  n.tractlength = 0.1;
  n.convAncLocs(kFull.data());
  EXPECT_EQ(n.rightAncLocs, (std::vector<int>{X, 'C', X, X, X}));
  n.splitSide = SplitSide::kFirstUpAnc2;
  n.convAncLocs(kFull.data());
  EXPECT_EQ(n.leftAncLocs, (std::vector<int>{X, 'C', X, X, X}));
  EXPECT_EQ(n.leftStart, 1);
  EXPECT_EQ(n.leftEnd, 2);
}

TEST(Node, UnionKeepsTheFirstArraysAllele) {
  Node c(9, 1.0, 0, fiveMarkers());
  const std::vector<int> a = {'A', X, 'G', X, X};
  const std::vector<int> b = {'C', 'C', X, X, X};
  c.unionAncLocs(a.data(), b.data());
  EXPECT_EQ(c.leftAncLocs, (std::vector<int>{'A', 'C', 'G', X, X}));
  EXPECT_EQ(c.leftStart, 0);
  EXPECT_EQ(c.leftEnd, 3);
}

// Splits and unions over several mask words agree with a marker-by-marker reference: the parts,
// their masks and spans, and whether the pattern changed since the last split, for breakpoints and
// tract ends drawn at random and right at markers, within and just beyond the tolerance.
TEST(Node, SplitsAndUnionsOverManyMarkersMatchAMarkerByMarkerReference) {
  constexpr int n = 150;
  std::vector<double> scaled(n);
  for (int i = 0; i < n; ++i) scaled[i] = i / double(n - 1);
  const MarkerTable* markers = MarkerTable::obtain(n, scaled.data(), 100000);
  const double eps = markers->tolerance;
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> unit(0, 1);
  auto near = [&](double x) {
    const double shift[] = {0, eps, -eps, 2 * eps, -2 * eps, 0.5 * eps};
    return std::uniform_int_distribution<int>(0, 2)(gen) == 0 ? x : x + shift[gen() % 6];
  };
  Node r(1, 0, 0.5, markers);
  std::vector<int> oldLeft, oldRight;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<int> src(n, X);
    for (int i = 0; i < n; ++i) {
      if (unit(gen) < 0.7) src[i] = "ACGT"[gen() % 4];
    }
    src[gen() % 10] = 'A';
    src[n - 1 - gen() % 10] = 'C';
    const bool conversion = trial % 2 == 1;
    r.splitSide = gen() % 2 == 0 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
    r.bkpoint = near(scaled[gen() % n]);
    r.tractlength = conversion ? near(scaled[gen() % n]) : -1;
    std::vector<int> first(n, X), second(n, X);
    for (int i = 0; i < n; ++i) {
      const double x = scaled[i] - r.bkpoint;
      const bool toSecond = conversion ? x > eps && x - r.tractlength < eps : scaled[i] > r.bkpoint;
      (toSecond ? second : first)[i] = src[i];
    }
    const std::vector<int>& wantLeft = r.splitSide == SplitSide::kFirstUpAnc1 ? first : second;
    const std::vector<int>& wantRight = r.splitSide == SplitSide::kFirstUpAnc1 ? second : first;
    int leftStart, leftEnd, rightStart, rightEnd;
    materialSpan(wantLeft, leftStart, leftEnd);
    materialSpan(wantRight, rightStart, rightEnd);
    if (leftStart < 0 || rightStart < 0) continue;  // a split that leaves a part empty stops the program
    auto pattern = [](const std::vector<int>& v) {
      std::vector<bool> p;
      for (int x : v) p.push_back(x != X);
      return p;
    };
    const bool wantChanged = oldLeft.empty() || pattern(oldLeft) != pattern(wantLeft) || pattern(oldRight) != pattern(wantRight);
    const bool changed = conversion ? r.convAncLocs(src.data()) : r.chunkAncLocs(src.data());
    ASSERT_EQ(r.leftAncLocs, wantLeft) << "trial " << trial;
    ASSERT_EQ(r.rightAncLocs, wantRight) << "trial " << trial;
    std::vector<std::uint64_t> mask;
    ancestryMask(wantLeft, mask);
    ASSERT_EQ(r.leftMask, mask) << "trial " << trial;
    ancestryMask(wantRight, mask);
    ASSERT_EQ(r.rightMask, mask) << "trial " << trial;
    ASSERT_EQ(std::vector<int>({r.leftStart, r.leftEnd, r.rightStart, r.rightEnd}),
              std::vector<int>({leftStart, leftEnd, rightStart, rightEnd}))
        << "trial " << trial;
    ASSERT_EQ(changed, wantChanged) << "trial " << trial;
    oldLeft = wantLeft;
    oldRight = wantRight;

    // The union of the two parts is the received material again.
    Node c(2, 1.0, 0, markers);
    c.unionAncLocs(r.leftAncLocs.data(), r.rightAncLocs.data(), r.leftMask.data(), r.rightMask.data());
    ASSERT_EQ(c.leftAncLocs, src) << "trial " << trial;
    ancestryMask(src, mask);
    ASSERT_EQ(c.leftMask, mask) << "trial " << trial;
  }
}

TEST(Node, CopyHasNoLinksAndKeepsMaterial) {
  Node tip(0, 0, 0, fiveMarkers());
  Node other(1, 0, 0, fiveMarkers());
  tip.setLeftAncLocs(kFull);
  tip.anc1 = &other;
  tip.totancs = 0.5;
  tip.rhoLeft = 0.25;
  Node copy(tip);
  EXPECT_EQ(copy.anc1, nullptr);
  EXPECT_EQ(copy.anc2, nullptr);
  EXPECT_EQ(copy.dec1, nullptr);
  EXPECT_EQ(copy.dec2, nullptr);
  EXPECT_TRUE(copy.rightAncLocs.empty());
  EXPECT_EQ(copy.leftAncLocs, kFull);
  EXPECT_NE(copy.leftAncLocs.data(), tip.leftAncLocs.data());
  EXPECT_EQ(copy.totancs, 0.5);
  EXPECT_EQ(copy.rhoLeft, 0.25);
  EXPECT_EQ(copy.leftStart, 0);
  EXPECT_EQ(copy.leftEnd, 5);
  EXPECT_TRUE(copy.isTip());
}

TEST(NodeDeathTest, BrokenInvariantStopsWithConditionFileAndFunction) {
  Node n(3, 0, 0, fiveMarkers());
  const std::vector<int> empty(5, X);
  EXPECT_DEATH(
      n.setLeftAncLocs(empty),
      "Assertion failed: leftStart != -1 && leftEnd != -1, file src/graph/node.cpp, function setLeftAncLocs");
  Node r(4, 0, 0.5, fiveMarkers());
  r.bkpoint = 1.5;  // beyond every marker: the right part would be empty
  r.splitSide = SplitSide::kFirstUpAnc1;
  EXPECT_DEATH(r.chunkAncLocs(kFull.data()),
               "leftStart != -1 && leftEnd != -1 && rightStart != -1 && rightEnd != -1");
}

}  // namespace
