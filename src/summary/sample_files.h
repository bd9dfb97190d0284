// Strict readers of the files a Tessal run writes: .rho, .rhoBackg, .hotsp, .monitor and .hap.
//
// Each reader knows the exact layout its file has when Tessal writes it (src/chain/output.cpp,
// src/main/output_files.cpp). A line that does not have it is refused with the file and line
// named (RunStopped, status 1): summarising a file that is not what it seems would give numbers
// that look right and are not. The one exception is the end of a file that a stopped or still
// running Tessal left half-written: a last line without its newline (for .hotsp, a last block
// without its closing empty line) is dropped with a warning.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace summary {

// One line of .rho: the sweep, f1, theta and the crossing-over rate of every gap (rate units:
// rho per 1e6 bp).
struct RhoRow {
  long long sweep;
  int line;
  double f1;
  double theta;
  std::vector<double> rate;
};

// One line of .rhoBackg: the sweep and the background rate of every gap.
struct BackgRow {
  long long sweep;
  int line;
  std::vector<double> rate;
};

// Both files start with the midpoint of every gap, kept as printed for comparison with the data.
template <typename Row>
struct RowFile {
  std::vector<std::string> midpoints;
  std::vector<Row> rows;
};
using RhoFile = RowFile<RhoRow>;
using BackgFile = RowFile<BackgRow>;

struct HotspotRecord {
  double start;  // bp
  double end;    // bp
  double heat;   // rate units added over [start, end]
};

// One block of .hotsp.
struct HotspBlock {
  long long sweep;
  int line;
  std::vector<HotspotRecord> hotspots;
};

// One line of .monitor.
struct MonitorRow {
  long long sweep;
  int line;
  double logPrior;
  double logLik;
};

// One haplotype a tip carried, with its posterior frequency in that run.
struct HapRecord {
  std::string alleles;  // one letter per marker
  double freq;
};
// [locus][tip] the haplotypes of the .hap report, most frequent first.
using HapReport = std::vector<std::vector<std::vector<HapRecord>>>;

// `checkHeader` sees the header's midpoints before any row is read, so that a file from other data
// is refused for that rather than for its rows.
using HeaderCheck = std::function<void(const std::vector<std::string>& midpoints)>;
RhoFile readRhoFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out);
BackgFile readBackgFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out);
std::vector<HotspBlock> readHotspFile(const std::string& path, std::ostream& out);
std::vector<MonitorRow> readMonitorFile(const std::string& path, std::ostream& out);
// The .hap report of a data set with `nseqs[k]` tips of `nmarkers[k]` markers at locus k. A
// report that ends early (Tessal writes it when the run ends) is no report: nullopt, with a
// warning.
std::optional<HapReport> readHapFile(const std::string& path, const std::vector<int>& nseqs,
                                     const std::vector<int>& nmarkers, std::ostream& out);

}  // namespace summary
