// Command line: the usage text, warnings in their fixed order, refusals and their statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/options.h"
#include "main/stop.h"
#include "test_support.h"

namespace {

// Outcome of one parseOptions call. When the call throws, settings keeps its default-constructed
// values, so it is worth reading only after status has been checked to be -1.
struct Parsed {
  RunSettings settings;
  std::string out;
  int status = -1;  // -1: parseOptions returned
};

// Runs parseOptions in-process on a full argument list, program name included. A RunStopped
// becomes a status in the result; an exception of another type passes through and fails the test
// that called.
Parsed parse(std::vector<std::string> args) {
  // These pointers refer to the strings owned by args, which must stay alive and unmodified until
  // parseOptions returns. No terminating null pointer is added, so argc alone bounds the array.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out;
  try {
    p.settings = parseOptions(static_cast<int>(argv.size()), argv.data(), out);
  } catch (const RunStopped& s) {
    p.status = s.status;
  }
  // Collected after the try block so that text printed before a refusal is kept. Several tests
  // check that the warnings are still there ahead of the refusal.
  p.out = out.str();
  return p;
}

// Gives each test a fresh directory with a small plain-text input file, and a helper that puts
// options behind that file's name.
class OptionsTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this
  // initialiser already writes into the directory.
  std::string input = dir.write("data.txt", "1 h 2 2 AC AT 1 2\n");
  // Builds program name, input path, then the options in the order given. Order matters, because a
  // repeated option takes its last value.
  std::vector<std::string> with(std::vector<std::string> options) {
    std::vector<std::string> a{"Tessal", input};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }
};

// Settings large enough that neither the small-run nor the small-thin warning appears; parsing
// them alone prints just the closing blank line. Options added after them therefore show only
// their own messages.
const char* kQuiet[] = {"-burnin", "1000000", "-iter", "1000000", "-thin", "300"};
const std::string kSmallRun = "warning: small number of burnin and iterations.\n";
const std::string kSmallThin = "warning: small number of thinning iterations.\n";
const std::string kMixing = "warning: unexpected mixing parameter values. Need to check the acceptance rate.\n";

