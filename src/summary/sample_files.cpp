// Strict readers of Tessal's sample files and of its .hap report: the lines come from the file
// here, their layout from chain/sample_format.h.
#include "summary/sample_files.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "main/file_errors.h"
#include "main/stop.h"

namespace summary {

namespace {

// Hands out the complete lines of a file with their numbers. A last line without its newline
// was cut off while being written: it is held back, and truncated() says so.
class Lines {
 public:
  // The stream is the last of these three members to be initialised, so errno still describes the
  // failed opening when it is read.
  Lines(const std::string& path, std::ostream& out) : path_(path), out_(out), in_(path, std::ios::binary) {
    if (!in_) stopOnOpenFailure(path_, errno, out_);
  }

  // The number counts the line asked for, so that a missing line is named too.
  bool next(std::string& line) {
    ++number_;
    if (!std::getline(in_, line)) return false;
    // getline reaches end-of-file while reading text only when no newline closes it. "a\nb"
    // therefore gives one line and a truncated end, while "a\nb\n" gives two lines and then a
    // plain end.
    if (in_.eof()) {
      truncated_ = true;
      return false;
    }
    return true;
  }

  int number() const { return number_; }
  bool truncated() const { return truncated_; }
  const std::string& path() const { return path_; }

  // Names the line last asked for, and flushes so that the message is out before the exception
  // unwinds.
  [[noreturn]] void refuse(const std::string& message) const {
    out_ << path_ << " line " << number_ << ": " << message << " Exit.\n";
    out_.flush();
    throw RunStopped{1};
  }
  // What `parse` makes of the line just read; a line without its layout is refused.
  template <typename Parse>
  auto parsed(Parse&& parse) const -> decltype(parse()) {
    try {
      // Only layout errors become a refusal with file and line; other exceptions pass through
      // unchanged.
      return parse();
    } catch (const SampleFormatError& e) {
      refuse(e.what());
    }
  }
  template <typename Record>
  Numbered<Record> numbered(Record record) const {
    // Stamps the current line number, so it must be called before the next line is read.
    return Numbered<Record>{std::move(record), number_};
  }
  void warnDropped(const std::string& what) const {
    out_ << "warning: " << path_ << " ends in " << what
         << " (the run was stopped, or is still running, while writing it): dropped.\n";
  }

 private:
  std::string path_;
  std::ostream& out_;
  std::ifstream in_;
  int number_ = 0;
  bool truncated_ = false;
};

// The reader shared by .rho and .rhoBackg, which differ only in the row type and the parser of a
// record.
template <typename Row, typename ParseRow>
RowFile<Row> readRows(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out,
                      ParseRow parse) {
  Lines lines(path, out);
  RowFile<Row> file;
  std::string line;
  // A header without its newline ends up here as well, since next() holds it back.
  if (!lines.next(line)) lines.refuse("the header line (the midpoint of every gap) is missing.");
  file.midpoints = lines.parsed([&] { return parseGapMidpoints(line); });
  checkHeader(file.midpoints);
  long long previous = 0;
  while (lines.next(line)) {
    // Each row is parsed against the header's number of gaps and the sweep of the row before it, 0
    // for the first.
    file.rows.push_back(
        lines.numbered(lines.parsed([&] { return parse(line, file.midpoints.size(), previous); })));
    previous = file.rows.back().sweep;
  }
  if (lines.truncated()) lines.warnDropped("an incomplete line " + std::to_string(lines.number()));
  return file;
}

}  // namespace

RhoFile readRhoFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out) {
  return readRows<RhoRow>(path, checkHeader, out, parseRhoRecord);
}

BackgFile readBackgFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out) {
  return readRows<BackgRow>(path, checkHeader, out, parseBackgRecord);
}

