// Options of tessal-summary. As in Tessal itself, every value is read in full and a value out of
// range is refused with the option named, so that a typing slip never summarises differently
// from what was asked.
#include "summary/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "main/command_line.h"
#include "main/stop.h"

namespace summary {

// Does not return: the exception carries the status up to the caller, so the destructors on the
// way still run. It is also handed to answerHelp as the function that prints the help text.
void summaryUsage(std::ostream& out, int status) {
  out << "\n"
         "  tessal-summary - posterior summaries of Tessal runs\n"
         "  version: " TESSAL_VERSION
         "\n"
         "\n"
         "  Usage: tessal-summary PREFIX [PREFIX ...] [options]\n"
         "\n"
         "  PREFIX is the output prefix of a finished (or running) Tessal run; several PREFIXes are\n"
         "  replicate runs of the same data with different seeds.\n"
         "\n"
         "  Options: -burnin f     Drop this leading fraction of every run's samples (0 to below 1).\n"
         "                         Default is 0: Tessal has already dropped its own burn-in sweeps.\n"
         "           -Ne n         Effective population size: adds the map in cM/Mb.\n"
         "                         Also writes the genetic maps OUTPREFIX.hapmap.txt, .plink.map,\n"
         "                         .rate.bedGraph and .hotspots.bed.\n"
         "           -chrom NAME   The chromosome of runs from Tessal's native input, for those maps.\n"
         "           -out p        Output prefix. Default is the first PREFIX.\n"
         "           -threshold p  Hotspot coverage probability a stretch must exceed (0 to below 1).\n"
         "                         Default is 0.5.\n"
         "           -plot         Draw OUTPREFIX.map.png and OUTPREFIX.trace.png (needs "
         "python3-matplotlib).\n"
      << helpLine(14);
  // Flushed before the throw so that the text is out however the program ends afterwards.
  out.flush();
  throw RunStopped{status};
}

// One pass from left to right in which prefixes and options may be mixed; a repeated option keeps
// its last value. What depends on several arguments together is settled after the loop, once all
// of them are known.
SummarySettings parseSummaryOptions(int argc, const char* const* argv, std::ostream& out) {
  if (argc < 2) summaryUsage(out);
  SummarySettings s;
  bool outGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Asked for each argument in option position only. A value is consumed together with its
    // option, so in `-out -h` the -h is the output prefix and not a call for help.
    answerHelp(arg, "tessal-summary", summaryUsage, out);
    if (arg.empty() || arg[0] != '-') {
      for (const std::string& p : s.prefixes) {
        if (p == arg) refuse(out, "Run " + arg + " is given twice: its samples would count twice. Exit.");
      }
      s.prefixes.push_back(arg);
      continue;
    }
    // Handled ahead of the value check below because it takes no value.
    if (arg == "-plot") {
      s.plot = true;
      continue;
    }
    // The name is checked before the value, so an unknown option at the end of the line is
    // reported as unknown and not as lacking a value.
    if (arg != "-burnin" && arg != "-Ne" && arg != "-out" && arg != "-threshold" && arg != "-chrom") {
      refuse(out, "Unrecognized option " + arg + " (tessal-summary -h lists them). Exit.");
    }
    if (i + 1 >= argc) refuse(out, "Option " + arg + " needs a value. Exit.");
    // Takes the next argument whatever it begins with, so `-burnin -0.1` reaches the range check
    // instead of being read as another option.
    const char* value = argv[++i];
    if (arg == "-out") {
      if (*value == '\0') refuse(out, "Option -out needs a non-empty output prefix. Exit.");
      s.out = value;
      outGiven = true;
      continue;
    }
    if (arg == "-chrom") {
      const std::string name = value;
      // The name becomes a field of tab- and space-separated files.
      if (name.empty() || name.find_first_of(" \t\n\r\v\f") != std::string::npos) {
        refuse(out, "Option -chrom needs a chromosome name without spaces, not \"" + name + "\". Exit.");
      }
      s.chrom = name;
      continue;
    }
    // Only the three numeric options get this far.
    double v = 0;
    const bool number = parseFinite(value, v);
    // 1 is excluded because dropping the whole of a run would leave nothing to summarise.
    if (arg == "-burnin" && (!number || v < 0 || v >= 1)) {
      refuse(out,
             std::string("Option -burnin needs a fraction from 0 to below 1, not \"") + value + "\". Exit.");
    }
    // 1 is excluded because a stretch must exceed the threshold, and no probability exceeds 1.
    if (arg == "-threshold" && (!number || v < 0 || v >= 1)) {
      refuse(out, std::string("Option -threshold needs a probability from 0 to below 1, not \"") + value +
                      "\". Exit.");
    }
    // 0 must be refused, since a stored 0 means that -Ne was not given.
    if (arg == "-Ne" && (!number || !(v > 0))) {
      refuse(out, std::string("Option -Ne needs a positive number, not \"") + value + "\". Exit.");
    }
    if (arg == "-burnin") s.burnin = v;
    if (arg == "-threshold") s.threshold = v;
    if (arg == "-Ne") s.ne = v;
  }
  // Reached when there are options but no run, as in `tessal-summary -plot`, which passes the argc
  // test above.
  if (s.prefixes.empty()) summaryUsage(out);
  // Waits for the end of the loop because -out may come before or after the first PREFIX.
  if (!outGiven) s.out = s.prefixes.front();
  // Also checked last, so that -chrom may stand before -Ne.
  if (!s.chrom.empty() && !s.haveNe()) {
    refuse(out, "Option -chrom names the chromosome of the genetic maps, which only -Ne writes: give -Ne too. Exit.");
  }
  return s;
}

}  // namespace summary