// The usage text: its head, a line for every option the command line takes (each with its own
// text), status 1 when no input file is named.
TEST(Usage, UsageTextListsEveryOptionAndStatusOne) {
  Parsed p = parse({"Tessal"});
  EXPECT_EQ(p.status, 1);
  std::vector<std::string> lines;
  std::istringstream s(p.out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  // Stops the test here if the text is too short, because lines[14] below would otherwise read
  // past the end of the vector.
  ASSERT_GE(lines.size(), 15u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  Tessal - Quorvane");
  EXPECT_EQ(lines[2], "  version: 1.0.0");
  EXPECT_EQ(lines[4], "  Usage: Tessal <inputfile> [options]");
  EXPECT_EQ(lines[6], "  Options: -burnin n    Number of burnin iterations. Default is 20000.");
  EXPECT_EQ(lines[14], "           -seed x      Seed. Default seed is set based on system time.");
  EXPECT_EQ(p.out.back(), '\n');
  std::map<std::string, std::string> described;  // option -> the text after it
  for (const std::string& line : lines) {
    // The first option shares its line with the "  Options:" heading. Cutting those 10 characters
    // makes -burnin the first word, as the option name is on the other option lines.
    std::istringstream words(line.rfind("  Options:", 0) == 0 ? line.substr(10) : line);
    std::string name;
    words >> name;
    // Lines whose first word lacks a leading dash are skipped. The key is the whole word, so -f1
    // and -f1Mean get separate entries although one begins with the other.
    if (name.rfind("-", 0) == 0) described[name] = line.substr(line.find(name) + name.size());
  }
  for (const char* option : {"-burnin", "-iter", "-thin", "-dTheta", "-dRho", "-dScale", "-nChains", "-temp",
                             "-seed", "-prefix", "-region", "-samples", "-samples-file", "-apply-filters",
                             "-threads", "-autotune", "-f1", "-f1Mean", "-checkpoint", "-resume", "-progress",
                             "-quiet"}) {
    // The key is present or absent in a map, so the count is 0 or 1; two lines for the same option
    // would still give 1.
    EXPECT_EQ(described.count(option), 1u) << option << " is missing from the usage text";
  }
  EXPECT_NE(described["-dScale"].substr(3), described["-dRho"].substr(3));
  EXPECT_NE(p.out.find("--help"), std::string::npos);
  EXPECT_NE(p.out.find("--version"), std::string::npos);
}

// -h, --help and --version answer on standard output with status 0, in place of the input file
// or among the options; both programs alike.
TEST(Usage, HelpAndVersionOnStandardOutputWithStatusZero) {
  TempDir dir;
  const std::string input = dir.write("data.txt", "1 h 2 2 AC AT 1 2\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a snippet
  };
  // These run the built programs instead of parseOptions, so the exit status and the split between
  // standard output and standard error are the real ones. The third case names a readable input
  // and a valid option before --help, and still has to answer with help alone.
  const std::vector<Case> cases = {
      {{TESSAL_BINARY, "-h"}, "  Usage: Tessal <inputfile> [options]\n"},
      {{TESSAL_BINARY, "--help"}, "  Usage: Tessal <inputfile> [options]\n"},
      {{TESSAL_BINARY, input, "-iter", "5", "--help"}, "  Usage: Tessal <inputfile> [options]\n"},
      {{TESSAL_BINARY, "--version"}, "Tessal " TESSAL_VERSION "\n"},
      {{TESSAL_SUMMARY_BINARY, "-h"}, "  Usage: tessal-summary PREFIX [PREFIX ...] [options]\n"},
      {{TESSAL_SUMMARY_BINARY, "run", "--help"}, "  Usage: tessal-summary PREFIX [PREFIX ...] [options]\n"},
      {{TESSAL_SUMMARY_BINARY, "--version"}, "tessal-summary " TESSAL_VERSION "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.out;
    // Only a piece of the output is compared, so the rest of the help text can change without
    // touching this table.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args.back() << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.args.back();
  }
  // Without -prefix the input path itself is the output prefix, so a run started by the third case
  // would be expected to leave its files beside the input.
  EXPECT_FALSE(fileExists(input + ".log"));  // nothing run, nothing written
}

// Each case compares the complete output, so an additional, missing or reordered message fails. A
// parse that succeeds ends its output with an empty line; a refusal ends with its own message and
// no empty line after it.
TEST_F(OptionsTest, WarningsAndRefusalsInTheirFixedOrder) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
    int status;
  };
  const std::vector<std::string> q(std::begin(kQuiet), std::end(kQuiet));
  // Appends to a copy of the quiet settings. Since later values win, quiet({"-thin", "0"}) tests
  // thin 0 in spite of the 300 before it.
  auto quiet = [&](std::vector<std::string> more) {
    std::vector<std::string> a = q;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The table pins down the order of checks. With "-foo 3 -nChains 0" only the unknown option is
  // reported, with no small-run warning, so names are checked before any setting is judged. With
  // "-burnin 5 -thin -3" the small-run warning comes first and the thin refusal second. With
  // "-nChains 0 -temp 0.5" both small-run and small-thin warnings precede the nChains refusal, and
  // the bad temperature goes unmentioned. Three parameters out of bounds at once still give a
  // single mixing warning.
  const std::vector<Case> cases = {
      {{}, kSmallRun + kSmallThin + "\n", -1},
      {q, "\n", -1},
      {quiet({"-temp", "1"}), "Incorrect chain temperature. It has to be > 1.\n", 1},
      {quiet({"-temp", "1.5"}), "\n", -1},
      {quiet({"-temp", "1.5001"}), "warning: higher temperature will make the chain swapping rate low.\n\n", -1},
      {quiet({"-nChains", "0"}), "nChains has to be > 0. Exit.\n", 1},
      {quiet({"-nChains", "6"}), "warning: higher number of chains will slow down the program.\n\n", -1},
      {quiet({"-dRho", "0.5"}), kMixing + "\n", -1},
      // The bounds themselves are accepted silently; a value just outside any of them warns once.
      {quiet({"-dTheta", "0.05", "-dScale", "0.02", "-dRho", "1"}), "\n", -1},
      {quiet({"-dTheta", "1", "-dScale", "1", "-dRho", "200"}), "\n", -1},
      {quiet({"-dTheta", "0.04", "-dScale", "1.1", "-dRho", "201"}), kMixing + "\n", -1},
      {{"-foo", "3", "-nChains", "0"}, "Unrecognized option -foo (Tessal -h lists them). Exit.\n", 1},
      {quiet({"-iter"}), "Option -iter needs a value. Exit.\n", 1},
      {quiet({"-thin", "0"}), "thin has to be > 0. Exit.\n", 1},
      {{"-burnin", "5", "-thin", "-3"}, kSmallRun + "thin has to be > 0. Exit.\n", 1},
      // Warnings already printed stay; the refusal ends the walk.
      {{"-nChains", "0", "-temp", "0.5"}, kSmallRun + kSmallThin + "nChains has to be > 0. Exit.\n", 1},
  };
  for (const Case& c : cases) {
    // Joins the options into one string, so a failure shows which row of the table it came from.
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    Parsed p = parse(with(c.options));
    EXPECT_EQ(p.out, c.out) << label;
    EXPECT_EQ(p.status, c.status) << label;
  }
}

TEST_F(OptionsTest, ValuesAreReadInFullAndLaterOnesWin) {
  // Values that look odd but are accepted: zero iterations, a negative -dTheta and a temperature
  // in exponent form. The first -burnin value would draw a warning, but the second replaces it.
  Parsed p = parse(with({"-burnin", "500", "-burnin", "2000000", "-iter", "0", "-seed", "42", "-dRho", "0.5",
                         "-dTheta", "-0.3", "-nChains", "3", "-temp", "1.2e0", "-dScale", "0.3"}));
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.burnin, 2000000);
  EXPECT_EQ(p.settings.iter, 0);
  EXPECT_EQ(p.settings.seed, 42u);
  EXPECT_EQ(p.settings.deltaRhoBackg, 0.5);
  // -dRho sets two fields, deltaRhoBackg and deltaGamma. The defaults agree as well: both are 100.
  EXPECT_EQ(p.settings.deltaGamma, 0.5);
  EXPECT_EQ(p.settings.deltaTheta, -0.3);
  EXPECT_EQ(p.settings.deltaRhoBackgScale, 0.3);
  EXPECT_EQ(p.settings.nChains, 3);
  EXPECT_EQ(p.settings.temp, 1.2);
  // thin was not on the command line, so it shows that the other options leave it at its default.
  EXPECT_EQ(p.settings.thin, 10);

  // f1 fixed at either bound of its prior (-0 is 0), or free under an exponential prior.
  for (const char* x : {"0", "-0", "1000", "2.5"}) {
    p = parse(with({"-f1", x}));
    ASSERT_EQ(p.status, -1) << x << p.out;
    // The optional has to hold a value before the next line dereferences it, hence an assertion
    // that ends the test.
    ASSERT_TRUE(p.settings.f1.has_value());
    // Compared as text because -0.0 == 0.0 is true for doubles, while std::to_string gives
    // "-0.000000" and "0.000000". A stored negative zero for "-0" would therefore fail here.
    EXPECT_EQ(std::to_string(*p.settings.f1), std::to_string(std::fabs(std::stod(x)))) << x;
  }
  p = parse(with({"-f1Mean", "1000"}));
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.f1Mean, 1000);
  // A prior mean leaves f1 itself unset, and an unset f1 is what marks it as free rather than
  // fixed.
  EXPECT_FALSE(p.settings.f1.has_value());
  EXPECT_FALSE(parse(with({})).settings.f1.has_value());

  // A flag takes no value: the next argument is the next option.
  p = parse(with({"-autotune", "-threads", "3", "-autotune"}));
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_TRUE(p.settings.autotune);
  // Had -autotune swallowed the argument after it, -threads would be lost and 3 would be taken for
  // an option name. The second -autotune shows that repeating a flag is accepted.
  EXPECT_EQ(p.settings.threads, 3);
  EXPECT_FALSE(parse(with({})).settings.autotune);

  // The seed takes the whole unsigned 64-bit range; a negative one is taken modulo 2^64.
  struct SeedCase {
    const char* text;
    std::uint64_t seed;
    const char* logged;
  };
  // 2^64 - 7 = 18446744073709551609 is the stored form of -7. 4294967297 is 2^32 + 1, which would
  // shrink to 1 if the seed passed through 32 bits. The third case is 2^64 - 1, the largest seed.
  for (const SeedCase& c : {SeedCase{"-7", 18446744073709551609u, "-7"},
                            SeedCase{"4294967297", 4294967297u, "4294967297"},
                            SeedCase{"18446744073709551615", 18446744073709551615u, "18446744073709551615"},
                            SeedCase{"0", 0, "0"}}) {
    p = parse(with({"-seed", c.text}));
    ASSERT_EQ(p.status, -1) << c.text << p.out;
    EXPECT_EQ(p.settings.seed, c.seed) << c.text;
    // seedText keeps the number as the user typed it, so -7 stays "-7" even though the stored seed
    // is the wrapped value.
    EXPECT_EQ(p.settings.seedText, c.logged) << c.text;
  }
}

