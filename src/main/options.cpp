// Command-line options, their defaults, the warnings about unwise values and the refusals.
//
// Every value is read in full: a number with trailing text, a fraction where a whole number is
// needed, or a value outside what its option can hold is refused with a message naming the
// option, so that a typing slip never runs a different analysis than the one asked for.
#include "main/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>

#include "chain/priors.h"
#include "main/command_line.h"
#include "main/output_files.h"
#include "main/stop.h"
#include "main/vcf_loader.h"

void RunSettings::setSeed(std::uint64_t value, bool negative) {
  seed = value;
  seedText = negative ? std::to_string(static_cast<std::int64_t>(value)) : std::to_string(value);
}

void usage(std::ostream& out, int status) {
  out << "\n"
         "  Tessal - Quorvane\n"
         "  version: " TESSAL_VERSION "\n"
         "\n"
         "  Usage: Tessal <inputfile> [options]\n"
         "\n"
         "  Options: -burnin n    Number of burnin iterations. Default is 20000.\n"
         "           -iter n      Number of iterations. Default is 100000.\n"
         "           -thin n      Thinning iterations. Default is 10.\n"
         "           -dTheta x    Mixing parameter for theta. Default is 0.2.\n"
         "           -dRho x      Mixing parameter for background recombination rate. Default is 100.\n"
         "           -dScale x    Mixing parameter for the scale of the background rates' prior. Default is 0.1.\n"
         "           -nChains n   Number of chains. Default is 5.\n"
         "           -temp x      Temperature of chains. Default is 1.05.\n"
         "           -seed x      Seed. Default seed is set based on system time.\n"
         "           -prefix p    Output files p.log, p.rho, ... Default is the input path.\n"
         "           -region r    VCF/BCF: CHR, CHR:FROM-TO or CHR:FROM-, one locus each; repeatable.\n"
         "                        Default: each contig.\n"
         "           -samples l   VCF/BCF: NAME,NAME,... samples to keep, ^NAME,... samples to leave out.\n"
         "                        Default is all.\n"
         "           -samples-file f  VCF/BCF: samples to keep, one name a line; ^f: samples to leave out.\n"
         "           -apply-filters l  VCF/BCF: keep only records whose FILTER holds one of l (PASS,.,...).\n"
         "           -threads n   Threads advancing the chains. Default: one per chain, at most one per core.\n"
         "           -autotune    Tune the proposal widths of every chain during burn-in.\n"
         "           -f1 x        Fix the conversion ratio f1 at x, from 0 to 1000; 0: no gene conversion.\n"
         "                        Default: f1 free, uniform on [0, 1000].\n"
         "           -f1Mean x    Exponential prior on f1 with mean x, from 0.001 to 1000, cut at 1000.\n"
         "           -checkpoint n  Write p.ckpt every n sweeps. Default: only when stopped by a signal.\n"
         "           -resume      Go on from p.ckpt, with its options unless given again.\n"
         "           -progress    Show the progress line even when standard error is not a terminal.\n"
         "           -quiet       Never show the progress line.\n"
      << helpLine(13);
  out.flush();
  throw RunStopped{status};
}

namespace {

// A seed: any whole number from -2^63 to 2^64 - 1 (negative ones modulo 2^64).
bool parseSeed(const char* text, RunSettings& s) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  if (text[0] == '-') {
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    s.setSeed(static_cast<std::uint64_t>(v), v < 0);
    return true;
  }
  if (text[0] < '0' || text[0] > '9') return false;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  s.setSeed(v);
  return true;
}

bool within(double x, double lo, double hi) { return lo <= x && x <= hi; }

