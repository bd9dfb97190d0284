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
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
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

// The graph of locus 0, in this tree's chain and in older ones.
template <class C>
auto firstGraph(const C& c, int) -> decltype(c.graph(0)) {
  return c.graph(0);
}
template <class C>
const Graph& firstGraph(const C& c, long) {
  return *c.genealogy[0];
}

// A chain at beta 1 with the program's default mixing parameters and move probabilities.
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
};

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
    std::printf("%d cycles, %d nodes\n", calls, static_cast<int>(firstGraph(c, 0).nodes.size()));
    return 0;
  }
  struct Kind {
    const char* name;
    void (Chain::*move)();
  };
  std::vector<Kind> kinds = {{"genealogy", &Chain::modifyGenealogy},
                             {"breakpoint", &Chain::modifyTree},
                             {"rates", &Chain::modifyRhoBackg},
                             {"hotspot", &Chain::modifyHotspot},
                             {"theta", &Chain::modifyTheta}};
  if (data.isGenotype()) kinds.push_back({"haplotype", &Chain::modifyHaplotype});
  std::printf("graph: %d nodes, %d recombinations\n", static_cast<int>(firstGraph(c, 0).nodes.size()),
              firstGraph(c, 0).nrec);
  for (const Kind& k : kinds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) (c.*k.move)();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.1f\n", k.name, us / calls);
  }
  return 0;
}