// A value that is not a whole number (or, for real-valued options, not a finite number), or that
// is out of range for its option, is refused with a message naming the option.
TEST_F(OptionsTest, ValuesThatCannotBeReadAreRefused) {
  // Used for -burnin and -iter. -thin and -nChains are read over the whole int range instead, and
  // their own "has to be > 0" checks follow later; that is why "-thin -3" gives a different kind
  // of message from "-burnin -100".
  const std::string range = "a whole number from 0 to 2147483647";
  // The lower end is that of a signed 64-bit integer, the upper end that of an unsigned one. The
  // cases below step one past each: 2^64 and -2^63 - 1.
  const std::string seedRange = "a whole number from -9223372036854775808 to 18446744073709551615";
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // Whole-number options take plain digits only: "1e3" is refused although it equals 1000.
  // Trailing characters are refused too, so "12abc" does not become 12. For real-valued options
  // 1e400 counts as not finite because it exceeds the range of a double, whereas 1e20 is finite
  // and -dRho refuses it by its own limit.
  const std::vector<Case> cases = {
      {{"-iter", "3000000000"}, "Option -iter needs " + range + ", not \"3000000000\". Exit."},
      {{"-iter", "abc"}, "Option -iter needs " + range + ", not \"abc\". Exit."},
      {{"-iter", "1e3"}, "Option -iter needs " + range + ", not \"1e3\". Exit."},
      {{"-iter", "12abc"}, "Option -iter needs " + range + ", not \"12abc\". Exit."},
      {{"-iter", ""}, "Option -iter needs " + range + ", not \"\". Exit."},
      {{"-burnin", "-100"}, "Option -burnin needs " + range + ", not \"-100\". Exit."},
      {{"-thin", "x"}, "Option -thin needs a whole number from -2147483648 to 2147483647, not \"x\". Exit."},
      {{"-nChains", "2.5"}, "Option -nChains needs a whole number from -2147483648 to 2147483647, not \"2.5\". Exit."},
      {{"-nChains", "1001"}, "nChains has to be at most 1000. Exit."},
      {{"-threads", "0"}, "Option -threads needs a whole number from 1 to 1000, not \"0\". Exit."},
      {{"-threads", "two"}, "Option -threads needs a whole number from 1 to 1000, not \"two\". Exit."},
      {{"-autotune", "-threads"}, "Option -threads needs a value. Exit."},
      {{"-seed", "abc"}, "Option -seed needs " + seedRange + ", not \"abc\". Exit."},
      {{"-seed", "18446744073709551616"}, "Option -seed needs " + seedRange + ", not \"18446744073709551616\". Exit."},
      {{"-seed", "-9223372036854775809"}, "Option -seed needs " + seedRange + ", not \"-9223372036854775809\". Exit."},
      // The argument after a name is its value even when it starts with a dash.
      {{"-seed", "-iter"}, "Option -seed needs " + seedRange + ", not \"-iter\". Exit."},
      {{"-temp", "abc"}, "Option -temp needs a finite number, not \"abc\". Exit."},
      {{"-temp", "1.5x"}, "Option -temp needs a finite number, not \"1.5x\". Exit."},
      {{"-dTheta", "nan"}, "Option -dTheta needs a finite number, not \"nan\". Exit."},
      {{"-dRho", "inf"}, "Option -dRho needs a finite number, not \"inf\". Exit."},
      {{"-dScale", "-inf"}, "Option -dScale needs a finite number, not \"-inf\". Exit."},
      {{"-dRho", "1e400"}, "Option -dRho needs a finite number, not \"1e400\". Exit."},
      {{"-dRho", "1e20"},
       "Option -dRho needs a number from -1e6 to 1e6 (the half-width of the background-rate window), not "
       "\"1e20\". Exit."},
      {{"-dRho", "-1e308"},
       "Option -dRho needs a number from -1e6 to 1e6 (the half-width of the background-rate window), not "
       "\"-1e308\". Exit."},
      // f1 and its prior's mean lie within the prior's support.
      {{"-f1", "-0.5"}, "Option -f1 needs a number from 0 to 1000, not \"-0.5\". Exit."},
      {{"-f1", "1000.001"}, "Option -f1 needs a number from 0 to 1000, not \"1000.001\". Exit."},
      {{"-f1", "nan"}, "Option -f1 needs a number from 0 to 1000, not \"nan\". Exit."},
      {{"-f1", "inf"}, "Option -f1 needs a number from 0 to 1000, not \"inf\". Exit."},
      {{"-f1", "0x"}, "Option -f1 needs a number from 0 to 1000, not \"0x\". Exit."},
      {{"-f1"}, "Option -f1 needs a value. Exit."},
      {{"-f1Mean", "0.0009"}, "Option -f1Mean needs a number from 0.001 to 1000, not \"0.0009\". Exit."},
      {{"-f1Mean", "1001"}, "Option -f1Mean needs a number from 0.001 to 1000, not \"1001\". Exit."},
      {{"-f1Mean", "-nan"}, "Option -f1Mean needs a number from 0.001 to 1000, not \"-nan\". Exit."},
      {{"-f1", "0", "-f1Mean", "2"}, "Options -f1 and -f1Mean cannot be used together. Exit."},
  };
  for (const Case& c : cases) {
    Parsed p = parse(with(c.options));
    EXPECT_EQ(p.status, 1) << c.message;
    // Searched for instead of compared whole, because these cases do not use the quiet settings
    // and warnings may come before the refusal. The added newline makes sure the message ends
    // where expected.
    EXPECT_NE(p.out.find(c.message + "\n"), std::string::npos) << p.out;
  }
}

