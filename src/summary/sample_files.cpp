// Strict readers of Tessal's sample files and of its .hap report.
#include "summary/sample_files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

#include "main/output_files.h"
#include "main/stop.h"

namespace summary {

namespace {

// Hands out the complete lines of a file with their numbers. A last line without its newline
// was cut off while being written: it is held back, and truncated() says so.
class Lines {
 public:
  Lines(const std::string& path, std::ostream& out) : path_(path), out_(out), in_(path, std::ios::binary) {
    if (!in_) stopOnOpenFailure(path_, errno, out_);
  }

  // The number counts the line asked for, so that a missing line is named too.
  bool next(std::string& line) {
    ++number_;
    if (!std::getline(in_, line)) return false;
    if (in_.eof()) {
      truncated_ = true;
      return false;
    }
    return true;
  }

  int number() const { return number_; }
  bool truncated() const { return truncated_; }
  const std::string& path() const { return path_; }

  [[noreturn]] void refuse(const std::string& message) const {
    out_ << path_ << " line " << number_ << ": " << message << " Exit.\n";
    out_.flush();
    throw RunStopped{1};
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

std::vector<std::string> split(const std::string& line, const std::string& separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(separator, start);
    if (at == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + separator.size();
  }
}

bool toReal(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool toWhole(const std::string& text, long long& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

double real(const Lines& lines, const std::string& text, const std::string& what) {
  double v = 0;
  if (!toReal(text, v)) lines.refuse(what + " is not a finite number: \"" + text + "\".");
  return v;
}

// The sweep of a row, which must come after the row before.
long long sweep(const Lines& lines, const std::string& text, long long previous) {
  long long v = 0;
  if (!toWhole(text, v) || v < 1) lines.refuse("the sweep is not a positive whole number: \"" + text + "\".");
  if (v <= previous) {
    lines.refuse("sweep " + std::to_string(v) + " does not come after sweep " + std::to_string(previous) +
                 ".");
  }
  return v;
}

// The header line of .rho and .rhoBackg: the midpoint of every gap.
std::vector<std::string> readMidpoints(Lines& lines) {
  std::string line;
  if (!lines.next(line)) lines.refuse("the header line (the midpoint of every gap) is missing.");
  std::vector<std::string> fields = split(line, "\t");
  for (const std::string& f : fields) real(lines, f, "a gap midpoint of the header");
  return fields;
}

template <typename Row, typename ParseRow>
RowFile<Row> readRows(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out,
                      ParseRow parse) {
  Lines lines(path, out);
  RowFile<Row> file;
  file.midpoints = readMidpoints(lines);
  checkHeader(file.midpoints);
  long long previous = 0;
  std::string line;
  while (lines.next(line)) {
    std::vector<std::string> fields = split(line, "\t");
    file.rows.push_back(parse(lines, fields, file.midpoints.size(), previous));
    previous = file.rows.back().sweep;
  }
  if (lines.truncated()) lines.warnDropped("an incomplete line " + std::to_string(lines.number()));
  return file;
}

}  // namespace

RhoFile readRhoFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out) {
  return readRows<RhoRow>(
      path, checkHeader, out,
      [](const Lines& lines, const std::vector<std::string>& fields, std::size_t gaps, long long previous) {
        if (fields.size() != 3 + gaps) {
          lines.refuse("expected the sweep, f1, f2 and " + std::to_string(gaps) +
                       " (rho , gamma , meanTract , theta) groups, one per gap of the header, separated by "
                       "tabs; found " +
                       std::to_string(fields.size()) + " fields.");
        }
        RhoRow row;
        row.line = lines.number();
        row.sweep = sweep(lines, fields[0], previous);
        row.f1 = real(lines, fields[1], "f1");
        real(lines, fields[2], "f2");
        row.rate.reserve(gaps);
        for (std::size_t g = 0; g < gaps; ++g) {
          const std::string& group = fields[3 + g];
          const std::vector<std::string> parts =
              group.size() >= 2 && group.front() == '(' && group.back() == ')'
                  ? split(group.substr(1, group.size() - 2), " , ")
                  : std::vector<std::string>{};
          if (parts.size() != 4) {
            lines.refuse("group " + std::to_string(g + 1) + " is not (rho , gamma , meanTract , theta): \"" +
                         group + "\".");
          }
          row.rate.push_back(real(lines, parts[0], "the rho of group " + std::to_string(g + 1)));
          real(lines, parts[1], "the gamma of group " + std::to_string(g + 1));
          real(lines, parts[2], "the meanTract of group " + std::to_string(g + 1));
          const double theta = real(lines, parts[3], "the theta of group " + std::to_string(g + 1));
          if (g == 0) {
            row.theta = theta;
          } else if (theta != row.theta) {
            lines.refuse("theta differs between group 1 and group " + std::to_string(g + 1) +
                         ": one chain has one theta.");
          }
        }
        return row;
      });
}

BackgFile readBackgFile(const std::string& path, const HeaderCheck& checkHeader, std::ostream& out) {
  return readRows<BackgRow>(
      path, checkHeader, out,
      [](const Lines& lines, const std::vector<std::string>& fields, std::size_t gaps, long long previous) {
        if (fields.size() != 1 + gaps) {
          lines.refuse("expected the sweep and " + std::to_string(gaps) +
                       " background rates, one per gap of the header, separated by tabs; found " +
                       std::to_string(fields.size()) + " fields.");
        }
        BackgRow row;
        row.line = lines.number();
        row.sweep = sweep(lines, fields[0], previous);
        row.rate.reserve(gaps);
        for (std::size_t g = 1; g < fields.size(); ++g) {
          row.rate.push_back(real(lines, fields[g], "background rate " + std::to_string(g)));
        }
        return row;
      });
}

std::vector<HotspBlock> readHotspFile(const std::string& path, std::ostream& out) {
  Lines lines(path, out);
  std::vector<HotspBlock> blocks;
  long long previous = 0;
  std::string line;
  while (lines.next(line)) {
    HotspBlock block;
    block.line = lines.number();
    std::vector<std::string> fields = split(line, "\t");
    long long count = 0;
    if (fields.size() != 2 || !toWhole(fields[1], count)) {
      lines.refuse(
          "expected a block's first line: the sweep and the number of hotspots, separated by a tab.");
    }
    block.sweep = sweep(lines, fields[0], previous);
    bool complete = true;
    for (long long h = 0; h < count && complete; ++h) {
      if (!lines.next(line)) {
        complete = false;
        break;
      }
      fields = split(line, "\t");
      if (fields.size() != 3) {
        lines.refuse("expected hotspot " + std::to_string(h + 1) + " of " + std::to_string(count) +
                     " of sweep " + std::to_string(block.sweep) +
                     ": its start, end and heat, separated by tabs.");
      }
      HotspotRecord r{real(lines, fields[0], "the start"), real(lines, fields[1], "the end"),
                      real(lines, fields[2], "the heat")};
      if (r.end < r.start) lines.refuse("the hotspot ends before it starts.");
      block.hotspots.push_back(r);
    }
    if (complete && !lines.next(line)) complete = false;
    if (!complete) {
      lines.warnDropped("an incomplete block (sweep " + std::to_string(block.sweep) + ", from line " +
                        std::to_string(block.line) + ")");
      break;
    }
    if (!line.empty()) {
      lines.refuse("expected the empty line that closes the block of sweep " + std::to_string(block.sweep) +
                   " (" + std::to_string(count) + " hotspots).");
    }
    previous = block.sweep;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<MonitorRow> readMonitorFile(const std::string& path, std::ostream& out) {
  Lines lines(path, out);
  std::string line;
  if (!lines.next(line) || line != "iterations\tlog-prior\tlog-likelihood\tsum") {
    lines.refuse("expected the header \"iterations<TAB>log-prior<TAB>log-likelihood<TAB>sum\".");
  }
  std::vector<MonitorRow> rows;
  long long previous = 0;
  while (lines.next(line)) {
    const std::vector<std::string> fields = split(line, "\t");
    if (fields.size() != 4) {
      lines.refuse(
          "expected the sweep, the log-prior, the log-likelihood and their sum, separated by tabs; found " +
          std::to_string(fields.size()) + " fields.");
    }
    MonitorRow row;
    row.line = lines.number();
    row.sweep = sweep(lines, fields[0], previous);
    row.logPrior = real(lines, fields[1], "the log-prior");
    row.logLik = real(lines, fields[2], "the log-likelihood");
    real(lines, fields[3], "the sum");
    rows.push_back(row);
    previous = row.sweep;
  }
  if (lines.truncated()) lines.warnDropped("an incomplete line " + std::to_string(lines.number()));
  return rows;
}

std::optional<HapReport> readHapFile(const std::string& path, const std::vector<int>& nseqs,
                                     const std::vector<int>& nmarkers, std::ostream& out) {
  Lines lines(path, out);
  HapReport report(nseqs.size());
  std::string line;
  auto expect = [&](const std::string& wanted) {
    if (!lines.next(line)) return false;
    if (line != wanted) lines.refuse("expected \"" + wanted + "\".");
    return true;
  };
  auto incomplete = [&]() {
    out << "warning: " << path << " ends early, at line " << lines.number()
        << " (the run did not finish writing it): no phased table from it.\n";
    return std::nullopt;
  };
  for (std::size_t k = 0; k < nseqs.size(); ++k) {
    if (!expect("Graph # " + std::to_string(k)) || !expect("")) return incomplete();
    const std::size_t m = static_cast<std::size_t>(nmarkers[k]);
    report[k].resize(nseqs[k]);
    for (int tip = 0; tip < nseqs[k]; ++tip) {
      if (!expect("Tip " + std::to_string(tip))) return incomplete();
      double total = 0;
      while (true) {
        if (!lines.next(line)) return incomplete();
        if (line.empty()) break;
        // m alleles each followed by a space, then ":", a tab, the frequency, a tab and 0 or 1.
        const std::size_t colon = 2 * m;
        bool ok = line.size() > colon + 1 && line.compare(colon, 2, ":\t") == 0;
        HapRecord r;
        for (std::size_t j = 0; ok && j < m; ++j) {
          const char a = line[2 * j];
          ok = line[2 * j + 1] == ' ' && (a == 'A' || a == 'C' || a == 'G' || a == 'T');
          r.alleles.push_back(a);
        }
        const std::vector<std::string> tail =
            ok ? split(line.substr(colon + 2), "\t") : std::vector<std::string>{};
        if (!ok || tail.size() != 2 || !toReal(tail[0], r.freq) || !(tail[1] == "0" || tail[1] == "1") ||
            r.freq <= 0 || r.freq > 1) {
          lines.refuse("expected a haplotype of tip " + std::to_string(tip) + ": " + std::to_string(m) +
                       " alleles (A, C, G or T) each followed by a space, \":\", a tab, its frequency, a tab "
                       "and 0 or 1.");
        }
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
  if (lines.next(line) || lines.truncated())
    lines.refuse("unexpected text after the last tip of the last locus.");
  return report;
}

}  // namespace summary
