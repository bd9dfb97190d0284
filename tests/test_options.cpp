// Command line: the usage text, warnings in their fixed order, refusals and their statuses.
#include <gtest/gtest.h>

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
      {quiet({"-temp", "abc"}), "Incorrect chain temperature. It has to be > 1.\n", 1},
      {quiet({"-nChains", "0"}), "nChains has to be > 0. Exit.\n", 1},
      {quiet({"-nChains", "6"}), "warning: higher number of chains will slow down the program.\n\n", -1},
      {quiet({"-dRho", "0.5"}), kMixing + "\n", -1},
      // The bounds themselves are accepted silently; a value just outside any of them warns once.
      {quiet({"-dTheta", "0.05", "-dScale", "0.02", "-dRho", "1"}), "\n", -1},
      {quiet({"-dTheta", "1", "-dScale", "1", "-dRho", "200"}), "\n", -1},
      {quiet({"-dTheta", "0.04", "-dScale", "1.1", "-dRho", "201"}), kMixing + "\n", -1},
      {quiet({"-dTheta", "nan"}), kMixing + "dTheta has to be a finite number. Exit.\n", 1},
      {quiet({"-dRho", "inf"}), kMixing + "dRho has to be a finite number. Exit.\n", 1},
      {quiet({"-dScale", "-inf"}), kMixing + "dScale has to be a finite number. Exit.\n", 1},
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

TEST_F(OptionsTest, ValuesConvertLikeAtoiAndAtofAndLaterOnesWin) {
  Parsed p = parse(with({"-burnin", "500", "-burnin", "2000000", "-iter", "12abc", "-thin", "x", "-seed",
                         "42", "-dRho", "0.5", "-dTheta", "-0.3", "-nChains", "3", "-temp", "1.2e0"}));
  ASSERT_EQ(p.status, 1);  // thin "x" converts to 0 and is refused
  p = parse(with({"-burnin", "500", "-burnin", "2000000", "-iter", "12abc", "-seed", "42", "-dRho", "0.5",
                  "-dTheta", "-0.3", "-nChains", "3", "-temp", "1.2e0", "-dScale", "0.3"}));
  ASSERT_EQ(p.status, -1) << p.out;
  EXPECT_EQ(p.settings.burnin, 2000000);
  EXPECT_EQ(p.settings.iter, 12);
  EXPECT_EQ(p.settings.seed, 42);
  EXPECT_EQ(p.settings.deltaRhoBackg, 0.5);
  EXPECT_EQ(p.settings.deltaGamma, 0.5);
  EXPECT_EQ(p.settings.deltaTheta, -0.3);
  EXPECT_EQ(p.settings.deltaRhoBackgScale, 0.3);
  EXPECT_EQ(p.settings.nChains, 3);
  EXPECT_EQ(p.settings.temp, 1.2);
  EXPECT_EQ(p.settings.thin, 10);

  p = parse(with({"-seed", "-7"}));
  EXPECT_EQ(p.settings.seed, -7);
  // The argument after a name is its value even when it starts with a dash.
  p = parse(with({"-seed", "-iter"}));
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.settings.seed, 0);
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
  EXPECT_GE(p.settings.seed, before);
  EXPECT_LE(p.settings.seed, after);
}

TEST(Options, UnreadableInputFileIsRefused) {
  Parsed p = parse({"Tessal", "/nonexistent/data.txt", "-nChains", "0"});
  EXPECT_EQ(p.out, "The inputfile: /nonexistent/data.txt cannot be opened.\n");
  EXPECT_EQ(p.status, 1);
}

}  // namespace