TEST_F(OptionsTest, DefaultsAndClockSeed) {
  // The clock is read before and after the parse. The default seed must lie between the two
  // readings, which holds even when the second changes during the call; comparing with a single
  // reading would fail now and then.
  const long long before = static_cast<long long>(time(nullptr));
  Parsed p = parse(with({}));
  const long long after = static_cast<long long>(time(nullptr));
  EXPECT_EQ(p.settings.burnin, 20000);
  EXPECT_EQ(p.settings.iter, 100000);
  EXPECT_EQ(p.settings.thin, 10);
  EXPECT_EQ(p.settings.deltaTheta, 0.2);
  EXPECT_EQ(p.settings.deltaRhoBackg, 100);
  EXPECT_EQ(p.settings.deltaRhoBackgScale, 0.1);
  EXPECT_EQ(p.settings.deltaGamma, 100);
  EXPECT_EQ(p.settings.nChains, 5);
  EXPECT_EQ(p.settings.temp, 1.05);
  EXPECT_GE(p.settings.seed, static_cast<std::uint64_t>(before));
  EXPECT_LE(p.settings.seed, static_cast<std::uint64_t>(after));
  // With no -seed given, the text is the decimal form of the seed taken from the clock, so the
  // logged seed can be passed back to repeat the run.
  EXPECT_EQ(p.settings.seedText, std::to_string(p.settings.seed));
}

