// The command line of tessal-summary: `tessal-summary PREFIX [PREFIX ...] [options]` turned into
// the settings of one summary.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace summary {

struct SummarySettings {
  std::vector<std::string> prefixes;  // one per replicate run, in the order given
  double burnin = 0;                  // leading fraction of every run's samples to drop
  double ne = 0;                      // effective population size; 0 when -Ne was not given
  std::string out;                    // output prefix; the first PREFIX when -out was not given
  double threshold = 0.5;             // hotspot coverage probability a stretch must exceed
  bool plot = false;
  std::string chrom;                  // -chrom: the chromosome of a run from native input; empty when not given

  bool haveNe() const { return ne > 0; }
};

// Prints the usage text on `out` and stops with `status`: 1 when no run is named, 0 when the text
// was asked for (-h, --help).
[[noreturn]] void summaryUsage(std::ostream& out, int status = 1);

// Reads the command line. Refusals print a message naming the option and throw RunStopped{1}.
SummarySettings parseSummaryOptions(int argc, const char* const* argv, std::ostream& out);

}  // namespace summary
