// The command line: `Tessal <inputfile> [options]` turned into the settings of one run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// A stretch of one contig, 1-based and inclusive at both ends, as written on the command line: a
// whole contig reaches from 1 to the largest position.
struct GenomicRegion {
  std::string text;  // as given, for messages and the .log
  std::string contig;
  std::int64_t from = 1;
  std::int64_t to = INT64_MAX;
};

struct RunSettings {
  std::string inputPath;
  // Where the output files go (PREFIX.log, PREFIX.rho, ...); empty means the input path.
  std::string prefix;
  // VCF/BCF input only: each region one locus, in this order; none means one locus per contig.
  std::vector<GenomicRegion> regions;
  // VCF/BCF input only: the samples to keep (empty: all), or to leave out when `excludeSamples`
  // (given as ^NAME,... or ^FILE), and the option or file they came from.
  std::vector<std::string> samples;
  bool excludeSamples = false;
  std::string samplesSource;
  // VCF/BCF input only: keep only records whose FILTER holds one of these ("." for none set);
  // empty: every record, whatever its FILTER.
  std::vector<std::string> applyFilters;
  int burnin = 20000;
  int iter = 100000;
  int thin = 10;
  double deltaTheta = 0.2;
  double deltaRhoBackg = 100;
  double deltaRhoBackgScale = 0.1;
  double deltaGamma = 100;  // always equal to deltaRhoBackg once the options are read
  int nChains = 5;
  double temp = 1.05;
  // Threads advancing the chains; 0 means one per chain, at most one per available core.
  int threads = 0;
  // Tune the proposal widths of every temperature level during burn-in.
  bool autotune = false;
  // f1 held at this value for the whole run (0: no conversion at all), or free.
  std::optional<double> f1;
  // f1's prior exponential with this mean (cut at 1000) when positive, else uniform on [0, 1000].
  double f1Mean = 0;
  // Write PREFIX.ckpt every this many sweeps (0: only when stopped by a signal).
  int checkpointEvery = 0;
  // Go on from PREFIX.ckpt instead of starting afresh.
  bool resume = false;
  // The progress line on standard error: 1 always, 0 never, -1 while it is a terminal.
  int progress = -1;
  // The options as given after the input file, kept in a checkpoint for a resume that repeats
  // none of them.
  std::vector<std::string> args;
  // The generator's seed. A negative seed on the command line is taken modulo 2^64; `seedText`
  // is the seed as the .log shows it (signed when it was given negative).
  std::uint64_t seed = 0;
  std::string seedText = "0";

  void setSeed(std::uint64_t value, bool negative = false);
  const std::string& outputPrefix() const { return prefix.empty() ? inputPath : prefix; }
};

// Prints the usage text on `out` and stops the run with `status`: 1 when the command line names no
// input file, 0 when the text was asked for (-h, --help).
[[noreturn]] void usage(std::ostream& out, int status = 1);

// Reads the command line into the run settings, printing warnings on `out`. Refusals print their
// message and throw RunStopped; a returned value is always usable.
RunSettings parseOptions(int argc, const char* const* argv, std::ostream& out);
RunSettings parseOptions(const std::vector<std::string>& argv, std::ostream& out);