// A VCF with one sample and no record: enough for the options to tell its format.
std::string writeVcf(const TempDir& dir) {
  // The column names must be separated by tabs, as VCF requires; the column after FORMAT is the
  // one sample, "a".
  return dir.write("data.vcf",
                   "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\n");
}

TEST_F(OptionsTest, RegionsSamplesAndPrefix) {
  const std::string vcf = writeVcf(dir);
  const std::string prefix = dir.path() + "/out/run";
  // Sample b is not in this VCF, yet parsing succeeds: the names are not checked against the
  // file's header at this stage. Regions and samples keep their command-line order.
  Parsed p = parse(
      {"Tessal", vcf, "-region", "HLA:A:5-10", "-region", "2:1-1", "-samples", "b,a", "-prefix", prefix});
  ASSERT_EQ(p.status, -1) << p.out;
  ASSERT_EQ(p.settings.regions.size(), 2u);
  const GenomicRegion& first = p.settings.regions[0];
  EXPECT_EQ(first.text, "HLA:A:5-10");  // split at the last colon
  EXPECT_EQ(first.contig, "HLA:A");
  EXPECT_EQ(first.from, 5);
  EXPECT_EQ(first.to, 10);
  EXPECT_EQ(p.settings.regions[1].contig, "2");
  EXPECT_EQ(p.settings.regions[1].from, 1);
  EXPECT_EQ(p.settings.regions[1].to, 1);
  EXPECT_EQ(p.settings.samples, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.settings.samplesSource, "-samples");
  // The test creates no "out" directory, and parsing accepts the prefix all the same.
  EXPECT_EQ(p.settings.outputPrefix(), prefix);

  // Covers three properties of the name file: a carriage return at the end of a line is dropped,
  // an empty line is skipped, and a space inside a name is kept. The result is "b" and "c d".
  const std::string names = dir.write("names.txt", "b\r\n\nc d\n");
  p = parse({"Tessal", vcf, "-samples-file", names});
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.samples, (std::vector<std::string>{"b", "c d"}));
  EXPECT_EQ(p.settings.samplesSource, "-samples-file " + names);

  p = parse(with({}));
  // Without -prefix the outputs are named after the input path.
  EXPECT_EQ(p.settings.outputPrefix(), input);
  EXPECT_TRUE(p.settings.regions.empty());
  EXPECT_TRUE(p.settings.samples.empty());
  EXPECT_FALSE(p.settings.excludeSamples);
  EXPECT_TRUE(p.settings.applyFilters.empty());

  // A leading ^ leaves the samples out; -apply-filters takes FILTER names and "." for none.
  p = parse({"Tessal", vcf, "-samples", "^b,a", "-apply-filters", "PASS,."});
  ASSERT_EQ(p.status, -1) << p.out;
  // The ^ applies to the whole list and is not part of the first name: "^b,a" gives the names b
  // and a plus the exclude flag.
  EXPECT_EQ(p.settings.samples, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(p.settings.excludeSamples);
  EXPECT_EQ(p.settings.applyFilters, (std::vector<std::string>{"PASS", "."}));
  // For a file the ^ stands before the path, not inside the file, and is removed before the file
  // is opened.
  p = parse({"Tessal", vcf, "-samples-file", "^" + names});
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.samples, (std::vector<std::string>{"b", "c d"}));
  EXPECT_TRUE(p.settings.excludeSamples);
}

