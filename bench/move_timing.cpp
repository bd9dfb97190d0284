// Times each kind of move of one chain, for bench/bench.sh. The source builds against the current
// tree and against older commits (whose chain borrowed its generators), so the two can be
// compared side by side on the same states: both builds give identical chains for one seed.
//
//   move_timing DATA WARMUP_CYCLES CALLS   times every move kind after a warm-up
//   move_timing DATA WARMUP_CYCLES CYCLES -profile
//                                          runs CYCLES schedule cycles after the warm-up, with
//                                          callgrind's instrumentation on for them alone (run it
//                                          under valgrind --tool=callgrind --instr-atstart=no)
//   move_timing -cycles SWEEPS CHAINS      the number of schedule cycles a run of that size makes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "chain/chain.h"
#if __has_include("main/loader.h")
#include "main/loader.h"
#else
#include "main/dataset.h"
#endif
#include "graph/rng.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

// The driver's cycle counts: 500 times the next value of the C library's 48-bit stream from its
// unseeded state, one per chain and sweep.
long long scheduleCycles(long long sweeps, int chains) {
  unsigned short state[3] = {0, 0, 0};
  long long total = 0;
  for (long long s = 0; s < sweeps * chains; ++s) total += static_cast<long long>(500 * erand48(state));
  return total;
}

#if __has_include("chain/move.h")
// A chain at beta 1 with the program's settings and schedule; its moves by name.
struct BenchChain {
  std::unique_ptr<Chain> chain;

  explicit BenchChain(const DataSet& data)
      : chain(std::make_unique<Chain>(1.0, data, ChainSettings(), 11, 12)) {}
  const Graph& firstGraph() const { return chain->state().graph(0); }
  std::vector<std::pair<const char*, std::function<void()>>> kinds(bool genotypes) const {
    Chain& c = *chain;
    Chain::Moves& m = c.moves();
    std::vector<std::pair<const char*, std::function<void()>>> out = {
        {"genealogy", [&c, &m] { c.run(m.genealogy); }},
        {"breakpoint", [&c, &m] { c.run(m.breakpoint); }},
        {"rates", [&c, &m] { c.run(m.rates); }},
        {"hotspot", [&c, &m] { c.run(m.hotspots); }},
        {"theta", [&c, &m] { c.run(m.theta); }}};
    if (genotypes) out.push_back({"haplotype", [&c, &m] { c.run(m.haplotype); }});
    return out;
  }
};
#else
// The same for older trees, whose chain had public members, one method per move and its move
// probabilities and widths set after construction.
template <class C>
auto graphOf(const C& c, int) -> decltype(c.graph(0)) {
  return c.graph(0);
}
template <class C>
const Graph& graphOf(const C& c, long) {
  return *c.genealogy[0];
}

struct BenchChain {
  RngPtr rng = makeRng(11);
  RngPtr urng = makeRng(12);
  std::unique_ptr<Chain> chain;

  explicit BenchChain(const DataSet& data) {
    if constexpr (std::is_constructible<Chain, double, const DataSet&, gsl_rng*, gsl_rng*>::value) {
      chain = std::make_unique<Chain>(1.0, data, rng.get(), urng.get());
    } else {
      chain = std::make_unique<Chain>(1.0, data, 11, 12);
    }
    chain->setupMixingPar(0.2, 100, 0.1, 100);
    const double pMissing = data.missing.empty() ? 0 : 0.02;
    const double pHaplotype = data.isGenotype() ? 0.05 : 0;
    chain->setupProb(1 - (0.4 + pMissing + pHaplotype), 0, pMissing, pHaplotype, 0, 0, 0.3, 0.1);
  }
  const Graph& firstGraph() const { return graphOf(*chain, 0); }
  std::vector<std::pair<const char*, std::function<void()>>> kinds(bool genotypes) const {
    Chain& c = *chain;
    std::vector<std::pair<const char*, std::function<void()>>> out = {
        {"genealogy", [&c] { c.modifyGenealogy(); }},
        {"breakpoint", [&c] { c.modifyTree(); }},
        {"rates", [&c] { c.modifyRhoBackg(); }},
        {"hotspot", [&c] { c.modifyHotspot(); }},
        {"theta", [&c] { c.modifyTheta(); }}};
    if (genotypes) out.push_back({"haplotype", [&c] { c.modifyHaplotype(); }});
    return out;
  }
};
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "-cycles") {
    std::printf("%lld\n", scheduleCycles(std::atoll(argv[2]), std::atoi(argv[3])));
    return 0;
  }
  const bool profile = argc == 5 && std::string(argv[4]) == "-profile";
  if (argc != 4 && !profile) {
    std::fprintf(stderr, "usage: move_timing DATA WARMUP_CYCLES CALLS [-profile] | move_timing -cycles SWEEPS CHAINS\n");
    return 1;
  }
  RunSettings settings;
  settings.inputPath = argv[1];
  settings.seed = 1;
  RngPtr runRng = makeRng(1);
  std::ofstream log;
  std::ostringstream out;
  const DataSet data = loadDataSet(settings, runRng.get(), log, out);
  log.close();
  std::remove((settings.inputPath + ".log").c_str());

  BenchChain b(data);
  Chain& c = *b.chain;
  c.modifyChain(std::atoi(argv[2]));
  const int calls = std::atoi(argv[3]);
  if (profile) {
    CALLGRIND_START_INSTRUMENTATION;
    c.modifyChain(calls);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%d cycles, %d nodes\n", calls, static_cast<int>(b.firstGraph().nodes.size()));
    return 0;
  }
  std::printf("graph: %d nodes, %d recombinations\n", static_cast<int>(b.firstGraph().nodes.size()),
              b.firstGraph().nrec);
  for (const auto& [name, move] : b.kinds(data.isGenotype())) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) move();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.1f\n", name, us / calls);
  }
  return 0;
}