bool allDigits(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// Digits with commas anywhere among them ("31,000,000"), as bcftools reads positions.
bool stripCommas(const std::string& text, std::string& digits) {
  digits.clear();
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  return allDigits(digits);
}

// CHR, CHR:FROM-TO or CHR:FROM- (to the contig's end), as bcftools takes them. The part after the
// last colon is a stretch only when it reads as one; otherwise the whole text names a contig, so
// that contig names may hold colons themselves (HLA-A*01:01:01:01).
bool parseRegion(const std::string& text, GenomicRegion& region) {
  if (text.empty() || text.find_first_of(" \t\n\r") != std::string::npos) return false;
  region = GenomicRegion{text, text, 1, INT64_MAX};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return true;
  const std::size_t dash = text.find('-', colon + 1);
  std::string from, to;
  if (dash == std::string::npos || !stripCommas(text.substr(colon + 1, dash - colon - 1), from) ||
      (dash + 1 < text.size() && !stripCommas(text.substr(dash + 1), to))) {
    return true;  // no stretch: a contig of that name
  }
  long long a = 0, b = LLONG_MAX;
  if (colon == 0 || !parseWhole(from.c_str(), 1, LLONG_MAX, a) ||
      (!to.empty() && !parseWhole(to.c_str(), 1, LLONG_MAX, b)) || a > b) {
    return false;
  }
  region = GenomicRegion{text, text.substr(0, colon), a, b};
  return true;
}

// NAME,NAME,... as given: empty names are refused.
std::vector<std::string> splitNames(std::ostream& out, const std::string& option, const std::string& value) {
  std::vector<std::string> names;
  std::istringstream list(value);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  if (value.empty() || value.back() == ',' ||
      std::find(names.begin(), names.end(), std::string()) != names.end()) {
    refuseValue(out, option, value.c_str(), "NAME,NAME,... without empty names");
  }
  return names;
}

// Sample names: from the comma-separated list, or one a line from the file (a Windows line end
// and empty lines are ignored). A name given twice is refused.
std::vector<std::string> readSampleNames(std::ostream& out, const std::string& option, const std::string& value) {
  std::vector<std::string> names;
  if (option == "-samples") {
    names = splitNames(out, option, value);
  } else {
    std::ifstream file(value);
    if (!file) refuse(out, "Option -samples-file: the file " + value + " cannot be opened. Exit.");
    for (std::string name; std::getline(file, name);) {
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (!name.empty()) names.push_back(name);
    }
    if (file.bad()) refuse(out, "Option -samples-file: the file " + value + " cannot be read. Exit.");
    if (names.empty()) refuse(out, "Option -samples-file: the file " + value + " names no sample. Exit.");
  }
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second) {
      refuse(out, "Option " + option + " names the sample \"" + name + "\" twice. Exit.");
    }
  }
  return names;
}

// The VCF-only options, their consistency, and an output prefix that would overwrite the input.
void checkInputOptions(std::ostream& out, RunSettings& s, const std::vector<std::string>& vcfOnly) {
  if (!vcfOnly.empty() && inputFormat(s.inputPath) != InputFormat::kVariants) {
    refuse(out, "Option " + vcfOnly.front() + " needs a VCF or BCF input file; " + s.inputPath +
                    " is not one. Exit.");
  }
  for (std::size_t i = 0; i < s.regions.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const GenomicRegion &a = s.regions[j], &b = s.regions[i];
      if (a.contig == b.contig && a.from <= b.to && b.from <= a.to) {
        refuse(out, "Option -region: " + b.text + " overlaps " + a.text + ". Exit.");
      }
    }
  }
  if (s.prefix.empty()) return;
  for (const char* suffix : kOutputSuffixes) {
    std::error_code ec;
    if (std::filesystem::equivalent(s.inputPath, s.prefix + suffix, ec)) {
      refuse(out, "Option -prefix: the output file " + s.prefix + suffix + " is the input file. Exit.");
    }
  }
}

constexpr int kMaxChains = 1000;
constexpr double kMaxRateWidth = 1e6;
const double kF1Max = Priors().f1Max;
constexpr double kF1MeanMin = 0.001;

// The options by the kind of value they take, each with the setting it gives.
struct WholeOption {
  const char* name;
  int RunSettings::*field;
  long long lo;
  long long hi;
};
const WholeOption kWholeOptions[] = {{"-burnin", &RunSettings::burnin, 0, INT_MAX},
                                     {"-iter", &RunSettings::iter, 0, INT_MAX},
                                     {"-thin", &RunSettings::thin, INT_MIN, INT_MAX},
                                     {"-nChains", &RunSettings::nChains, INT_MIN, INT_MAX},
                                     {"-threads", &RunSettings::threads, 1, kMaxChains},
                                     {"-checkpoint", &RunSettings::checkpointEvery, 1, INT_MAX}};