// Regions as bcftools takes them: a whole contig, commas in the numbers, an open end; what follows
// the last colon is a stretch only when it reads as one, else part of the contig's name.
TEST_F(OptionsTest, RegionForms) {
  const std::string vcf = writeVcf(dir);
  // An open end is stored as the largest 64-bit integer, so whole contigs and ranges such as "5-"
  // need no separate flag.
  const std::int64_t end = INT64_MAX;
  struct Case {
    const char* text;
    const char* contig;
    std::int64_t from, to;
  };
  // Positions are 1-based and both ends belong to the region, so "5-5" is a single base. In
  // "1:100" the part after the colon has no dash, so the whole text is a contig name; the same
  // goes for "HLA-A*01:01:01:01", whose last part is "01". "HLA:A:5-" is split at its last colon
  // into contig HLA:A from 5 onwards.
  for (const Case& c : {Case{"chr7", "chr7", 1, end}, Case{"chr7:31,000,000-31,500,000", "chr7", 31000000, 31500000},
                        Case{"chr7:31000000-", "chr7", 31000000, end}, Case{"chr7:5-5", "chr7", 5, 5},
                        Case{"HLA-A*01:01:01:01", "HLA-A*01:01:01:01", 1, end}, Case{"1:100", "1:100", 1, end},
                        Case{"1:5-10x", "1:5-10x", 1, end}, Case{"HLA:A:5-", "HLA:A", 5, end}}) {
    Parsed p = parse({"Tessal", vcf, "-region", c.text});
    ASSERT_EQ(p.status, -1) << c.text << p.out;
    ASSERT_EQ(p.settings.regions.size(), 1u);
    // The text is kept exactly as typed, commas included, since the overlap messages quote it.
    EXPECT_EQ(p.settings.regions[0].text, c.text);
    EXPECT_EQ(p.settings.regions[0].contig, c.contig) << c.text;
    EXPECT_EQ(p.settings.regions[0].from, c.from) << c.text;
    EXPECT_EQ(p.settings.regions[0].to, c.to) << c.text;
  }
  // A bare "chr7" runs from 1 to the largest position and so covers everything from 100 on. The
  // message names the later region first, then the earlier one it collides with.
  Parsed p = parse({"Tessal", vcf, "-region", "chr7:100-", "-region", "chr7"});
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.out.find("Option -region: chr7 overlaps chr7:100-. Exit."), std::string::npos) << p.out;
}

