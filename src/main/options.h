// The command line: `Tessal <inputfile> [options]` turned into the settings of one run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct RunSettings {
  std::string inputPath;
  int burnin = 20000;
  int iter = 100000;
  int thin = 10;
  double deltaTheta = 0.2;
  double deltaRhoBackg = 100;
  double deltaRhoBackgScale = 0.1;
  double deltaGamma = 100;  // always equal to deltaRhoBackg once the options are read
  int nChains = 5;
  double temp = 1.05;
  // The generator's seed. A negative seed on the command line is taken modulo 2^64; `seedText`
  // is the seed as the .log shows it (signed when it was given negative).
  std::uint64_t seed = 0;
  std::string seedText = "0";

  void setSeed(std::uint64_t value, bool negative = false);
};

// Prints the usage text on `out` and stops the run with status 1.
[[noreturn]] void usage(std::ostream& out);

// Reads the command line into the run settings, printing warnings on `out`. Refusals print their
// message and throw RunStopped; a returned value is always usable.
RunSettings parseOptions(int argc, const char* const* argv, std::ostream& out);