struct RealOption {
  const char* name;
  double RunSettings::*field;
};
const RealOption kRealOptions[] = {{"-dTheta", &RunSettings::deltaTheta},
                                   {"-dRho", &RunSettings::deltaRhoBackg},
                                   {"-dScale", &RunSettings::deltaRhoBackgScale},
                                   {"-temp", &RunSettings::temp}};
// Options without a value.
struct FlagOption {
  const char* name;
  bool RunSettings::*field;
};
const FlagOption kFlagOptions[] = {{"-autotune", &RunSettings::autotune}, {"-resume", &RunSettings::resume}};
// Options whose value is text: all but -prefix are for VCF/BCF input only.
const char* const kTextOptions[] = {"-region", "-samples", "-samples-file", "-prefix", "-apply-filters"};

template <typename Option, std::size_t N>
const Option* findOption(const Option (&options)[N], const std::string& name) {
  for (const Option& o : options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

bool isTextOption(const std::string& name) {
  return std::find(std::begin(kTextOptions), std::end(kTextOptions), name) != std::end(kTextOptions);
}

bool takesValue(const std::string& name) {
  return findOption(kWholeOptions, name) != nullptr || findOption(kRealOptions, name) != nullptr ||
         isTextOption(name) || name == "-f1" || name == "-f1Mean" || name == "-seed";
}

// A run without a readable input file is refused before anything else is looked at.
void requireInputFile(const std::string& path, std::ostream& out) {
  std::ifstream probe(path);
  if (!probe) {
    out << "The inputfile: " << path << " cannot be opened.\n";
    out.flush();
    throw RunStopped{1};
  }
}

void readTextOption(RunSettings& s, const std::string& name, const char* value, std::ostream& out) {
  if (name == "-region") {
    GenomicRegion region;
    if (!parseRegion(value, region)) {
      refuseValue(out, name, value, "CHR, CHR:FROM-TO or CHR:FROM- with whole numbers 1 <= FROM <= TO");
    }
    s.regions.push_back(region);
  } else if (name == "-samples" || name == "-samples-file") {
    if (!s.samplesSource.empty() && (s.samplesSource == "-samples") != (name == "-samples")) {
      refuse(out, "Options -samples and -samples-file cannot be used together. Exit.");
    }
    // A leading ^ leaves the samples out, as bcftools's -s and -S take it.
    const bool exclude = *value == '^';
    const std::string list = exclude ? value + 1 : value;
    s.samples = readSampleNames(out, name, list);
    s.excludeSamples = exclude;
    s.samplesSource = name == "-samples" ? name : "-samples-file " + std::string(value);
  } else if (name == "-apply-filters") {
    s.applyFilters = splitNames(out, name, value);
  } else {
    if (*value == '\0') refuseValue(out, name, value, "a path");
    s.prefix = value;
  }
}

void readNumberOption(RunSettings& s, const std::string& name, const char* value, std::ostream& out) {
  if (const WholeOption* whole = findOption(kWholeOptions, name)) {
    long long v = 0;
    if (!parseWhole(value, whole->lo, whole->hi, v)) {
      refuseValue(out, name, value,
                  "a whole number from " + std::to_string(whole->lo) + " to " + std::to_string(whole->hi));
    }
    s.*whole->field = static_cast<int>(v);
  } else if (name == "-f1") {
    double v = 0;
    if (!parseFinite(value, v) || !within(v, 0, kF1Max))
      refuseValue(out, name, value, "a number from 0 to 1000");
    s.f1 = v == 0 ? 0 : v;  // -0 is 0, and prints so
  } else if (name == "-f1Mean") {
    double v = 0;
    // A smaller mean is f1 = 0 in all but name (-f1 0), and would make f1's log density overflow.
    if (!parseFinite(value, v) || !within(v, kF1MeanMin, kF1Max)) {
      refuseValue(out, name, value, "a number from 0.001 to 1000");
    }
    s.f1Mean = v;
  } else if (const RealOption* real = findOption(kRealOptions, name)) {
    double& field = s.*real->field;
    if (!parseFinite(value, field)) refuseValue(out, name, value, "a finite number");
    // A wider window proposes background rates so far above the others that the genealogy's
    // rate totals lose them to rounding. The other widths only ever meet their own parameter's
    // prior, which refuses any absurd value it is offered.
    if (name == "-dRho" && !(std::fabs(field) <= kMaxRateWidth)) {
      refuseValue(out, name, value,
                  "a number from -1e6 to 1e6 (the half-width of the background-rate window)");
    }
  } else if (!parseSeed(value, s)) {
    refuseValue(out, name, value, "a whole number from -9223372036854775808 to 18446744073709551615");
  }
}

// The values that cannot run, refused, and the unwise ones, warned about.
void checkValues(const RunSettings& s, std::ostream& out) {
  // A fixed ratio has no prior to shape.
  if (s.f1 && s.f1Mean > 0) refuse(out, "Options -f1 and -f1Mean cannot be used together. Exit.");

  if (s.burnin < 1000000 || s.iter < 1000000) out << "warning: small number of burnin and iterations.\n";
  if (s.thin < 1) refuse(out, "thin has to be > 0. Exit.");
  if (s.thin < 300) out << "warning: small number of thinning iterations.\n";
  if (!within(s.deltaTheta, 0.05, 1) || !within(s.deltaRhoBackgScale, 0.02, 1) ||
      !within(s.deltaRhoBackg, 1, 200)) {
    out << "warning: unexpected mixing parameter values. Need to check the acceptance rate.\n";
  }
  if (s.nChains < 1) refuse(out, "nChains has to be > 0. Exit.");
  if (s.nChains > kMaxChains)
    refuse(out, "nChains has to be at most " + std::to_string(kMaxChains) + ". Exit.");
  if (s.nChains > 5) out << "warning: higher number of chains will slow down the program.\n";
  if (!(s.temp > 1)) refuse(out, "Incorrect chain temperature. It has to be > 1.");
  if (s.temp > 1.5) out << "warning: higher temperature will make the chain swapping rate low.\n";
  out << "\n";
}

}  // namespace

RunSettings parseOptions(int argc, const char* const* argv, std::ostream& out) {
  if (argc < 2) usage(out);
  answerHelp(argv[1], "Tessal", usage, out);

  RunSettings s;
  s.inputPath = argv[1];
  s.setSeed(static_cast<std::uint64_t>(std::time(nullptr)));
  requireInputFile(s.inputPath, out);

  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) != "-resume") s.args.push_back(argv[i]);
  }
  std::vector<std::string> vcfOnly;  // the VCF-only options given, in order
  for (int i = 2; i < argc;) {
    const std::string name = argv[i];
    answerHelp(name, "Tessal", usage, out);
    // The last of -progress and -quiet holds, so that a resume can override the stored one.
    if (name == "-progress" || name == "-quiet") {
      s.progress = name == "-progress" ? 1 : 0;
      ++i;
      continue;
    }
    if (const FlagOption* flag = findOption(kFlagOptions, name)) {
      s.*flag->field = true;
      ++i;
      continue;
    }
    if (!takesValue(name)) refuse(out, "Unrecognized option " + name + " (Tessal -h lists them). Exit.");
    // The argument after a name is its value, even when it starts with a dash.
    if (i + 1 >= argc) refuse(out, "Option " + name + " needs a value. Exit.");
    const char* value = argv[i + 1];
    i += 2;
    if (isTextOption(name)) {
      if (name != "-prefix") vcfOnly.push_back(name);
      readTextOption(s, name, value, out);
    } else {
      readNumberOption(s, name, value, out);
    }
  }
  checkInputOptions(out, s, vcfOnly);
  checkValues(s, out);
  s.deltaGamma = s.deltaRhoBackg;
  return s;
}

RunSettings parseOptions(const std::vector<std::string>& argv, std::ostream& out) {
  std::vector<const char*> pointers;
  for (const std::string& a : argv) pointers.push_back(a.c_str());
  return parseOptions(static_cast<int>(pointers.size()), pointers.data(), out);
}