TEST_F(OptionsTest, InputOptionsThatCannotBeUsedAreRefused) {
  const std::string vcf = writeVcf(dir);
  const std::string names = dir.write("names.txt", "a\n");
  // Holds only empty lines. Those are skipped, so the file opens but yields no name, which gets a
  // different message from a file that cannot be opened.
  const std::string empty = dir.write("empty.txt", "\n\n");
  // This file and the next two are inputs whose names equal an output of prefix "run" in the same
  // directory. Accepting that prefix would let the run overwrite its own input.
  const std::string rhoInput = dir.write("run.rho", "1 h 2 2 AC AT 1 2\n");
  const std::string scratchInput = dir.write("run.ckpt.tmp", "1 h 2 2 AC AT 1 2\n");
  const std::string sitesInput = dir.write("run.sites.tsv", "1 h 2 2 AC AT 1 2\n");
  const std::string region = "needs CHR, CHR:FROM-TO or CHR:FROM- with whole numbers 1 <= FROM <= TO, not ";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Regions 1:1-10 and 1:10-20 share base 10 and so overlap, even with a region on another contig
  // listed between them. The clash of -samples with -samples-file is tried in both orders, because
  // either one may be read first. "^a,a" counts as a duplicate because the ^ is taken off before
  // names are compared.
  std::vector<Case> cases = {
      {{vcf, "-region", "1:1-10", "-region", "2:1-10", "-region", "1:10-20"},
       "Option -region: 1:10-20 overlaps 1:1-10. Exit."},
      {{vcf, "-samples", "a,,b"},
       "Option -samples needs NAME,NAME,... without empty names, not \"a,,b\". Exit."},
      {{vcf, "-samples", "a,"}, "Option -samples needs NAME,NAME,... without empty names, not \"a,\". Exit."},
      {{vcf, "-samples", ""}, "Option -samples needs NAME,NAME,... without empty names, not \"\". Exit."},
      {{vcf, "-samples", "a,b,a"}, "Option -samples names the sample \"a\" twice. Exit."},
      {{vcf, "-samples-file", dir.path() + "/absent"},
       "Option -samples-file: the file " + dir.path() + "/absent cannot be opened. Exit."},
      {{vcf, "-samples-file", empty}, "Option -samples-file: the file " + empty + " names no sample. Exit."},
      {{vcf, "-samples", "a", "-samples-file", names},
       "Options -samples and -samples-file cannot be used together. Exit."},
      {{vcf, "-samples-file", names, "-samples", "a"},
       "Options -samples and -samples-file cannot be used together. Exit."},
      {{input, "-samples", "a"},
       "Option -samples needs a VCF or BCF input file; " + input + " is not one. Exit."},
      {{input, "-region", "1:1-5"},
       "Option -region needs a VCF or BCF input file; " + input + " is not one. Exit."},
      {{input, "-apply-filters", "PASS"},
       "Option -apply-filters needs a VCF or BCF input file; " + input + " is not one. Exit."},
      {{vcf, "-apply-filters", "PASS,,q10"},
       "Option -apply-filters needs NAME,NAME,... without empty names, not \"PASS,,q10\". Exit."},
      {{vcf, "-samples", "^a,a"}, "Option -samples names the sample \"a\" twice. Exit."},
      {{input, "-prefix", ""}, "Option -prefix needs a path, not \"\". Exit."},
      {{input, "-prefix"}, "Option -prefix needs a value. Exit."},
      {{rhoInput, "-prefix", dir.path() + "/run"},
       "Option -prefix: the output file " + dir.path() + "/run.rho is the input file. Exit."},
      // The checkpoint written aside is renamed over PREFIX.ckpt: it must not be the input either.
      {{scratchInput, "-prefix", dir.path() + "/run"},
       "Option -prefix: the output file " + dir.path() + "/run.ckpt.tmp is the input file. Exit."},
      {{sitesInput, "-prefix", dir.path() + "/run"},
       "Option -prefix: the output file " + dir.path() + "/run.sites.tsv is the input file. Exit."},
  };
  // Text after the last colon that is no stretch belongs to a contig's name (the loader refuses a
  // contig the file lacks); a stretch must read in full.
  for (const char* bad : {":1-100", "1:0-10", "1:10-5", "1: 5-10", "", "1:99999999999999999999-1", "1:0-"}) {
    // Among these, ":1-100" has no contig, "1:0-10" and "1:0-" start below base 1, "1:10-5" runs
    // backwards, and 99999999999999999999 does not fit in 64 bits. They are refused instead of
    // falling back to a contig name as "1:5-10x" does.
    cases.push_back({{vcf, "-region", bad}, "Option -region " + region + "\"" + bad + "\". Exit."});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = {"Tessal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed p = parse(args);
    EXPECT_EQ(p.status, 1) << c.message;
    EXPECT_NE(p.out.find(c.message + "\n"), std::string::npos) << p.out;
  }
}

// Absurd widths and temperatures never end a run in an abort: the background-rate width is
// refused beyond where the rate totals stay exact, the others are harmless (their moves are
// refused by their own priors).
TEST(Options, AbsurdValuesAreRefusedOrHarmless) {
  TempDir dir;
  // The example is copied into the temporary directory because output files are named after the
  // input path; running on the original would write into the source tree.
  const std::string input = dir.write("data.txt", readFile(std::string(TESSAL_SOURCE_DIR) + "/examples/haplotypes.txt"));
  // A very short run with two chains and a fixed seed: enough for the extreme values to be used by
  // the sampler, while staying quick and repeatable.
  const std::vector<std::string> run = {input, "-burnin", "20", "-iter", "20", "-nChains", "2", "-seed", "1"};
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  // 1e6 is the limit of -dRho itself and must still run to the end, while 1e20 is refused with
  // status 1. The remaining cases are huge but finite, so they pass the parser and have to survive
  // the run.
  for (const Case& c : {Case{{"-dRho", "1e20"}, 1}, Case{{"-dRho", "-1e308"}, 1}, Case{{"-dRho", "1e6"}, 0},
                        Case{{"-dTheta", "1e20", "-dScale", "-1e308"}, 0}, Case{{"-dTheta", "-1e308", "-dScale", "1e20"}, 0},
                        Case{{"-temp", "1e308"}, 0}}) {
    std::vector<std::string> args = run;
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Runs the real program, since an abort inside the test process would end the whole test
    // binary; here it merely shows up as an unexpected status.
    const RunResult r = runTessalBinary(args);
    EXPECT_EQ(r.status, c.status) << c.options[1] << r.out << r.err;
  }
}

TEST(Options, UnreadableInputFileIsRefused) {
  // The input file is checked before the settings are judged: nChains 0 is not reported, and
  // neither is the small-run warning that the default settings would otherwise bring.
  Parsed p = parse({"Tessal", "/nonexistent/data.txt", "-nChains", "0"});
  EXPECT_EQ(p.out, "The inputfile: /nonexistent/data.txt cannot be opened.\n");
  EXPECT_EQ(p.status, 1);
}

}  // namespace
