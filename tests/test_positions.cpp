// Positions in the output files: whole numbers and half-integers exactly, other positions to a
// tenth of a base pair, at the coordinates of a real chromosome as well as near its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graph/positions.h"
#include "stats.h"
#include "summary_fixtures.h"
#include "test_support.h"

namespace {

// Eight digits (a position beyond 10 Mb in full), then at most a tenth.
bool inFull(const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const bool digits = whole.size() == 8 && whole.find_first_not_of("0123456789") == std::string::npos;
  if (dot == std::string::npos) return digits;
  return digits && text.size() == dot + 2 && std::isdigit(static_cast<unsigned char>(text[dot + 1]));
}

std::vector<std::string> split(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::istringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

TEST(PositionText, WholeAndHalfNumbersExactlyOthersToATenth) {
  struct Case {
    double x;
    int minDigits;
    const char* text;
  };
  const std::vector<Case> cases = {
      // Below 100 kb: the six significant digits the files have always had.
      {150, 6, "150"},
      {150.5, 6, "150.5"},
      {12345.678, 6, "12345.7"},
      {1.25, 6, "1.25"},
      {0.000123456, 6, "0.000123456"},
      {-350.5, 6, "-350.5"},
      // Beyond: every whole digit and a tenth, never an exponent.
      {100000, 6, "100000"},
      {1000000, 6, "1000000"},
      {31200635, 6, "31200635"},
      {31200635.5, 6, "31200635.5"},
      {31216354.37, 6, "31216354.4"},
      {248956422.5, 6, "248956422.5"},
      {3100000000.25, 6, "3100000000.2"},
      // tessal-summary's tables keep ten significant digits where they had them.
      {12345.678, 10, "12345.678"},
      {31216354.37, 10, "31216354.37"},
      {3100000000.25, 10, "3100000000.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(positionText(c.x, c.minDigits), c.text) << c.x;
}

// The hotspot fixture moved to a real chromosome's coordinates: every position Tessal and
// tessal-summary print is the one the data and the chain hold, not a rounding of it.
TEST(PositionText, RunAtChromosomeCoordinatesPrintsEveryPositionInFull) {
  const long long shift = 31200000;
  std::istringstream fixture(readFile(std::string(TESSAL_SOURCE_DIR) + "/tests/fixtures/hotspot/hotspot.txt"));
  std::ostringstream moved;
  std::vector<long long> positions;
  std::string word;
  int nloci = 0, rows = 0, markers = 0;
  char type = 0;
  fixture >> nloci >> type >> rows >> markers;
  moved << nloci << "\n" << type << "\n" << rows << " " << markers << "\n";
  for (int i = 0; i < rows && fixture >> word; ++i) moved << word << "\n";
  for (long long p; fixture >> p;) {
    positions.push_back(p + shift);
    moved << positions.back() << " ";
  }
  ASSERT_EQ(static_cast<int>(positions.size()), markers);

  TempDir dir;
  const std::string input = dir.write("chr.txt", moved.str());
  const std::vector<std::string> length =
      underSanitizer() ? std::vector<std::string>{"-burnin", "0", "-iter", "20", "-thin", "5"}
                       : std::vector<std::string>{"-burnin", "50", "-iter", "400", "-thin", "10"};
  std::vector<std::string> args = {input, "-nChains", "1", "-seed", "17"};
  args.insert(args.end(), length.begin(), length.end());
  const RunResult run = runTessalBinary(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Gap midpoints: integers, or with their .5, each one distinct.
  std::vector<std::string> expected;
  for (std::size_t j = 0; j + 1 < positions.size(); ++j) {
    const long long twice = positions[j] + positions[j + 1];
    expected.push_back(std::to_string(twice / 2) + (twice % 2 ? ".5" : ""));
  }
  for (const char* suffix : {".rho", ".rhoBackg"}) {
    EXPECT_EQ(split(readLines(input + suffix).at(0)), expected) << suffix;
  }
  std::string positionLine;
  for (long long p : positions) positionLine += std::to_string(p) + " ";
  const std::vector<std::string> log = readLines(input + ".log");
  EXPECT_NE(std::find(log.begin(), log.end(), positionLine), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Interval: " + std::to_string(positions.front()) + "\t" +
                                                  std::to_string(positions.back())),
            log.end());

  // Hotspot ends and breakpoints (conversion tracts may start before the first marker): whole base
  // pairs and a tenth.
  std::set<std::string> ends;
  std::size_t hotspots = 0, breakpoints = 0;
  for (const std::string& line : readLines(input + ".hotsp")) {
    const std::vector<std::string> f = split(line);
    if (f.size() != 3) continue;
    ++hotspots;
    for (int e = 0; e < 2; ++e) {
      EXPECT_TRUE(inFull(f[e])) << line;
      ends.insert(f[e]);
    }
  }
  for (const std::string& line : readLines(input + ".rec")) {
    const std::vector<std::string> f = split(line);
    for (std::size_t k = 1; k < f.size(); ++k, ++breakpoints) {
      EXPECT_TRUE(inFull(f[k])) << f[k];
    }
  }
  ASSERT_GT(breakpoints, 0u);
  // The sanitizer build's run is too short to be sure of a hotspot; the optimised build's is not.
  if (underSanitizer() && hotspots == 0) return;
  ASSERT_GT(hotspots, 0u);

  // tessal-summary's stretches begin and end at hotspot ends, printed as .hotsp gives them.
  const SummaryResult summary = runSummaryTool({input, "-threshold", "0"});
  ASSERT_EQ(summary.status, 0) << summary.out;
  const Table stretches = readTable(input + ".hotspots.tsv");
  ASSERT_FALSE(stretches.rows.empty());
  for (std::size_t r = 0; r < stretches.rows.size(); ++r) {
    EXPECT_EQ(ends.count(stretches.at(r, "start_bp")), 1u) << stretches.at(r, "start_bp");
    EXPECT_EQ(ends.count(stretches.at(r, "end_bp")), 1u) << stretches.at(r, "end_bp");
  }
}

}  // namespace
