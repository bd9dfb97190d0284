// What every output table shares: `#` comment lines that say how it was made and the unit of
// every column, one tab-separated line naming the columns, then the rows; numbers printed as
// Tessal prints them (six significant digits) and positions in whole base pairs.
#pragma once

#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include "summary/options.h"
#include "summary/runs.h"

namespace summary {

class TableFile {
 public:
  // Opens `path`; a file that cannot be opened stops the summary (RunStopped, status 1).
  TableFile(const std::string& path, std::ostream& out);
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  void comment(const std::string& line) { file_ << "# " << line << "\n"; }
  // The lines that say which runs, how many samples and what burn-in the table comes from.
  void provenance(const std::string& title, const SummarySettings& settings, const std::vector<Run>& runs);
  void columns(const std::vector<std::string>& names);
  // For files without a line of column names: the number of fields every row has.
  void width(std::size_t fields) { columns_ = fields; }
  // A line written as it is (a header line of a format that has no "#" comments).
  void line(const std::string& text) { file_ << text << "\n"; }
  // One row; the fields are joined by tabs.
  void row(const std::vector<std::string>& fields);
  // Closes the file; a failed write stops the summary with the file and the system's error named.
  void close();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::ostream& out_;
  std::ofstream file_;
  std::size_t columns_ = 0;
};

// Six significant digits, "NA" for NaN.
std::string number(double x);
// A position in base pairs: exact for whole numbers and half-integers, at least ten significant
// digits and at least one decimal for any other value.
std::string position(double x);

}  // namespace summary
