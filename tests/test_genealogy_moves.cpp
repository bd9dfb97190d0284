// The chain's genealogy, breakpoint, haplotype and missing-data moves, and the whole schedule
// keeping every cached value exact on one and on several loci.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chain/chain.h"
#include "graph/rng.h"
#include "chain_fixture.h"
#include "test_support.h"

namespace {

using Topology = Chain::Topology;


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
    std::vector<std::pair<double, Topology>> at;
  };
  const std::vector<Case> cases = {
      {0, 0, {{0.2, Topology::kMoveNode}, {0.359, Topology::kMoveNode}, {0.3601, Topology::kAddCrossing},
              {0.679, Topology::kAddCrossing}, {0.6801, Topology::kAddConversion}, {0.999, Topology::kAddConversion}}},
      {3, 2, {{0.35, Topology::kMoveNode}, {0.37, Topology::kAddCrossing}, {0.53, Topology::kAddConversion},
              {0.69, Topology::kDeleteCrossing}, {0.85, Topology::kDeleteConversion}}},
      {100000, 0, {{0.37, Topology::kAddConversion}, {0.69, Topology::kDeleteCrossing}}},
  };
  for (const Case& c : cases) {
    for (const auto& [u, kind] : c.at) EXPECT_EQ(Chain::topologyKind(u, c.ncross, c.nconv), kind) << c.ncross << " " << u;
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
    EXPECT_EQ(Chain::selectionFactor(f.kind, f.n), f.factor) << f.n;
  }
}

TEST(GenealogyMoves, TreeMoveWithoutRecombinationDoesNothing) {
  ChainFixture f(kHaplotypes, 1, 3);
  Chain& c = *f.chain;
  ASSERT_EQ(c.genealogy[0]->nrec, 0);
  const double next = f.peek();
  c.modifyTree();
  EXPECT_EQ(c.nTried[kSlotTree], 0);
  EXPECT_EQ(f.peek(), next);  // nothing was drawn
}

TEST(GenealogyMoves, WaitMoveAtZeroTemperatureAlwaysAccepts) {
  ChainFixture f(kHaplotypes, 0, 4);
  Chain& c = *f.chain;
  int waits = 0;
  for (int t = 0; t < 400; ++t) {
    const bool wait = f.peek() < 0.2;
    const int accepted = c.nAccepted[kSlotGenealogy];
    c.modifyGenealogy();
    if (wait) {
      ++waits;
      EXPECT_EQ(c.nAccepted[kSlotGenealogy], accepted + 1);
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
    RngPtr clone(gsl_rng_clone(c.rng));
    EXPECT_EQ(gsl_rng_uniform_int(clone.get(), 1), 0u);
    bool exchanges = false;
    for (int j = 0; j < 3; ++j) exchanges |= gsl_rng_uniform_pos(clone.get()) < 0.1;
    const int accepted = c.nAccepted[kSlotHaplotype];
    c.modifyHaplotype();
    if (!exchanges) {
      ++unchanged;
      EXPECT_EQ(c.nAccepted[kSlotHaplotype], accepted + 1) << "a proposal exchanging nothing is accepted";
    }
  }
  EXPECT_GT(unchanged, 100);
  EXPECT_EQ(c.nTried[kSlotHaplotype], 300);
  EXPECT_EQ(c.checkState(), "");
}

TEST(AlleleMoves, MissingEntryFlips) {
  // At zero temperature every flip is accepted: a third letter becomes the first allele.
  ChainFixture hot("1 g 2 3\nACG\nTCA\nANG\nTCA\n10 20 30\n", 0, 6);
  Chain& h = *hot.chain;
  ASSERT_EQ(h.missing->size(), 1u);
  Node* tip = h.genealogy[0]->findNode(2);
  const int first = h.SNPs[0][1][0], second = h.SNPs[0][1][1];
  tip->leftAncLocs[1] = 'G' == first || 'G' == second ? 'T' : 'G';
  h.genealogy[0]->updatemavec();
  h.rescoreLikelihood();
  h.modifyMissingData();
  EXPECT_EQ(tip->leftAncLocs[1], first);
  h.modifyMissingData();
  EXPECT_EQ(tip->leftAncLocs[1], second);
  EXPECT_EQ(h.checkState(), "");

  // A rejected flip leaves the tip, the material and the likelihood as they were.
  ChainFixture cold("1 g 3 5\nACGTA\nTCATA\nANGTC\nTCATA\nACGTT\nTCNTA\n10 20 30 40 50\n", 1, 7);
  Chain& c = *cold.chain;
  int rejected = 0;
  for (int t = 0; t < 200; ++t) {
    const Graph before(*c.genealogy[0]);
    const double ll = c.logLik[0];
    const int accepted = c.nAccepted[kSlotMissing];
    c.modifyMissingData();
    if (c.nAccepted[kSlotMissing] == accepted) {
      ++rejected;
      EXPECT_EQ(before.differencesFrom(*c.genealogy[0]), "");
      EXPECT_EQ(c.logLik[0], ll);
    }
  }
  EXPECT_GT(rejected, 0);
  EXPECT_EQ(c.nTried[kSlotMissing], 200);
  EXPECT_EQ(c.checkState(), "");
}

// Every move of the schedule, many cycles: graphs stay consistent and every cached value equals
// a fresh recomputation, on haplotypes, on genotypes with missing entries, on two loci whose
// markers and lengths differ, and on a locus longer than a megabase.
TEST(Schedule, CachesStayExactWithEveryMove) {
  struct Case {
    const char* name;
    const char* data;
    bool genotype;
    bool missing;
  };
  for (const Case& k : {Case{"haplotypes", kHaplotypes, false, false}, Case{"genotypes", kGenotypes, true, true},
                        Case{"two loci", kTwoLoci, true, true}, Case{"wide gap", kWideGap, false, false}}) {
    ChainFixture f(k.data, 1, 9);
    Chain& c = *f.chain;
    const double pMissing = k.missing ? 0.02 : 0, pHaplotype = k.genotype ? 0.05 : 0;
    c.setupProb(1 - (0.4 + pMissing + pHaplotype), 0, pMissing, pHaplotype, 0, 0, 0.3, 0.1);
    int withRecombination = 0;
    for (int round = 0; round < 12; ++round) {
      c.modifyChain(200);
      ASSERT_EQ(c.checkState(), "") << k.name << " round " << round;
      for (const auto& g : c.genealogy) withRecombination += g->nrec > 0;
    }
    EXPECT_GT(withRecombination, 0) << k.name;
    for (int slot : {kSlotGenealogy, kSlotTree, kSlotTheta}) EXPECT_GT(c.nAccepted[slot], 0) << k.name << " " << slot;
    if (k.genotype) {
      EXPECT_GT(c.nTried[kSlotHaplotype], 0);
    }
    if (k.missing) {
      EXPECT_GT(c.nTried[kSlotMissing], 0);
    }
  }
}

}  // namespace
