// The chain's genealogy, breakpoint, haplotype and missing-data moves, and the whole schedule
// keeping every cached value exact on one and on several loci.
#include <gtest/gtest.h>
#include <gsl/gsl_rng.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "graph/rng.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

using Topology = GenealogyMove::Topology;

const char* kGenotypes =
    "1 g 4 6\nACGTAC\nACGTTC\nTCGTAC\nACCTAG\nACNAAC\nTCGTNC\nACGTAC\nTNGTAC\n"
    "1000 1900 3200 4400 6100 8000\n";
const char* kHaplotypes = "1 h 5 5\nACGTA\nACGTT\nTCGTA\nACCTA\nTCGAA\n100 350 700 1200 1500\n";
const char* kTwoLoci =
    "2 g\n3 4\nACGT ACGA TCGT ACNT ACGT TCGA\n1000 2000 2600 4000\n"
    "2 3\nACG ATG TCA NCG\n7000 9500 12000\n";
// A gap of 1.2 Mb, as across a centromere.
const char* kWideGap = "1 h 5 5\nACGTA\nACGTT\nTCGTA\nACCTA\nTCGAA\n100 350 700 1200700 1201000\n";

TEST(GenealogyMoves, TopologyKindsAndSelectionFactors) {
  struct Case {
    int ncross, nconv;
    bool conversion;
    std::vector<std::pair<double, Topology>> at;
  };
  const std::vector<Case> cases = {
      {0, 0, true, {{0.2, Topology::kMoveNode}, {0.359, Topology::kMoveNode}, {0.3601, Topology::kAddCrossing},
                    {0.679, Topology::kAddCrossing}, {0.6801, Topology::kAddConversion},
                    {0.999, Topology::kAddConversion}}},
      {3, 2, true, {{0.35, Topology::kMoveNode}, {0.37, Topology::kAddCrossing}, {0.53, Topology::kAddConversion},
                    {0.69, Topology::kDeleteCrossing}, {0.85, Topology::kDeleteConversion}}},
      {100000, 0, true, {{0.37, Topology::kAddConversion}, {0.69, Topology::kDeleteCrossing}}},
      // Without conversion the node moves take the conversions' share, up to the top of the range.
      {0, 0, false, {{0.2, Topology::kMoveNode}, {0.679, Topology::kMoveNode}, {0.6801, Topology::kAddCrossing},
                     {0.9999999999999999, Topology::kAddCrossing}}},
      {3, 0, false, {{0.679, Topology::kMoveNode}, {0.6801, Topology::kAddCrossing}, {0.839, Topology::kAddCrossing},
                     {0.841, Topology::kDeleteCrossing}, {0.9999999999999999, Topology::kDeleteCrossing}}},
      {100000, 0, false, {{0.679, Topology::kMoveNode}, {0.6801, Topology::kDeleteCrossing}}},
  };
  for (const Case& c : cases) {
    for (const auto& [u, kind] : c.at)
      EXPECT_EQ(GenealogyMove::topologyKind(u, c.ncross, c.nconv, c.conversion), kind)
          << c.ncross << " " << c.conversion << " " << u;
  }
  struct Factor {
    Topology kind;
    int n;
    double factor;
  };
  for (const Factor& f : std::vector<Factor>{{Topology::kAddCrossing, 0, 0.5},
                                             {Topology::kAddCrossing, 1, 1},
                                             {Topology::kAddConversion, 99999, 2},
                                             {Topology::kDeleteCrossing, 1, 2},
                                             {Topology::kDeleteConversion, 2, 1},
                                             {Topology::kDeleteCrossing, 100000, 0.5},
                                             {Topology::kMoveNode, 0, 1}}) {
    EXPECT_EQ(GenealogyMove::selectionFactor(f.kind, f.n), f.factor) << f.n;
  }
}

TEST(GenealogyMoves, TreeMoveWithoutRecombinationDoesNothing) {
  ChainFixture f(kHaplotypes, 1, 3);
  Chain& c = *f.chain;
  ASSERT_EQ(f.state().graph(0).nrec, 0);
  const double next = f.peek();
  EXPECT_FALSE(c.run(f.moves().breakpoint));
  EXPECT_EQ(f.tally(kSlotTree).tried, 0);
  EXPECT_EQ(f.peek(), next);  // nothing was drawn
}

