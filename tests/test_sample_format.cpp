// The sample files' layout: what each writer prints, its parser reads back as it was, so that
// Tessal and tessal-summary agree on every column. The values have six significant digits at
// most (positions any number, printed in full), so nothing is lost on the way; distinct values in
// every column catch two columns swapped on one side.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "chain/sample_format.h"

namespace {

// The one line `write` prints, without its newline.
template <typename Write>
std::string lineOf(Write write) {
  std::ostringstream out;
  write(out);
  std::string text = out.str();
  // The writer must end its line with a newline and print no other, so the text can be handed to a
  // parser that takes one line.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  text.pop_back();
  return text;
}

// The lines `write` prints.
template <typename Write>
std::vector<std::string> linesOf(Write write) {
  std::ostringstream out;
  write(out);
  std::istringstream in(out.str());
  std::vector<std::string> lines;
  // getline drops each newline and adds no empty string after the last one, so the vector's size
  // is the number of lines printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SampleFormat, HeadersParseBack) {
  DataSet data;
  data.nloci = 2;
  data.nmarkers = {3, 2};
  // Midpoints stay within a locus: 100, 200, 401 give 150 and 300.5, the second locus gives
  // 31200150.5, and no midpoint joins 401 to 31200100.
  data.positions = {{100, 200, 401}, {31200100, 31200201}};
  const std::vector<std::string> midpoints = gapMidpoints(data);
  EXPECT_EQ(midpoints, (std::vector<std::string>{"150", "300.5", "31200150.5"}));
  EXPECT_EQ(parseGapMidpoints(lineOf([&](std::ostream& o) { writeGapMidpoints(o, midpoints); })), midpoints);
  // At six significant digits 31200150.5 lies just above the halfway point between 3.12001e+07 and
  // 3.12002e+07, so it rounds up.
  EXPECT_EQ(gapMidpointTextBefore(31200100, 31200201), "3.12002e+07");

  EXPECT_NO_THROW(parseMonitorHeader(lineOf(writeMonitorHeader)));
  EXPECT_THROW(parseMonitorHeader("iterations\tlog-prior\tlog-likelihood"), SampleFormatError);
}

TEST(SampleFormat, RecordsParseBack) {
  // In each group the second value is the first times the record's own factor: 1.23457e+06 times 2
  // is 2.46914e+06, and 250.5 times 0 is 0.
  const std::vector<RhoRecord> rhos = {
      {7, 2, {{1, 2, 125, 0.01}, {1.23457e+06, 2.46914e+06, 125, 0.01}, {1e-07, 2e-07, 125, 0.01}}},
      {1, 0, {{250.5, 0, 300, 3e-05}}},
  };
  for (const RhoRecord& r : rhos) {
    const RhoRecord back =
        parseRhoRecord(lineOf([&](std::ostream& o) { writeRhoRecord(o, r); }), r.groups.size(), r.sweep - 1);
    EXPECT_EQ(back.sweep, r.sweep);
    EXPECT_EQ(back.f1, r.f1);
    // Stops the test here on a mismatch, because the loop below indexes the parsed groups by the
    // original's count.
    ASSERT_EQ(back.groups.size(), r.groups.size());
    for (std::size_t g = 0; g < r.groups.size(); ++g) {
      // Exact comparison holds because a value of at most six digits, printed in full, reads back
      // as the same double.
      EXPECT_EQ(back.groups[g].rho, r.groups[g].rho) << g;
      EXPECT_EQ(back.groups[g].gamma, r.groups[g].gamma) << g;
      EXPECT_EQ(back.groups[g].meanTract, r.groups[g].meanTract) << g;
      EXPECT_EQ(back.groups[g].theta, r.groups[g].theta) << g;
    }
  }

  const BackgRecord backg{40, {1, 2.5, 1.23457e+06, 0.25, 1e-07}};
  const BackgRecord backgBack =
      parseBackgRecord(lineOf([&](std::ostream& o) { writeBackgRecord(o, backg); }), backg.rates.size(), 39);
  EXPECT_EQ(backgBack.sweep, backg.sweep);
  EXPECT_EQ(backgBack.rates, backg.rates);

  const MonitorRecord monitor{90, -5.5, -20.25};
  const MonitorRecord monitorBack =
      parseMonitorRecord(lineOf([&](std::ostream& o) { writeMonitorRecord(o, monitor); }), 89);
  EXPECT_EQ(monitorBack.sweep, monitor.sweep);
  EXPECT_EQ(monitorBack.logPrior, monitor.logPrior);
  EXPECT_EQ(monitorBack.logLik, monitor.logLik);

  // The two records cover both values of the flag, a fractional and a whole frequency, and two
  // allele lengths, 4 and 2.
  for (const HapRecord& h : {HapRecord{"ACGT", 0.7, true}, HapRecord{"TT", 1, false}}) {
    const HapRecord back =
        parseHapRecord(lineOf([&](std::ostream& o) { writeHapRecord(o, h); }), h.alleles.size(), 0);
    EXPECT_EQ(back.alleles, h.alleles);
    EXPECT_EQ(back.freq, h.freq);
    EXPECT_EQ(back.credible, h.credible);
  }
}

TEST(SampleFormat, HotspotBlocksParseBack) {
  // The first block has no hotspots and must still print its start and end lines.
  const std::vector<HotspBlock> blocks = {
      {30, {}},
      {40, {{1200.5, 1300, 7654.32}, {31200150.5, 31200400, 12}}},
  };
  for (const HotspBlock& b : blocks) {
    const std::vector<std::string> lines = linesOf([&](std::ostream& o) { writeHotspBlock(o, b); });
    // One line per hotspot between a start and an end line: 2 lines for sweep 30, 4 for sweep 40.
    // The indexing below relies on this count.
    ASSERT_EQ(lines.size(), b.hotspots.size() + 2);
    // The start line is parsed first because its result is passed to the parsers of the hotspot
    // lines and the end line.
    const HotspBlockStart start = parseHotspBlockStart(lines.front(), b.sweep - 1);
    EXPECT_EQ(start.sweep, b.sweep);
    ASSERT_EQ(start.count, static_cast<long long>(b.hotspots.size()));
    for (std::size_t h = 0; h < b.hotspots.size(); ++h) {
      const HotspotRecord back = parseHotspotLine(lines[h + 1], static_cast<long long>(h), start);
      EXPECT_EQ(back.start, b.hotspots[h].start);
      EXPECT_EQ(back.end, b.hotspots[h].end);
      EXPECT_EQ(back.heat, b.hotspots[h].heat);
    }
    EXPECT_NO_THROW(parseHotspBlockEnd(lines.back(), start));
  }
}

}  // namespace
