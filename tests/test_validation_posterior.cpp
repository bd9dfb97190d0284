// Posterior check on simulated data with a known map (tests/fixtures/hotspot): a run of Tessal puts
// the posterior crossing-over rate clearly higher in the hotspot than outside it and recovers the
// background rate. The default run is short, with a seed at which the chain has found the hotspot
// by then; TESSAL_FULL_VALIDATION=1 runs longer coupled chains from two seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "stats.h"
#include "test_support.h"

namespace {

const std::string kFixture = std::string(TESSAL_SOURCE_DIR) + "/tests/fixtures/hotspot/hotspot.txt";
const double kHotStart = 9000, kHotEnd = 11000, kBackground = 200;

struct PosteriorMap {
  double hot;   // posterior mean rate over the gaps overlapping the hotspot, weighted by length
  double cold;  // the same over every other gap
};

PosteriorMap posteriorMap(const std::string& input) {
  const std::vector<std::string> data = readLines(input);
  std::vector<double> pos;
  std::istringstream last(data[data.size() - 1]);
  for (double x; last >> x;) pos.push_back(x);
  const std::vector<std::string> rho = readLines(input + ".rho");
  std::vector<double> sum(pos.size() - 1, 0.0);
  const std::regex group("\\(([^ ]+) ,");
  int samples = 0;
  for (std::size_t l = 1; l < rho.size(); ++l) {
    std::size_t j = 0;
    for (auto it = std::sregex_iterator(rho[l].begin(), rho[l].end(), group); it != std::sregex_iterator(); ++it) {
      sum.at(j++) += std::stod((*it)[1]);
    }
    EXPECT_EQ(j, sum.size());
    ++samples;
  }
  double hot = 0, hotLength = 0, cold = 0, coldLength = 0;
  for (std::size_t j = 0; j < sum.size(); ++j) {
    const double len = pos[j + 1] - pos[j];
    const double rate = sum[j] / samples;
    if (pos[j + 1] > kHotStart && pos[j] < kHotEnd) {
      hot += rate * len;
      hotLength += len;
    } else {
      cold += rate * len;
      coldLength += len;
    }
  }
  return {hot / hotLength, cold / coldLength};
}

TEST(Validation, PosteriorFindsTheSimulatedHotspot) {
  if (underSanitizer()) GTEST_SKIP() << "statistical checks run in the optimised build";
  struct Run {
    std::vector<std::string> options;
  };
  std::vector<Run> runs;
  if (fullValidation()) {
    runs = {{{"-burnin", "300", "-iter", "900", "-thin", "10", "-nChains", "2", "-seed", "5"}},
            {{"-burnin", "300", "-iter", "900", "-thin", "10", "-nChains", "2", "-seed", "6"}}};
  } else {
    runs = {{{"-burnin", "100", "-iter", "250", "-thin", "5", "-nChains", "1", "-seed", "1"}}};
  }
  for (const Run& run : runs) {
    TempDir dir;
    const std::string input = dir.write("hotspot.txt", readFile(kFixture));
    std::vector<std::string> args = {input};
    args.insert(args.end(), run.options.begin(), run.options.end());
    const RunResult r = runTessalBinary(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const PosteriorMap map = posteriorMap(input);
    std::printf("posterior rate (seed %s): hotspot %.1f, elsewhere %.1f (ratio %.2f); true background %.0f\n",
                run.options.back().c_str(), map.hot, map.cold, map.hot / map.cold, kBackground);
    EXPECT_GT(map.hot, 2 * map.cold);
    EXPECT_GT(map.cold, kBackground / 2);
    EXPECT_LT(map.cold, kBackground * 2);
  }
}

}  // namespace