TEST(GenealogyMoves, WaitMoveAtZeroTemperatureAlwaysAccepts) {
  ChainFixture f(kHaplotypes, 0, 4);
  Chain& c = *f.chain;
  int waits = 0;
  for (int t = 0; t < 400; ++t) {
    const bool wait = f.peek() < 0.2;
    const int accepted = f.tally(kSlotGenealogy).accepted;
    c.run(f.moves().genealogy);
    if (wait) {
      ++waits;
      EXPECT_EQ(f.tally(kSlotGenealogy).accepted, accepted + 1);
    }
  }
  EXPECT_GT(waits, 40);
  EXPECT_EQ(c.checkState(), "");
}

TEST(AlleleMoves, HaplotypeMoveOnOneIndividual) {
  ChainFixture f("1 g 1 3\nACG\nTCA\n10 20 30\n", 1, 5);
  Chain& c = *f.chain;
  int unchanged = 0;
  for (int t = 0; t < 300; ++t) {
    // Replay the draws: the individual (always 0) and which markers get exchanged.
    RngPtr clone(gsl_rng_clone(f.state().rng()));
    EXPECT_EQ(gsl_rng_uniform_int(clone.get(), 1), 0u);
    bool exchanges = false;
    for (int j = 0; j < 3; ++j) exchanges |= gsl_rng_uniform_pos(clone.get()) < 0.1;
    const int accepted = f.tally(kSlotHaplotype).accepted;
    c.run(f.moves().haplotype);
    if (!exchanges) {
      ++unchanged;
      EXPECT_EQ(f.tally(kSlotHaplotype).accepted, accepted + 1)
          << "a proposal exchanging nothing is accepted";
    }
  }
  EXPECT_GT(unchanged, 100);
  EXPECT_EQ(f.tally(kSlotHaplotype).tried, 300);
  EXPECT_EQ(c.checkState(), "");
}

TEST(AlleleMoves, MissingEntryFlips) {
  // At zero temperature every flip is accepted: a third letter becomes the first allele.
  ChainFixture hot("1 g 2 3\nACG\nTCA\nANG\nTCA\n10 20 30\n", 0, 6);
  Chain& h = *hot.chain;
  const ChainState& state = hot.state();
  ASSERT_EQ(hot.data.missing.size(), 1u);
  Graph edited(state.graph(0));
  const int first = hot.data.SNPs[0][1][0], second = hot.data.SNPs[0][1][1];
  edited.findNode(2)->leftAncLocs[1] = 'G' == first || 'G' == second ? 'T' : 'G';
  edited.updatemavec();
  hot.state().setGraph(0, edited);
  h.run(hot.moves().missingData);
  EXPECT_EQ(state.graph(0).findNode(2)->leftAncLocs[1], first);
  h.run(hot.moves().missingData);
  EXPECT_EQ(state.graph(0).findNode(2)->leftAncLocs[1], second);
  EXPECT_EQ(h.checkState(), "");

  // A rejected flip leaves the tip, the material and the likelihood as they were.
  ChainFixture cold("1 g 3 5\nACGTA\nTCATA\nANGTC\nTCATA\nACGTT\nTCNTA\n10 20 30 40 50\n", 1, 7);
  Chain& c = *cold.chain;
  int rejected = 0;
  for (int t = 0; t < 200; ++t) {
    const Graph before(cold.state().graph(0));
    const double ll = cold.state().logLik(0);
    if (!c.run(cold.moves().missingData)) {
      ++rejected;
      EXPECT_EQ(before.differencesFrom(cold.state().graph(0)), "");
      EXPECT_EQ(cold.state().logLik(0), ll);
    }
  }
  EXPECT_GT(rejected, 0);
  EXPECT_EQ(cold.tally(kSlotMissing).tried, 200);
  EXPECT_EQ(c.checkState(), "");
}

