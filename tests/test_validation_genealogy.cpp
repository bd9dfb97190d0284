// Prior recovery for the genealogy: at beta = 0 with the rate map held fixed, the genealogy and
// breakpoint moves, with uniform or shaped draws, must sample the coalescent with crossing-over
// and gene conversion, or with crossing-over alone when f1 is fixed at 0, breakpoints included. The sampler
// is compared with graphs drawn directly by the independent simulator of tests/arg_simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "arg_simulator.h"
#include "chain/chain.h"
#include "graph/rng.h"
#include "stats.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

struct Summary {
  std::vector<int> ncross, nconv;
  std::vector<double> rootTime, length;
  std::vector<int> crossingGap;    // the marker gap of every crossing-over of every draw
  std::vector<int> conversionGap;  // the same for the start of every conversion tract
  void add(const Graph& g) {
    ncross.push_back(g.ncross);
    nconv.push_back(g.nconv);
    rootTime.push_back(g.Root->getTime());
    length.push_back(g.getTottimeGraph());
    const std::vector<double>& scaled = g.markers->scaled;
    for (const Node* n : g.nodes) {
      if (!n->isRec()) continue;
      const int gap = static_cast<int>(std::lower_bound(scaled.begin(), scaled.end(), n->bkpoint) - scaled.begin()) - 1;
      (n->isConversion() ? conversionGap : crossingGap).push_back(gap);
    }
  }
};

std::vector<double> asDoubles(const std::vector<int>& v) { return std::vector<double>(v.begin(), v.end()); }

void compare(const char* label, const Summary& mcmc, const Summary& direct) {
  const double pCross = chiSquareTwoSample(mcmc.ncross, direct.ncross, 8);
  const double pConv = chiSquareTwoSample(mcmc.nconv, direct.nconv, 8);
  const KsResult root = ksTwoSample(mcmc.rootTime, direct.rootTime);
  const KsResult length = ksTwoSample(mcmc.length, direct.length);
  const double pGap = chiSquareTwoSample(mcmc.crossingGap, direct.crossingGap, 8);
  // Tract starts left of the first marker count with gap 0.
  const double pConvGap =
      direct.conversionGap.empty() ? 1 : chiSquareTwoSample(mcmc.conversionGap, direct.conversionGap, 8);
  std::printf("%s (%zu sampler draws, %zu direct draws):\n", label, mcmc.ncross.size(), direct.ncross.size());
  std::printf("  crossing-overs: mean %.4f vs %.4f, chi-square p = %.4g\n", mean(asDoubles(mcmc.ncross)),
              mean(asDoubles(direct.ncross)), pCross);
  std::printf("  conversions:    mean %.4f vs %.4f, chi-square p = %.4g\n", mean(asDoubles(mcmc.nconv)),
              mean(asDoubles(direct.nconv)), pConv);
  std::printf("  root time:      mean %.4f vs %.4f, KS D = %.4f p = %.4g\n", mean(mcmc.rootTime),
              mean(direct.rootTime), root.d, root.p);
  std::printf("  branch length:  mean %.4f vs %.4f, KS D = %.4f p = %.4g\n", mean(mcmc.length), mean(direct.length),
              length.d, length.p);
  std::printf("  crossing-over gaps: mean %.4f vs %.4f, chi-square p = %.4g\n", mean(asDoubles(mcmc.crossingGap)),
              mean(asDoubles(direct.crossingGap)), pGap);
  if (!direct.conversionGap.empty()) {
    std::printf("  conversion gaps: mean %.4f vs %.4f, chi-square p = %.4g\n", mean(asDoubles(mcmc.conversionGap)),
                mean(asDoubles(direct.conversionGap)), pConvGap);
  }
  EXPECT_GT(pCross, 1e-3) << label;
  EXPECT_GT(pConv, 1e-3) << label;
  EXPECT_GT(root.p, 1e-3) << label;
  EXPECT_GT(length.p, 1e-3) << label;
  EXPECT_GT(pGap, 1e-3) << label;
  EXPECT_GT(pConvGap, 1e-3) << label;
}

