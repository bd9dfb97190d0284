// The start built from the data: the graph with the crossing-overs the alleles need, and the
// starting phase of genotypes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/starting_phase.h"
#include "chain_fixture.h"
#include "graph/graph.h"
#include "graph_fixtures.h"

namespace {

Locus locusOf(const std::vector<std::string>& rows, const std::vector<double>& positions) {
  Locus l = makeLocus(static_cast<int>(rows.size()), positions, 3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t m = 0; m < rows[i].size(); ++m) l.seqs[i][m] = rows[i][m];
  }
  return l;
}

// Marker patterns whose fewest crossing-overs are known: a tree needs none, two markers showing all
// four gametes one, and two splits of the tips that alternate along four markers three (each
// marker's tree differs from its neighbour's).
TEST(StartingGraph, HasTheCrossingOversTheMarkersNeed) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int crossings;
  };
  const Case cases[] = {
      {"a tree", {"AAA", "AAC", "CCA", "CAA"}, 0},
      {"four gametes", {"AA", "AC", "CA", "CC"}, 1},
      {"alternating splits", {"AAAA", "ACAC", "CACA", "CCCC"}, 3},
      {"identical tips", {"ACGT", "ACGT", "ACGT"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> positions;
    for (std::size_t m = 0; m < c.rows[0].size(); ++m) positions.push_back(100.0 * (m + 1));
    const Locus l = locusOf(c.rows, positions);
    for (unsigned long seed = 1; seed <= 5; ++seed) {
      RngPtr rng = makeRng(seed), urng = makeRng(seed + 7);
      Graph g(static_cast<int>(c.rows.size()), static_cast<int>(positions.size()), rng.get(), urng.get());
      g.buildFromData(l.scaled.data(), l.seqs, l.rates());
      EXPECT_EQ(l.check(g), "") << c.name << ", seed " << seed;
      EXPECT_EQ(g.ncross, c.crossings) << c.name << ", seed " << seed;
      EXPECT_EQ(g.nconv, 0);
      EXPECT_TRUE(std::isfinite(g.getlogprior(l.rates()))) << c.name;
    }
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kFixture = std::string(TESSAL_SOURCE_DIR) + "/tests/fixtures/hotspot/hotspot.txt";

// On simulated haplotypes the built graph holds together, has a prior, and explains the data far
// better than a tree: its log-likelihood under the same rates and theta is higher for every seed.
// Chains of different seeds start from different graphs.
TEST(StartingGraph, ExplainsSimulatedDataAndDiffersBetweenChains) {
  const std::string text = readFile(kFixture);
  ChainSettings fromData;
  fromData.start = StartingGraph::kFromData;
  std::vector<int> crossings;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    ChainFixture built(text, 1, seed, fromData);
    ChainFixture tree(text, 1, seed);
    EXPECT_EQ(built->checkState(), "") << "seed " << seed;
    EXPECT_TRUE(std::isfinite(built.state().logPrior(0)));
    EXPECT_GT(built.state().logLik(0), tree.state().logLik(0) + 100) << "seed " << seed;
    EXPECT_GT(built.state().graph(0).ncross, 0);
    crossings.push_back(built.state().graph(0).ncross);
    // The built graph is a state like any other: the moves run on it.
    built->modifyChain(20);
    EXPECT_EQ(built->checkState(), "") << "seed " << seed;
  }
  const ChainFixture a(text, 1, 1, fromData), b(text, 1, 2, fromData);
  std::vector<double> ta, tb;
  for (const Node* n : a.state().graph(0).nodes) ta.push_back(n->bkpoint);
  for (const Node* n : b.state().graph(0).nodes) tb.push_back(n->bkpoint);
  EXPECT_NE(ta, tb);
}

// Haplotypes of simulated data, paired into individuals and their alleles exchanged at random
// heterozygous markers (as a genotype file leaves the phase), are largely put back: the switch
// error of the starting phase is well below that of the scrambled input (about one half). The
// exchanges keep every genotype and touch only heterozygous markers.
TEST(StartingPhase, PutsBackMostOfAScrambledPhase) {
  const DataSet d = dataFromText(readFile(kFixture));
  const std::vector<std::vector<int>>& truth = d.seqs[0];
  const int markers = d.nmarkers[0];
  RngPtr rng = makeRng(11);
  std::vector<std::vector<int>> rows = truth;
  for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
    for (int m = 0; m < markers; ++m) {
      if (gsl_rng_uniform(rng.get()) < 0.5) std::swap(rows[i][m], rows[i + 1][m]);
    }
  }
  const std::vector<std::vector<char>> none(rows.size(), std::vector<char>(markers, 0));
  auto switchError = [&](const std::vector<std::vector<int>>& phased) {
    int switches = 0, pairs = 0;
    for (std::size_t i = 0; i + 1 < phased.size(); i += 2) {
      int last = -1;
      for (int m = 0; m < markers; ++m) {
        if (truth[i][m] == truth[i + 1][m]) continue;
        const int note = phased[i][m] == truth[i][m];
        if (last >= 0) switches += note != last, ++pairs;
        last = note;
      }
    }
    return static_cast<double>(switches) / pairs;
  };
  const std::vector<std::vector<char>> exchanged = startingPhase(rows, none, rng.get());
  std::vector<std::vector<int>> phased = rows;
  for (std::size_t i = 0; i < exchanged.size(); ++i) {
    for (int m = 0; m < markers; ++m) {
      if (!exchanged[i][m]) continue;
      EXPECT_NE(rows[2 * i][m], rows[2 * i + 1][m]) << "individual " << i << " marker " << m;
      std::swap(phased[2 * i][m], phased[2 * i + 1][m]);
    }
  }
  EXPECT_GT(switchError(rows), 0.4);
  EXPECT_LT(switchError(phased), 0.25);
}

// A genotype chain started from the data keeps every observed allele with its individual, the
// entries missing one allele included.
TEST(StartingPhase, KeepsTheObservedAllelesOfAChainStartedFromTheData) {
  const std::string text = readFile(std::string(TESSAL_SOURCE_DIR) + "/examples/genotypes.txt");
  ChainSettings fromData;
  fromData.start = StartingGraph::kFromData;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    ChainFixture f(text, 1, seed, fromData);
    EXPECT_EQ(f->checkState(), "") << "seed " << seed;
    f->modifyChain(50);
    EXPECT_EQ(f->checkState(), "") << "seed " << seed;
  }
}

}  // namespace
