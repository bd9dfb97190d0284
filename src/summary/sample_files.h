// Strict readers of the files a Tessal run writes: .rho, .rhoBackg, .hotsp, .monitor and .hap.
//
// Each line is parsed with the layout Tessal writes it in (chain/sample_format.h). A line that
// does not have it is refused with the file and line named (RunStopped, status 1): summarising a
// file that is not what it seems would give numbers that look right and are not. The one
// exception is the end of a file that a stopped or still running Tessal left half-written: a last
// line without its newline (for .hotsp, a last block without its closing empty line) is dropped
// with a warning.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "chain/sample_format.h"

namespace summary {

// A record of a sample file with the number of the line it starts on, for messages.
template <typename Record>
struct Numbered : Record {
  int line;
};
using RhoRow = Numbered<RhoRecord>;
using BackgRow = Numbered<BackgRecord>;
using HotspRow = Numbered<HotspBlock>;
using MonitorRow = Numbered<MonitorRecord>;

// .rho and .rhoBackg start with the midpoint of every gap, kept as printed for comparison with the
// data.
template <typename Row>
struct RowFile {
  std::vector<std::string> midpoints;
  std::vector<Row> rows;
};
using RhoFile = RowFile<RhoRow>;
using BackgFile = RowFile<BackgRow>;

// [locus][tip] the haplotypes of the .hap report, most frequent first.
using HapReport = std::vector<std::vector<std::vector<HapRecord>>>;

// `checkHeader` sees the header's midpoints before any row is read, so that a file from other data
// is refused for that rather than for its rows.
using HeaderCheck = std::function<void(const std::vector<std::string>& midpoints)>;
RhoFile readRhoFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out);
BackgFile readBackgFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out);
std::vector<HotspRow> readHotspFile(const std::string& path, std::ostream& out);
std::vector<MonitorRow> readMonitorFile(const std::string& path, std::ostream& out);
// The .hap report of a data set with `nseqs[k]` tips of `nmarkers[k]` markers at locus k. A
// report that ends early (Tessal writes it when the run ends) is no report: nullopt, with a
// warning.
std::optional<HapReport> readHapFile(const std::string& path, const std::vector<int>& nseqs,
                                     const std::vector<int>& nmarkers, std::ostream& out);

}  // namespace summary