struct Setting {
  const char* label;
  const char* data;
  std::vector<double> backg;
  double f1;
  bool fixed;  // f1 fixed by the prior (-f1): at 0, the moves never propose a conversion
  unsigned long seed;
  ProposalDraws draws = ProposalDraws::kUniform;
  int top = 0;  // redraws of the graph's top beside each genealogy and breakpoint move
};

void recover(const Setting& s) {
  const DataSet data = dataFromText(s.data);
  ChainSettings settings;
  if (s.fixed) settings.priors.f1Fixed = s.f1;
  settings.draws = s.draws;
  Chain c(0.0, data, settings, s.seed, s.seed + 1);
  ChainState& state = c.state();
  ChainState::Parameters p = state.parameters();
  p.rhoBackg[0] = s.backg;
  p.f1 = s.f1;
  state.setParameters(p);
  GenealogyMove& genealogy = c.moves().genealogy;
  BreakpointMove& breakpoint = c.moves().breakpoint;
  TopMove& top = c.moves().top;

  const int samples = fullValidation() ? 20000 : 2500;
  const int thin = 100;
  for (int t = 0; t < 2000; ++t) c.run(genealogy);  // burn-in from the starting tree
  Summary mcmc;
  for (int n = 0; n < samples; ++n) {
    for (int t = 0; t < thin; ++t) {
      c.run(genealogy);
      c.run(breakpoint);
      for (int k = 0; k < s.top; ++k) c.run(top);
    }
    mcmc.add(state.graph(0));
  }
  ASSERT_EQ(c.checkState(), "");
  if (s.f1 == 0) {
    EXPECT_EQ(*std::max_element(mcmc.nconv.begin(), mcmc.nconv.end()), 0) << s.label;
  }

  Locus locus;
  locus.positions = data.positions[0];
  locus.scaled = data.scaledPos[0];
  locus.lengthBp = data.lengths[0];
  locus.seqs = data.seqs[0];
  locus.rho = state.rho()[0];
  // The conversion rows per unit f1, as the chain's graphs take them.
  locus.gamma = state.rho()[0];
  locus.f1 = state.f1();
  RngPtr r = makeRng(s.seed + 100), ur = makeRng(s.seed + 101);
  Summary direct;
  for (int n = 0; n < 4 * samples; ++n) direct.add(*simulateArg(locus, r.get(), ur.get()).graph);
  compare(s.label, mcmc, direct);
}

TEST(Validation, GenealogyMovesRecoverTheCoalescentWithRecombination) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  const char* threeTips = "1 h 3 5 ACGTA ACGTT TCGTA 0 1000 2500 4000 5000";
  const char* fourTips = "1 h 4 4 ACGT ACGA TCGT ACCT 0 2000 5000 8000";
  const std::vector<Setting> settings = {
      {"three tips, crossing-overs and conversions", threeTips, {80, 150, 60, 120}, 20, false, 3},
      {"four tips, mostly crossing-overs", fourTips, {100, 60, 90}, 0.5, false, 5},
      {"three tips, f1 fixed at 3", threeTips, {80, 150, 60, 120}, 3, true, 7},
      {"four tips, crossing-overs alone (f1 fixed at 0)", fourTips, {300, 200, 250}, 0, true, 9},
      {"three tips, shaped draws", threeTips, {80, 150, 60, 120}, 20, false, 11, ProposalDraws::kShaped},
      {"four tips, shaped draws, gaps of unequal rates (f1 fixed at 0)", fourTips, {300, 20, 250}, 0, true, 13,
       ProposalDraws::kShaped},
      {"three tips, shaped draws, f1 fixed at 2", threeTips, {80, 150, 60, 120}, 2, true, 15, ProposalDraws::kShaped},
      {"three tips, the top redrawn, crossing-overs and conversions", threeTips, {80, 150, 60, 120}, 20, false, 17,
       ProposalDraws::kShaped, 1},
      {"four tips, the top redrawn often, gaps of unequal rates, conversions", fourTips, {600, 5, 300}, 6, true, 19,
       ProposalDraws::kShaped, 4},
      {"four tips, the top redrawn, crossing-overs alone (f1 fixed at 0)", fourTips, {300, 200, 250}, 0, true, 21,
       ProposalDraws::kUniform, 1},
  };
  for (const Setting& s : settings) recover(s);
}

}  // namespace