std::vector<HotspRow> readHotspFile(const std::string& path, std::ostream& out) {
  Lines lines(path, out);
  std::vector<HotspRow> blocks;
  long long previous = 0;
  std::string line;
  while (lines.next(line)) {
    const HotspBlockStart start = lines.parsed([&] { return parseHotspBlockStart(line, previous); });
    // Numbered now, while the opening line is still the current one; the hotspot lines below move
    // the count on.
    HotspRow block = lines.numbered(HotspBlock{start.sweep, {}});
    bool complete = true;
    // A block announcing 2 hotspots takes four lines: the opening, two hotspots and the closing
    // line. With a count of 0 the closing line follows directly.
    for (long long h = 0; h < start.count && complete; ++h) {
      complete = lines.next(line);
      if (complete) block.hotspots.push_back(lines.parsed([&] { return parseHotspotLine(line, h, start); }));
    }
    // Any end of file inside a block makes it incomplete, even one falling exactly between two
    // lines.
    if (complete && !lines.next(line)) complete = false;
    if (!complete) {
      lines.warnDropped("an incomplete block (sweep " + std::to_string(block.sweep) + ", from line " +
                        std::to_string(block.line) + ")");
      break;
    }
    lines.parsed([&] { parseHotspBlockEnd(line, start); });
    // Only a finished block is stored and moves the sweep on for the check of the next.
    previous = block.sweep;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<MonitorRow> readMonitorFile(const std::string& path, std::ostream& out) {
  Lines lines(path, out);
  std::string line;
  // A missing header is refused as a wrong one.
  if (!lines.next(line)) line.clear();
  lines.parsed([&] { parseMonitorHeader(line); });
  std::vector<MonitorRow> rows;
  long long previous = 0;
  while (lines.next(line)) {
    rows.push_back(lines.numbered(lines.parsed([&] { return parseMonitorRecord(line, previous); })));
    previous = rows.back().sweep;
  }
  if (lines.truncated()) lines.warnDropped("an incomplete line " + std::to_string(lines.number()));
  return rows;
}

std::optional<HapReport> readHapFile(const std::string& path, const std::vector<int>& nseqs,
                                     const std::vector<int>& nmarkers, std::ostream& out) {
  Lines lines(path, out);
  HapReport report(nseqs.size());
  std::string line;
  // Separates two failures: false means that the file ended, to be treated as an unfinished
  // report, while a complete line with other text is refused on the spot.
  auto expect = [&](const std::string& wanted) {
    if (!lines.next(line)) return false;
    if (line != wanted) lines.refuse("expected \"" + wanted + "\".");
    return true;
  };
  auto incomplete = [&]() {
    // The number is that of the line that was wanted but not there.
    out << "warning: " << path << " ends early, at line " << lines.number()
        << " (the run did not finish writing it): no phased table from it.\n";
    return std::nullopt;
  };
  for (std::size_t k = 0; k < nseqs.size(); ++k) {
    if (!expect(hapLocusLine(static_cast<int>(k))) || !expect("")) return incomplete();
    const std::size_t m = static_cast<std::size_t>(nmarkers[k]);
    report[k].resize(nseqs[k]);
    for (int tip = 0; tip < nseqs[k]; ++tip) {
      if (!expect(hapTipLine(tip))) return incomplete();
      double total = 0;
      // The records of a tip run up to an empty line, which the last tip needs too: without it the
      // report counts as unfinished.
      while (true) {
        if (!lines.next(line)) return incomplete();
        if (line.empty()) break;
        HapRecord r = lines.parsed([&] { return parseHapRecord(line, m, tip); });
        // The sum must come to 1 within 1e-5 per record, to allow for the rounding of each: 20
        // haplotypes may be off by 2e-4 in total. A tip without records is refused as well.
        total += r.freq;
        report[k][tip].push_back(std::move(r));
      }
      // Six significant digits per frequency.
      if (report[k][tip].empty() ||
          std::fabs(total - 1) > 1e-5 * static_cast<double>(report[k][tip].size())) {
        std::ostringstream message;
        message << "the frequencies of tip " << tip << " of locus " << k << " add up to " << total
                << ", not 1.";
        lines.refuse(message.str());
      }
    }
  }
  // Here a cut-off line is refused rather than dropped, because the report was already complete
  // before it.
  if (lines.next(line) || lines.truncated())
    lines.refuse("unexpected text after the last tip of the last locus.");
  return report;
}

}  // namespace summary
