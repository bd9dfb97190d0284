// Command line: the usage text, warnings in their fixed order, refusals and their statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "main/options.h"
#include "main/stop.h"
#include "test_support.h"

namespace {

struct Parsed {
  RunSettings settings;
  std::string out;
  int status = -1;  // -1: parseOptions returned
};

Parsed parse(std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out;
  try {
    p.settings = parseOptions(static_cast<int>(argv.size()), argv.data(), out);
  } catch (const RunStopped& s) {
    p.status = s.status;
  }
  p.out = out.str();
  return p;
}

class OptionsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string input = dir.write("data.txt", "1 h 2 2 AC AT 1 2\n");
  std::vector<std::string> with(std::vector<std::string> options) {
    std::vector<std::string> a{"Tessal", input};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  }
};

const char* kQuiet[] = {"-burnin", "1000000", "-iter", "1000000", "-thin", "300"};
const std::string kSmallRun = "warning: small number of burnin and iterations.\n";
const std::string kSmallThin = "warning: small number of thinning iterations.\n";
const std::string kMixing = "warning: unexpected mixing parameter values. Need to check the acceptance rate.\n";

TEST(Usage, FifteenLinesAndStatusOne) {
  Parsed p = parse({"Tessal"});
  EXPECT_EQ(p.status, 1);
  std::vector<std::string> lines;
  std::istringstream s(p.out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  Tessal - Quorvane");
  EXPECT_EQ(lines[2], "  version: 1.0.0");
  EXPECT_EQ(lines[4], "  Usage: Tessal <inputfile> [options]");
  EXPECT_EQ(lines[6], "  Options: -burnin n    Number of burnin iterations. Default is 20000.");
  EXPECT_EQ(lines[14], "           -seed x      Seed. Default seed is set based on system time.");
  EXPECT_EQ(p.out.back(), '\n');
}

TEST_F(OptionsTest, WarningsAndRefusalsInTheirFixedOrder) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
    int status;
  };
  const std::vector<std::string> q(std::begin(kQuiet), std::end(kQuiet));
  auto quiet = [&](std::vector<std::string> more) {
    std::vector<std::string> a = q;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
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
      {{"-foo", "3", "-nChains", "0"}, "Unrecognized option. Exit.\n", 1},
      {quiet({"-iter"}), "Option -iter needs a value. Exit.\n", 1},
      {quiet({"-thin", "0"}), "thin has to be > 0. Exit.\n", 1},
      {{"-burnin", "5", "-thin", "-3"}, kSmallRun + "thin has to be > 0. Exit.\n", 1},
      // Warnings already printed stay; the refusal ends the walk.
      {{"-nChains", "0", "-temp", "0.5"}, kSmallRun + kSmallThin + "nChains has to be > 0. Exit.\n", 1},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    Parsed p = parse(with(c.options));
    EXPECT_EQ(p.out, c.out) << label;
    EXPECT_EQ(p.status, c.status) << label;
  }
}

TEST_F(OptionsTest, ValuesAreReadInFullAndLaterOnesWin) {
  Parsed p = parse(with({"-burnin", "500", "-burnin", "2000000", "-iter", "0", "-seed", "42", "-dRho", "0.5",
                         "-dTheta", "-0.3", "-nChains", "3", "-temp", "1.2e0", "-dScale", "0.3"}));
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.burnin, 2000000);
  EXPECT_EQ(p.settings.iter, 0);
  EXPECT_EQ(p.settings.seed, 42u);
  EXPECT_EQ(p.settings.deltaRhoBackg, 0.5);
  EXPECT_EQ(p.settings.deltaGamma, 0.5);
  EXPECT_EQ(p.settings.deltaTheta, -0.3);
  EXPECT_EQ(p.settings.deltaRhoBackgScale, 0.3);
  EXPECT_EQ(p.settings.nChains, 3);
  EXPECT_EQ(p.settings.temp, 1.2);
  EXPECT_EQ(p.settings.thin, 10);

  // The seed takes the whole unsigned 64-bit range; a negative one is taken modulo 2^64.
  struct SeedCase {
    const char* text;
    std::uint64_t seed;
    const char* logged;
  };
  for (const SeedCase& c : {SeedCase{"-7", 18446744073709551609u, "-7"},
                            SeedCase{"4294967297", 4294967297u, "4294967297"},
                            SeedCase{"18446744073709551615", 18446744073709551615u, "18446744073709551615"},
                            SeedCase{"0", 0, "0"}}) {
    p = parse(with({"-seed", c.text}));
    ASSERT_EQ(p.status, -1) << c.text << p.out;
    EXPECT_EQ(p.settings.seed, c.seed) << c.text;
    EXPECT_EQ(p.settings.seedText, c.logged) << c.text;
  }
}

// A value that is not a whole number (or, for real-valued options, not a finite number), or that
// is out of range for its option, is refused with a message naming the option.
TEST_F(OptionsTest, ValuesThatCannotBeReadAreRefused) {
  const std::string range = "a whole number from 0 to 2147483647";
  const std::string seedRange = "a whole number from -9223372036854775808 to 18446744073709551615";
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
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
  };
  for (const Case& c : cases) {
    Parsed p = parse(with(c.options));
    EXPECT_EQ(p.status, 1) << c.message;
    EXPECT_NE(p.out.find(c.message + "\n"), std::string::npos) << p.out;
  }
}

TEST_F(OptionsTest, DefaultsAndClockSeed) {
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
  EXPECT_EQ(p.settings.seedText, std::to_string(p.settings.seed));
}

TEST(Options, UnreadableInputFileIsRefused) {
  Parsed p = parse({"Tessal", "/nonexistent/data.txt", "-nChains", "0"});
  EXPECT_EQ(p.out, "The inputfile: /nonexistent/data.txt cannot be opened.\n");
  EXPECT_EQ(p.status, 1);
}

}  // namespace
