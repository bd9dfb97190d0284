// The likelihood, checked against an independent scoring of explicitly extracted marginal trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arg_simulator.h"
#include "graph/graph.h"
#include "graph/likelihood_cache.h"
#include "graph/rng.h"
#include "graph_fixtures.h"

namespace {

const double kStat[4] = {0.25, 0.25, 0.25, 0.25};

// The marginal tree at marker i, found by walking up from every tip along the branches that carry
// i, then scored branch by branch: the mutation model on every branch, the stationary probability
// of the root's allele, and the conditioning on at least one mutation.
double marginalTreeLogLik(const Graph& g, int i, double theta, const double* stat) {
  auto freq = [stat](int allele) { return stat[std::string("ACGT").find(static_cast<char>(allele))]; };
  auto upward = [i](const Node* x) -> std::pair<const Node*, int> {
    if (x->isRec()) return x->leftAncLocs[i] != kNotAncestral ? std::make_pair(x->anc1, 1) : std::make_pair(x->anc2, 2);
    return {x->anc1, 1};
  };
  // Incoming branches (lower node, slot) of every node reached by some tip's lineage.
  std::map<const Node*, std::set<std::pair<const Node*, int>>> incoming;
  for (int t = 0; t < g.numTips; ++t) {
    const Node* x = g.findNode(t);
    while (x != g.Root) {
      auto [up, slot] = upward(x);
      incoming[up].insert({x, slot});
      x = up;
    }
  }
  auto isMarginal = [&](const Node* x) { return x->isTip() || incoming[x].size() == 2; };
  auto parentOf = [&](const Node* x) -> const Node* {
    while (x != g.Root) {
      x = upward(x).first;
      if (isMarginal(x)) return x;
    }
    return nullptr;
  };
  auto p = [&](int a, int b, double t) {
    const double e = std::exp(-theta / 2 * t);
    return a == b ? e + (1 - e) * freq(b) : (1 - e) * freq(b);
  };
  double logLik = 0, length = 0;
  const Node* root = nullptr;
  for (const Node* x : g.nodes) {
    if (!isMarginal(x)) continue;
    const Node* parent = parentOf(x);
    if (parent == nullptr) {
      EXPECT_EQ(root, nullptr) << "two marginal roots at marker " << i;
      root = x;
      continue;
    }
    const double t = parent->getTime() - x->getTime();
    logLik += std::log(p(parent->leftAncLocs[i], x->leftAncLocs[i], t));
    length += t;
  }
  return logLik + std::log(freq(root->leftAncLocs[i])) - std::log(1 - std::exp(-theta / 2 * length));
}

void expectMatchesMarginalTrees(const Graph& g, double theta, const std::string& label, const double* stat = kStat) {
  double total = 0;
  for (int i = 0; i < g.nsites; ++i) {
    const double expected = marginalTreeLogLik(g, i, theta, stat);
    total += expected;
    EXPECT_NEAR(g.logllhGraphSingleSite(theta, stat, i), expected, 1e-9 * std::fabs(expected)) << label << " marker " << i;
  }
  EXPECT_NEAR(g.logllhGraph(theta, stat), total, 1e-9 * std::fabs(total)) << label;
}

TEST(Likelihood, TwoTipsClosedForm) {
  World w = simulatedWorld(2, {0, 100, 200}, 4);
  Graph& g = *w.graph;
  for (Node* n : g.nodes) n->leftAncLocs.assign(3, 'G');
  const double t = g.Root->getTime(), theta = 0.7;
  const double e = std::exp(-theta * t / 2);
  const double site = 2 * std::log(e + (1 - e) * 0.25) + std::log(0.25) - std::log(1 - std::exp(-theta * t));
  EXPECT_NEAR(g.logllhGraphSingleSite(theta, kStat, 1), site, 1e-12);
  EXPECT_NEAR(g.logllhGraph(theta, kStat), 3 * site, 1e-12);
}

TEST(Likelihood, MatchesMarginalTreesOnHandBuiltAndSimulatedGraphs) {
  ExampleArg example;
  expectMatchesMarginalTrees(*example.graph, 0.05, "example");
  expectMatchesMarginalTrees(*example.graph, 2.0, "example");

  for (int n : {2, 5, 9}) {
    World w = simulatedWorld(n, kSixMarkers, 50 + n);
    expectMatchesMarginalTrees(*w.graph, 0.3, "tree of " + std::to_string(n));
  }
  // Simulated graphs with crossing-overs, conversions and loops.
  const std::vector<double> positions = {0, 300, 310, 1200, 2500, 2600, 4100, 5000};
  int withRecombination = 0, withConversion = 0, withLoop = 0;
  for (unsigned long seed = 1; seed <= 12; ++seed) {
    Locus l = makeLocus(3 + seed % 5, positions, seed);
    RngPtr rng = makeRng(seed), urng = makeRng(seed + 99);
    SimulatedArg arg = simulateArg(l, rng.get(), urng.get(), 40);
    withRecombination += arg.graph->nrec > 0;
    withConversion += arg.graph->nconv > 0;
    for (const Node* x : arg.graph->nodes) {
      if (x->isCoal() && x->dec1 == x->dec2) {
        ++withLoop;
        break;
      }
    }
    expectMatchesMarginalTrees(*arg.graph, 0.01 + 0.1 * seed, "arg seed " + std::to_string(seed));
    // Unequal frequencies, all different or two alike, give each lower nucleotide its own term.
    const double unequal[2][4] = {{0.1, 0.2, 0.3, 0.4}, {0.3, 0.2, 0.2, 0.3}};
    for (const double* stat : unequal) {
      expectMatchesMarginalTrees(*arg.graph, 0.01 + 0.1 * seed, "arg seed " + std::to_string(seed) + ", unequal", stat);
    }
  }
  EXPECT_GE(withRecombination, 8);
  EXPECT_GE(withConversion, 3);
  EXPECT_GE(withLoop, 1);
}

// Tips hold nucleotides only (the loader replaces every N): another letter is a broken invariant.
// The likelihood of a proposal is updated from the graph it was copied from, recomputing only the
// markers whose marginal trees the move changed, from the checkpoint below the move's first
// change; it must equal a computation from scratch to the last bit, with every sum and checkpoint
// kept, after every kind of proposal, accepted or not, and after alleles changed in place.
// Graphs dense in recombinations give moves that re-route lineages past nodes where they meet
// nothing, or swap which input of a coalescence they enter by: cases where a marker's marginal
// tree changes or stays without any node at which it meets being touched.
TEST(Likelihood, UpdatesEqualComputationsFromScratch) {
  const std::vector<double> positions = {0, 150, 900, 1000, 1800, 2100, 2105, 3300, 3900, 4400, 4700, 6000};
  int updates = 0, partial = 0, resumed = 0;
  for (unsigned long seed = 1; seed <= 24; ++seed) {
    const Locus base = makeLocus(6 + static_cast<int>(seed % 4), positions, seed);
    RngPtr rng = makeRng(seed + 40), urng = makeRng(seed + 41), chooser = makeRng(seed + 42);
    Locus locus;
    std::unique_ptr<Graph> current = simulateArg(base, rng.get(), urng.get(), 10, &locus).graph;
    Graph proposal(current->numTips, current->nsites, rng.get(), urng.get());
    const double theta = 0.05 * static_cast<double>(seed);
    LikelihoodCache cache, next;
    cache.compute(*current, theta, kStat);
    std::vector<const Node*> changedNodes;
    for (int step = 0; step < 2000; ++step) {
      Graph::copyGraph(proposal, *current);
      const LocusRates rates = locus.rates();
      double h = 0;
      // The breakpoint move names the nodes it changed, and the update compares only those.
      const std::vector<const Node*>* hint = nullptr;
      switch (gsl_rng_uniform_int(chooser.get(), 6)) {
        case 0: h = proposal.addRecCoal(rates); break;
        case 1: h = proposal.deleteRecCoal(rates); break;
        case 2: h = proposal.addconvCoal(rates); break;
        case 3: h = proposal.deleteconvCoal(rates); break;
        case 4: h = proposal.moveNode(0.4, rates); break;
        default:
          if (current->nrec > 0) {
            h = proposal.changeBkpointFollow(rates, &changedNodes);
            hint = &changedNodes;
          }
      }
      if (h == 0 || current->nrec > 60) continue;
      // The first event the proposal changed, as the chain passes it on.
      std::size_t from = proposal.firstChangedEvent();
      if (hint != nullptr) {
        from = 0;
        while (from < proposal.nodes.size() && proposal.nodes[from]->mark != 1) ++from;
      }
      const double updated = next.update(proposal, theta, kStat, *current, cache, hint, from);
      const double fresh = proposal.logllhGraph(theta, kStat);
      ASSERT_EQ(updated, fresh) << "seed " << seed << " step " << step;
      ASSERT_EQ(next.differencesFromScratch(proposal, kStat), "") << "seed " << seed << " step " << step;
      ++updates;
      partial += next.computedMarkers() < proposal.nsites;
      resumed += next.startedAt() > static_cast<std::size_t>(proposal.numTips);
      if (gsl_rng_uniform(chooser.get()) < 0.5) {
        Graph::copyGraph(*current, proposal);
        std::swap(cache, next);
      }
    }
    // Alleles changed in place at a few markers, as the phase and missing-data moves do.
    Node* tip = current->findNode(0);
    std::vector<std::uint64_t> changed(1, 0);
    for (int j : {2, 7}) {
      tip->leftAncLocs[j] = tip->leftAncLocs[j] == 'A' ? 'C' : 'A';
      changed[0] |= std::uint64_t{1} << j;
    }
    current->updatemavec();
    ASSERT_EQ(next.updateAlleles(*current, theta, kStat, changed, cache), current->logllhGraph(theta, kStat));
    EXPECT_EQ(next.differencesFromScratch(*current, kStat), "");
    EXPECT_EQ(next.computedMarkers(), 2);
  }
  EXPECT_GT(updates, 500);
  EXPECT_GT(partial, updates / 4);  // most updates leave some marker alone
  EXPECT_GT(resumed, updates / 4);  // and many change the graph above a checkpoint
}

TEST(LikelihoodDeathTest, UnknownLetterIsABrokenInvariant) {
  ExampleArg example;
  Graph& g = *example.graph;
  g.findNode(2)->leftAncLocs[3] = 'N';
  g.updatemavec();
  EXPECT_DEATH(g.logllhGraphSingleSite(0.1, kStat, 3), "Assertion failed: the allele of a marginal child is a nucleotide");
}

}  // namespace
