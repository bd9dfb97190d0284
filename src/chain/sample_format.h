// The layout of the files that hold a run's samples (.rho, .rhoBackg, .rec, .hotsp, .monitor) and
// of its .hap report: their headers, their columns in order, the separators, and the record that a
// line (or a block of lines) holds. Tessal writes these files and tessal-summary reads them
// through this one description, so that a column cannot be added, moved or spelt otherwise on one
// side only.
//
// The writers print numbers with the stream's settings (six significant digits) and positions
// with positionText. The parsers take one line at a time and refuse a line without its file's
// layout with SampleFormatError, whose text says what was expected there; reading the files
// (line numbers, a half-written last line, whether the lines belong to one run) is the reader's
// part. tessal-summary does not read .rec, so it has a writer only.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/dataset.h"

// A line that does not have its file's layout; what() says what was expected, for a message that
// names the file and the line.
struct SampleFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// .rho and .rhoBackg start with a header: the midpoint (bp) of every gap, locus by locus, kept as
// text so that a reader compares it with its data at the digits printed.
std::string gapMidpointText(double left, double right);
// The same midpoint to six significant digits, as runs of earlier versions printed every position.
std::string gapMidpointTextBefore(double left, double right);
std::vector<std::string> gapMidpoints(const DataSet& data);
void writeGapMidpoints(std::ostream& out, const std::vector<std::string>& midpoints);
std::vector<std::string> parseGapMidpoints(const std::string& line);

// Every sample line and block starts with its sweep; a file holds them in increasing sweep order,
// so each parser is given the sweep of the record before (0 for the first).

// One group of .rho per gap, written "(rho , gamma , meanTract , theta)".
struct RhoGroup {
  double rho;        // the gap's crossing-over rate (background plus the hotspots over it), rate units
  double gamma;      // its conversion-initiation rate, f1 times rho
  double meanTract;  // the mean conversion tract length, bp
  double theta;      // the mutation parameter per marker, the same in every group of a line
};
// One line of .rho: the sweep, f1, f2 (a second ratio of rates that has always been 1) and one
// group per gap.
struct RhoRecord {
  long long sweep;
  double f1;
  std::vector<RhoGroup> groups;
};
void writeRhoRecord(std::ostream& out, const RhoRecord& r);
RhoRecord parseRhoRecord(const std::string& line, std::size_t gaps, long long previousSweep);

// One line of .rhoBackg: the sweep and the background rate of every gap.
struct BackgRecord {
  long long sweep;
  std::vector<double> rates;
};
void writeBackgRecord(std::ostream& out, const BackgRecord& r);
BackgRecord parseBackgRecord(const std::string& line, std::size_t gaps, long long previousSweep);

// One line of .rec: the sweep and the sorted positions (bp) of every recombination event of the
// sampled genealogies.
struct RecRecord {
  long long sweep;
  std::vector<double> events;
};
void writeRecRecord(std::ostream& out, const RecRecord& r);

// One hotspot of a .hotsp block.
struct HotspotRecord {
  double start;  // bp
  double end;    // bp
  double heat;   // rate units added over [start, end]
};
// One block of .hotsp: a line with the sweep and the number of hotspots, a line per hotspot with
// its start, end and heat, and an empty line.
struct HotspBlock {
  long long sweep;
  std::vector<HotspotRecord> hotspots;
};
void writeHotspBlock(std::ostream& out, const HotspBlock& b);
// A block is read line by line: its first line, each of its `count` hotspots, its closing line.
struct HotspBlockStart {
  long long sweep;
  long long count;
};
HotspBlockStart parseHotspBlockStart(const std::string& line, long long previousSweep);
HotspotRecord parseHotspotLine(const std::string& line, long long index, const HotspBlockStart& block);
void parseHotspBlockEnd(const std::string& line, const HotspBlockStart& block);

// .monitor: a header naming its columns, then one line per sample.
inline constexpr std::array<const char*, 4> kMonitorColumns = {"iterations", "log-prior", "log-likelihood",
                                                               "sum"};
// The sample's log prior (genealogies, background rates and hotspots) and log-likelihood; the line
// gives their sum too.
struct MonitorRecord {
  long long sweep;
  double logPrior;
  double logLik;
};
void writeMonitorHeader(std::ostream& out);
void parseMonitorHeader(const std::string& line);
void writeMonitorRecord(std::ostream& out, const MonitorRecord& r);
MonitorRecord parseMonitorRecord(const std::string& line, long long previousSweep);

// The .hap report, written when a run on genotypes ends: for every locus k the line hapLocusLine(k)
// and an empty line, then for every tip i the line hapTipLine(i), its haplotypes one a line (most
// frequent first) and an empty line.
std::string hapLocusLine(int locus);
std::string hapTipLine(int tip);
// One haplotype a tip carried: its alleles, each followed by a space, ":", a tab, its posterior
// frequency, a tab, and 1 when it lies in the 95 % credible set, else 0.
struct HapRecord {
  std::string alleles;  // one letter per marker
  double freq;
  bool credible;
};
void writeHapRecord(std::ostream& out, const HapRecord& r);
HapRecord parseHapRecord(const std::string& line, std::size_t markers, int tip);