// Genotypes with one allele missing (A/N): the phase move carries the missing entry to the other
// haplotype together with its allele, and the missing-data move must then change that haplotype,
// never the one that now holds the observed allele. In every state the chain visits, each observed
// allele is on one of its individual's two haplotypes, and a fully typed genotype keeps its pair.
TEST(AlleleMoves, ObservedAllelesStayWithTheirIndividual) {
  // Six individuals, 32 markers, a fifth of the genotypes half-missing, two fully missing.
  RngPtr r = makeRng(17);
  const int individuals = 6, markers = 32;
  std::vector<std::string> rows(2 * individuals, std::string(markers, 'A'));
  for (std::string& row : rows) {
    for (char& a : row) a = gsl_rng_uniform(r.get()) < 0.5 ? 'A' : 'C';
  }
  for (int c = 0; c < individuals; ++c) {
    for (int j = 0; j < markers; ++j) {
      if (gsl_rng_uniform(r.get()) < 0.2) rows[2 * c + gsl_rng_uniform_int(r.get(), 2)][j] = 'N';
    }
  }
  rows[4][7] = rows[5][7] = 'N';
  rows[10][20] = rows[11][20] = 'N';
  std::string text = "1 g " + std::to_string(individuals) + " " + std::to_string(markers) + "\n";
  for (const std::string& row : rows) text += row + "\n";
  for (int j = 0; j < markers; ++j) text += std::to_string(1000 + 350 * j) + " ";

  for (double beta : {0.0, 1.0}) {
    ChainFixture f(text, beta, 23);
    Chain& c = *f.chain;
    Chain::Moves& m = f.moves();
    f.setDrawn({{&m.genealogy, 0.3}, {&m.missingData, 0.3}, {&m.haplotype, 0.3}, {&m.theta, 0.1}});
    int halfMissing = 0;
    for (int cycle = 0; cycle < 1500; ++cycle) {
      c.modifyChain(1);
      const Graph& g = f.state().graph(0);
      for (int i = 0; i < individuals; ++i) {
        for (int j = 0; j < markers; ++j) {
          const char a = rows[2 * i][j], b = rows[2 * i + 1][j];
          const int x = g.findNode(2 * i)->leftAncLocs[j], y = g.findNode(2 * i + 1)->leftAncLocs[j];
          if (a != 'N' && b != 'N') {
            ASSERT_TRUE((x == a && y == b) || (x == b && y == a))
                << "beta " << beta << " cycle " << cycle << ": individual " << i << " marker " << j;
          } else if (a != 'N' || b != 'N') {
            const char observed = a != 'N' ? a : b;
            ASSERT_TRUE(x == observed || y == observed)
                << "beta " << beta << " cycle " << cycle << ": individual " << i << " marker " << j << " lost "
                << observed;
            halfMissing += cycle == 0;
          }
        }
      }
    }
    EXPECT_GT(halfMissing, 20);
    EXPECT_GT(f.tally(kSlotHaplotype).accepted, 20);
    EXPECT_GT(f.tally(kSlotMissing).accepted, 20);
    EXPECT_EQ(c.checkState(), "");
  }

  // The state check sees a typed allele overwritten, and a missing entry on a tip not its own.
  ChainFixture f(text, 1, 23);
  Chain& c = *f.chain;
  ASSERT_EQ(rows[0][0] == 'N' || rows[1][0] == 'N', false);
  const Graph typed(f.state().graph(0));
  Graph g(typed);
  Node* tip = g.findNode(0);
  tip->leftAncLocs[0] = tip->leftAncLocs[0] == 'A' ? 'C' : 'A';
  g.updatemavec();
  f.state().setGraph(0, g);
  EXPECT_NE(c.checkState().find("carry other alleles than the typed ones"), std::string::npos) << c.checkState();
  f.state().setGraph(0, typed);
  ASSERT_EQ(c.checkState(), "");
  // Only a half-missing entry moves between haplotypes; one of a fully missing genotype stays.
  std::size_t full = 0;
  while (!(f.data.missing[full].seq == 4 && f.data.missing[full].marker == 7)) ++full;
  f.state().carryMissingEntry(full);
  EXPECT_NE(c.checkState().find("missing entry " + std::to_string(full) + " "), std::string::npos)
      << c.checkState();
}

