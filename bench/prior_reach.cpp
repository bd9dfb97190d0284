// How well the genealogy proposals reach the prior on a realistic data set: one chain at inverse
// temperature 0 (the data ignored) on the first locus of DATA, the background rate held at RATE in
// every gap and f1 at 0, runs the genealogy and breakpoint moves with the program's uniform draws
// or with shaped draws; its samples of the graph (crossing-overs, root time, total branch length)
// are compared with graphs drawn directly from the same prior by the independent simulator of the
// tests. It prints for each quantity the two means, the integrated autocorrelation time of the
// chain's samples, and the difference of the means in standard errors, the chain's standard error
// taken from its effective sample size (samples over autocorrelation time): beyond 3 or 4, the
// chain has not reached the prior. Then the CPU seconds (burn-in, a quarter of the sampling,
// included). Built and run by bench/prior_reach.sh.
//
//   prior_reach DATA RATE SAMPLES THIN uniform|shaped SEED
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arg_simulator.h"
#include "chain/chain.h"
#include "graph/rng.h"
#include "main/loader.h"
#include "stats.h"

namespace {

// Geyer's initial positive sequence estimate of the integrated autocorrelation time.
double autocorrelationTime(const std::vector<double>& x) {
  const std::size_t n = x.size();
  double m = 0, v = 0;
  for (double y : x) m += y;
  m /= n;
  for (double y : x) v += (y - m) * (y - m);
  v /= n;
  if (v == 0) return NAN;
  auto ac = [&](std::size_t k) {
    double c = 0;
    for (std::size_t i = 0; i + k < n; ++i) c += (x[i] - m) * (x[i + k] - m);
    return c / n / v;
  };
  double tau = -1, previous = HUGE_VAL;
  for (std::size_t k = 0; k + 1 < n; k += 2) {
    double pair = ac(k) + ac(k + 1);
    if (pair <= 0) break;
    pair = std::min(pair, previous);
    previous = pair;
    tau += 2 * pair;
  }
  return tau;
}

struct Draws {
  std::vector<double> crossings, root, length;
  void add(const Graph& g) {
    crossings.push_back(g.ncross);
    root.push_back(g.Root->getTime());
    length.push_back(g.getTottimeGraph());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: prior_reach DATA RATE SAMPLES THIN uniform|shaped SEED\n");
    return 1;
  }
  RunSettings settings;
  settings.inputPath = argv[1];
  settings.seed = 1;
  const double rate = std::atof(argv[2]);
  const int samples = std::atoi(argv[3]), thin = std::atoi(argv[4]);
  const bool shaped = std::string(argv[5]) == "shaped";
  const unsigned long seed = std::strtoul(argv[6], nullptr, 10);
  RngPtr runRng = makeRng(1);
  std::ofstream log;
  std::ostringstream out;
  const DataSet data = loadDataSet(settings, runRng.get(), log, out);
  log.close();
  std::remove((settings.inputPath + ".log").c_str());

  ChainSettings cs;
  cs.priors.f1Fixed = 0;
  if (shaped) cs.draws = ProposalDraws::kShaped;
  Chain c(0.0, data, cs, seed, seed + 1);
  ChainState& state = c.state();
  ChainState::Parameters p = state.parameters();
  p.rhoBackg[0].assign(p.rhoBackg[0].size(), rate);
  state.setParameters(p);
  auto step = [&c] {
    c.run(c.moves().genealogy);
    c.run(c.moves().breakpoint);
  };
  const std::clock_t start = std::clock();
  // Burn-in: a quarter of the sampling, from the starting tree without recombination.
  for (long t = 0; t < static_cast<long>(samples) * thin / 4; ++t) step();
  Draws mcmc;
  for (int s = 0; s < samples; ++s) {
    for (int t = 0; t < thin; ++t) step();
    mcmc.add(state.graph(0));
  }
  const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;

  Locus locus;
  locus.positions = data.positions[0];
  locus.scaled = data.scaledPos[0];
  locus.lengthBp = data.lengths[0];
  locus.seqs = data.seqs[0];
  locus.rho = state.rho()[0];
  locus.gamma = locus.rho;
  locus.f1 = 0;
  RngPtr r = makeRng(seed + 100), ur = makeRng(seed + 101);
  Draws direct;
  for (int n = 0; n < 4 * samples; ++n) direct.add(*simulateArg(locus, r.get(), ur.get()).graph);

  std::printf("%s draws, seed %lu: %d samples every %d proposals of each move, %.1f CPU s\n", argv[5], seed, samples,
              thin, cpu);
  auto report = [](const char* name, const std::vector<double>& chain, const std::vector<double>& draws) {
    const double tau = autocorrelationTime(chain);
    auto variance = [](const std::vector<double>& x) {
      const double m = mean(x);
      double v = 0;
      for (double y : x) v += (y - m) * (y - m);
      return v / (x.size() - 1);
    };
    const double se = std::sqrt(variance(chain) * std::max(tau, 1.0) / chain.size() + variance(draws) / draws.size());
    std::printf("  %-15s mean %.3f, direct %.3f, autocorrelation time %.1f, difference %.1f standard errors\n", name,
                mean(chain), mean(draws), tau, (mean(chain) - mean(draws)) / se);
  };
  report("crossing-overs:", mcmc.crossings, direct.crossings);
  report("root time:", mcmc.root, direct.root);
  report("branch length:", mcmc.length, direct.length);
  return 0;
}
