// The common layout of the output tables and their checked writes.
#include "summary/table_file.h"

#include <cerrno>
#include <cmath>
#include <ostream>
#include <sstream>

#include "graph/check.h"
#include "graph/positions.h"
#include "main/output_files.h"
#include "main/stop.h"

namespace summary {

// Writes tab-separated tables whose opening and closing are checked, and formats the numbers in
// them. A table is built in order: comments and provenance, then columns() or width() to fix the
// field count, then rows, then close(). Rows are not checked for write errors one by one, so
// close() has to be called for a failure to be noticed.
TableFile::TableFile(const std::string& path, std::ostream& out) : path_(path), out_(out) {
  errno = 0;
  file_.open(path, std::ios::out | std::ios::trunc);
  if (!file_) stopOnOpenFailure(path, errno, out_);
}

// Each run needs at least one kept sample, as its first and last sweeps are read.
void TableFile::provenance(const std::string& title, const SummarySettings& settings,
                           const std::vector<Run>& runs) {
  std::size_t kept = 0;
  for (const Run& r : runs) kept += r.samples.size();
  comment("tessal-summary " TESSAL_VERSION ": " + title);
  comment("runs: " + std::to_string(runs.size()) + ", samples kept: " + std::to_string(kept) + " in all");
  for (std::size_t r = 0; r < runs.size(); ++r) {
    comment("run " + std::to_string(r + 1) + ": " + runs[r].prefix + " (data " + runs[r].dataPath + "), " +
            std::to_string(runs[r].written) + " samples written, " + std::to_string(runs[r].samples.size()) +
            " kept, sweeps " + std::to_string(runs[r].samples.front().sweep) + " to " +
            std::to_string(runs[r].samples.back().sweep));
  }
  comment(
      "burn-in: the first " + number(settings.burnin) +
      " of every run's samples dropped (-burnin); Tessal had already left out its own -burnin sweeps, so 0 "
      "drops nothing more");
}

void TableFile::columns(const std::vector<std::string>& names) {
  // Set before row() is called, which asserts the field count against it.
  columns_ = names.size();
  row(names);
}

void TableFile::row(const std::vector<std::string>& fields) {
  TESSAL_ASSERT(fields.size() == columns_);
  for (std::size_t i = 0; i < fields.size(); ++i) file_ << (i ? "\t" : "") << fields[i];
  file_ << "\n";
}

void TableFile::close() {
  errno = 0;
  // Flushes what is still buffered; an earlier failed write has left the stream in a failed state,
  // so it shows here too.
  file_.close();
  if (file_.fail()) stopOnWriteFailure(path_, errno, out_);
}

std::string number(double x) {
  // Other values use the default stream format: 1234567 prints as 1.23457e+06.
  if (std::isnan(x)) return "NA";
  std::ostringstream s;
  s << x;
  return s.str();
}

std::string position(double x) { return positionText(x, 10); }

}  // namespace summary