// Every move of the schedule, many cycles: graphs stay consistent and every cached value equals
// a fresh recomputation, on haplotypes, on genotypes with missing entries, on two loci whose
// markers and lengths differ, and on a locus longer than a megabase; with the program's schedule
// and draws, and with -autotune's (shaped draws, the breakpoint move drawn, a start from the data,
// the level of the background rates and theta scaled, the graphs' top redrawn).
TEST(Schedule, CachesStayExactWithEveryMove) {
  struct Case {
    const char* name;
    const char* data;
    bool genotype;
    bool missing;
  };
  ChainSettings autotune;
  autotune.draws = ProposalDraws::kShaped;
  autotune.breakpointShare = 0.25;
  autotune.start = StartingGraph::kFromData;
  autotune.backgroundLevel = true;
  autotune.thetaLogScale = true;
  autotune.topShare = 0.05;
  for (const bool tuned : {false, true})
  for (const Case& k : {Case{"haplotypes", kHaplotypes, false, false}, Case{"genotypes", kGenotypes, true, true},
                        Case{"two loci", kTwoLoci, true, true}, Case{"wide gap", kWideGap, false, false}}) {
    SCOPED_TRACE(tuned ? "-autotune's schedule" : "the program's schedule");
    ChainFixture f(k.data, 1, 9, tuned ? autotune : ChainSettings());
    Chain& c = *f.chain;
    if (tuned) {
      EXPECT_EQ(c.schedule().probability(c.moves().breakpoint), 0.25 * (1 - autotune.topShare));
    }
    int withRecombination = 0;
    for (int round = 0; round < 12; ++round) {
      c.modifyChain(200);
      ASSERT_EQ(c.checkState(), "") << k.name << " round " << round;
      for (int i = 0; i < f.data.nloci; ++i) withRecombination += f.state().graph(i).nrec > 0;
    }
    EXPECT_GT(withRecombination, 0) << k.name;
    EXPECT_EQ(f.tally(kSlotRhoBackgLevel).accepted > 0, tuned) << k.name;
    EXPECT_EQ(f.tally(kSlotThetaLog).accepted > 0, tuned) << k.name;
    EXPECT_EQ(f.tally(kSlotTop).accepted > 0, tuned) << k.name;
    for (MoveSlot slot : {kSlotGenealogy, kSlotTree}) {
      EXPECT_GT(f.tally(slot).accepted, 0) << k.name << " " << slot;
    }
    // Where theta's posterior lies near 0, the untuned window can be refused every time; the
    // factor of -autotune then moves it.
    EXPECT_GT(f.tally(kSlotTheta).tried, 0) << k.name;
    EXPECT_GT(f.tally(kSlotTheta).accepted + f.tally(kSlotThetaLog).accepted, 0) << k.name;
    if (k.genotype) {
      EXPECT_GT(f.tally(kSlotHaplotype).tried, 0);
    }
    if (k.missing) {
      EXPECT_GT(f.tally(kSlotMissing).tried, 0);
    }
  }
}

// The whole schedule with f1 fixed: f1 never moves and its move is never tried, and at 0 no
// conversion ever enters a graph and no node sums conversion totals, on genotypes with missing
// entries over two loci. With f1 free the same chain does take conversions in, so the data leave
// room for them.
TEST(Schedule, FixedConversionRatioHoldsAndZeroMeansNoConversion) {
  struct Case {
    std::optional<double> fixed;
    int seed;
  };
  for (const Case& k : {Case{std::nullopt, 11}, Case{0.0, 11}, Case{2.5, 12}}) {
    const std::string label = k.fixed ? "f1 fixed at " + std::to_string(*k.fixed) : "f1 free";
    ChainSettings settings;
    settings.priors.f1Fixed = k.fixed;
    ChainFixture f(kTwoLoci, 1, k.seed, settings);
    Chain& c = *f.chain;
    int conversions = 0;
    for (int cycle = 0; cycle < 3000; ++cycle) {
      c.modifyChain(1);
      for (int i = 0; i < f.data.nloci; ++i) conversions += f.state().graph(i).nconv;
      ASSERT_EQ(f.state().f1(), k.fixed.value_or(f.state().f1())) << label << " cycle " << cycle;
      ASSERT_FALSE(k.fixed == 0.0 && conversions > 0) << label << " cycle " << cycle;
      if (cycle % 500 == 0) {
        ASSERT_EQ(c.checkState(), "") << label << " cycle " << cycle;
      }
    }
    EXPECT_EQ(f.tally(kSlotF1).tried == 0, k.fixed.has_value()) << label;
    // One rate move a cycle: with f1 fixed, always one of the background rates or their scale.
    EXPECT_EQ(f.tally(kSlotRhoBackgRate).tried + f.tally(kSlotRhoBackgScale).tried + f.tally(kSlotF1).tried, 3000)
        << label;
    EXPECT_EQ(conversions > 0, k.fixed != 0.0) << label;
    // Without conversion every total is 0 (f1 multiplies them all); with it, they are summed.
    int summed = 0;
    for (int i = 0; i < f.data.nloci; ++i) {
      for (const Node* n : f.state().graph(i).nodes) {
        summed += (n->isRec() ? n->totancsLeft + n->totancsRight : n->totancs) > 0;
      }
    }
    EXPECT_EQ(summed > 0, k.fixed != 0.0) << label;
  }
}

}  // namespace
