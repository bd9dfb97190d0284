// Each file's writer and parser side by side, so that a change of layout is made to both at once.
#include "chain/sample_format.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "graph/positions.h"

namespace {

constexpr char kSeparator = '\t';
// The separator within a group of .rho, and the group's fields in order.
constexpr const char* kGroupSeparator = " , ";
constexpr const char* kGroupFields = "(rho , gamma , meanTract , theta)";

// Each parser reports a bad line through this exception, so none of them returns a half-read
// record.
[[noreturn]] void refuse(const std::string& message) { throw SampleFormatError(message); }

// Keeps empty fields, so a doubled or trailing separator shows up in the field count: "a", tab,
// tab, "b" gives three fields, and an empty line gives one empty field.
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

std::vector<std::string> fieldsOf(const std::string& line) { return split(line, std::string(1, kSeparator)); }

// A number as the writers print it: no blank before it, nothing after it, finite.
bool toReal(const std::string& text, double& value) {
  // strtod would skip leading blanks by itself, so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan" and returns an infinity on overflow; the finite test refuses
  // them all. `value` is left unchanged on failure.
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Requiring a digit first shuts out the blanks and signs that strtoll accepts, so the result is
// never negative.
bool toWhole(const std::string& text, long long& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of this call.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

double real(const std::string& text, const std::string& what) {
  double v = 0;
  if (!toReal(text, v)) refuse(what + " is not a finite number: \"" + text + "\".");
  return v;
}

// Sweeps must rise strictly but may leave gaps: after 10, 20 is accepted and 10 is refused. With
// `previous` at 0 any sweep from 1 on can come first.
long long sweep(const std::string& text, long long previous) {
  long long v = 0;
  if (!toWhole(text, v) || v < 1) refuse("the sweep is not a positive whole number: \"" + text + "\".");
  if (v <= previous) {
    refuse("sweep " + std::to_string(v) + " does not come after sweep " + std::to_string(previous) + ".");
  }
  return v;
}

// Writes the values separated by tabs, each as `print` writes it.
template <typename T, typename Print>
void writeFields(std::ostream& out, const std::vector<T>& values, Print print) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out << kSeparator;
    print(values[k]);
  }
}

}  // namespace

std::string gapMidpointText(double left, double right) { return positionText((left + right) / 2); }

// Uses the default stream format of six significant digits, so a midpoint of 1234567.5 reads
// 1.23457e+06.
std::string gapMidpointTextBefore(double left, double right) {
  std::ostringstream s;
  s << (left + right) / 2;
  return s.str();
}

// One midpoint per pair of neighbouring markers within a locus, locus after locus: loci of 4 and 3
// markers give 3 + 2 = 5. No gap spans two loci, and a locus with one marker adds none.
std::vector<std::string> gapMidpoints(const DataSet& data) {
  std::vector<std::string> midpoints;
  for (int k = 0; k < data.nloci; ++k) {
    for (int j = 0; j + 1 < data.nmarkers[k]; ++j) {
      midpoints.push_back(gapMidpointText(data.positions[k][j], data.positions[k][j + 1]));
    }
  }
  return midpoints;
}

void writeGapMidpoints(std::ostream& out, const std::vector<std::string>& midpoints) {
  writeFields(out, midpoints, [&out](const std::string& m) { out << m; });
  out << "\n";
}

// The fields are only checked to be numbers and returned as text, so they keep the exact digits of
// the header.
std::vector<std::string> parseGapMidpoints(const std::string& line) {
  std::vector<std::string> fields = fieldsOf(line);
  for (const std::string& f : fields) real(f, "a gap midpoint of the header");
  return fields;
}

// The third column, f2, is the constant 1; the parser checks that it is a number and does not keep
// it.
void writeRhoRecord(std::ostream& out, const RhoRecord& r) {
  out << r.sweep << kSeparator << r.f1 << kSeparator << 1 << kSeparator;
  writeFields(out, r.groups, [&out](const RhoGroup& g) {
    out << "(" << g.rho << kGroupSeparator << g.gamma << kGroupSeparator << g.meanTract << kGroupSeparator
        << g.theta << ")";
  });
  out << "\n";
}

// `gaps` is the number of midpoints in the header, which ties the width of each record to it: 5
// gaps need 3 + 5 = 8 fields. The count is checked first because the fields are then read by
// index.
RhoRecord parseRhoRecord(const std::string& line, std::size_t gaps, long long previousSweep) {
  const std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 3 + gaps) {
    refuse("expected the sweep, f1, f2 and " + std::to_string(gaps) + " " + kGroupFields +
           " groups, one per gap of the header, separated by tabs; found " + std::to_string(fields.size()) +
           " fields.");
  }
  RhoRecord r;
  r.sweep = sweep(fields[0], previousSweep);
  r.f1 = real(fields[1], "f1");
  real(fields[2], "f2");
  r.groups.reserve(gaps);
  for (std::size_t g = 0; g < gaps; ++g) {
    const std::string& group = fields[3 + g];
    const std::string number = std::to_string(g + 1);
    // The parentheses are checked and cut off before splitting. A group without them becomes an
    // empty list, so it fails the same test as one with the wrong number of parts.
    const std::vector<std::string> parts = group.size() >= 2 && group.front() == '(' && group.back() == ')'
                                               ? split(group.substr(1, group.size() - 2), kGroupSeparator)
                                               : std::vector<std::string>{};
    if (parts.size() != 4) refuse("group " + number + " is not " + kGroupFields + ": \"" + group + "\".");
    RhoGroup parsed;
    parsed.rho = real(parts[0], "the rho of group " + number);
    parsed.gamma = real(parts[1], "the gamma of group " + number);
    parsed.meanTract = real(parts[2], "the meanTract of group " + number);
    parsed.theta = real(parts[3], "the theta of group " + number);
    // An exact comparison is enough, as the writer prints the same value in every group and equal
    // text reads back as equal numbers.
    if (g > 0 && parsed.theta != r.groups.front().theta) {
      refuse("theta differs between group 1 and group " + number + ": one chain has one theta.");
    }
    r.groups.push_back(parsed);
  }
  return r;
}

void writeBackgRecord(std::ostream& out, const BackgRecord& r) {
  out << r.sweep << kSeparator;
  writeFields(out, r.rates, [&out](double rate) { out << rate; });
  out << "\n";
}

// Field 0 is the sweep, so field g holds the rate of gap g, counted from 1 as in the message.
BackgRecord parseBackgRecord(const std::string& line, std::size_t gaps, long long previousSweep) {
  const std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 1 + gaps) {
    refuse("expected the sweep and " + std::to_string(gaps) +
           " background rates, one per gap of the header, separated by tabs; found " +
           std::to_string(fields.size()) + " fields.");
  }
  BackgRecord r;
  r.sweep = sweep(fields[0], previousSweep);
  r.rates.reserve(gaps);
  for (std::size_t g = 1; g < fields.size(); ++g) {
    r.rates.push_back(real(fields[g], "background rate " + std::to_string(g)));
  }
  return r;
}

void writeRecRecord(std::ostream& out, const RecRecord& r) {
  out << r.sweep << kSeparator;
  writeFields(out, r.events, [&out](double at) { out << positionText(at); });
  out << "\n";
}

// The count on the first line tells a reader how many hotspot lines follow; the empty line then
// closes the block, also when the count is 0.
void writeHotspBlock(std::ostream& out, const HotspBlock& b) {
  out << b.sweep << kSeparator << b.hotspots.size() << "\n";
  for (const HotspotRecord& h : b.hotspots) {
    out << positionText(h.start) << kSeparator << positionText(h.end) << kSeparator << h.heat << "\n";
  }
  out << "\n";
}

// Starts the reading of a block: the caller then passes `count` lines to parseHotspotLine and the
// next one to parseHotspBlockEnd. The count cannot be negative, because toWhole refuses a sign.
HotspBlockStart parseHotspBlockStart(const std::string& line, long long previousSweep) {
  const std::vector<std::string> fields = fieldsOf(line);
  HotspBlockStart b{0, 0};
  if (fields.size() != 2 || !toWhole(fields[1], b.count)) {
    refuse("expected a block's first line: the sweep and the number of hotspots, separated by a tab.");
  }
  b.sweep = sweep(fields[0], previousSweep);
  return b;
}

// `index` counts from 0 and is used only for the message, which counts from 1.
HotspotRecord parseHotspotLine(const std::string& line, long long index, const HotspBlockStart& block) {
  const std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 3) {
    refuse("expected hotspot " + std::to_string(index + 1) + " of " + std::to_string(block.count) +
           " of sweep " + std::to_string(block.sweep) + ": its start, end and heat, separated by tabs.");
  }
  const HotspotRecord h{real(fields[0], "the start"), real(fields[1], "the end"),
                        real(fields[2], "the heat")};
  // A hotspot of zero width, with equal start and end, is accepted.
  if (h.end < h.start) refuse("the hotspot ends before it starts.");
  return h;
}

// Catches a block with more hotspot lines than its count announced, which would otherwise be read
// as the start of the next block.
void parseHotspBlockEnd(const std::string& line, const HotspBlockStart& block) {
  if (!line.empty()) {
    refuse("expected the empty line that closes the block of sweep " + std::to_string(block.sweep) + " (" +
           std::to_string(block.count) + " hotspots).");
  }
}

void writeMonitorHeader(std::ostream& out) {
  out << kMonitorColumns[0];
  for (std::size_t k = 1; k < kMonitorColumns.size(); ++k) out << kSeparator << kMonitorColumns[k];
  out << "\n";
}

void parseMonitorHeader(const std::string& line) {
  // Two copies are built: `header` with real tabs for the comparison, and `shown` with the tabs
  // spelled out so that they are visible in the message.
  std::string header = kMonitorColumns[0], shown = kMonitorColumns[0];
  for (std::size_t k = 1; k < kMonitorColumns.size(); ++k) {
    header += kSeparator + std::string(kMonitorColumns[k]);
    shown += "<TAB>" + std::string(kMonitorColumns[k]);
  }
  if (line != header) refuse("expected the header \"" + shown + "\".");
}

// The fourth column is computed here from the other two, so the record does not need to store it.
void writeMonitorRecord(std::ostream& out, const MonitorRecord& r) {
  out << r.sweep << kSeparator << r.logPrior << kSeparator << r.logLik << kSeparator << r.logPrior + r.logLik
      << "\n";
}

MonitorRecord parseMonitorRecord(const std::string& line, long long previousSweep) {
  const std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 4) {
    refuse("expected the sweep, the log-prior, the log-likelihood and their sum, separated by tabs; found " +
           std::to_string(fields.size()) + " fields.");
  }
  MonitorRecord r;
  r.sweep = sweep(fields[0], previousSweep);
  r.logPrior = real(fields[1], "the log-prior");
  r.logLik = real(fields[2], "the log-likelihood");
  // The sum must be a finite number, but it is neither compared with the two parts nor kept.
  real(fields[3], "the sum");
  return r;
}

std::string hapLocusLine(int locus) { return "Graph # " + std::to_string(locus); }

std::string hapTipLine(int tip) { return "Tip " + std::to_string(tip); }

// Each allele is followed by a space, the last one too, so ACG with frequency 0.75 and a true flag
// gives "A C G :", a tab, 0.75, a tab and 1. The parser relies on this fixed spacing.
void writeHapRecord(std::ostream& out, const HapRecord& r) {
  for (char allele : r.alleles) out << allele << " ";
  out << ":" << kSeparator << r.freq << kSeparator << (r.credible ? 1 : 0) << "\n";
}

// `markers` must be the marker count of the tip's locus, since it fixes where the colon is
// expected; `tip` serves only the message.
HapRecord parseHapRecord(const std::string& line, std::size_t markers, int tip) {
  // The alleles take two characters each, so the colon is at a fixed place.
  const std::size_t colon = 2 * markers;
  // With 3 markers the colon is at index 6. The size test makes sure that the colon and its tab
  // exist, so the loop below, which reads only indices before the colon, stays inside the line.
  bool ok = line.size() > colon + 1 && line.compare(colon, 2, ":\t") == 0;
  HapRecord r{"", 0, false};
  for (std::size_t j = 0; ok && j < markers; ++j) {
    const char a = line[2 * j];
    ok = line[2 * j + 1] == ' ' && (a == 'A' || a == 'C' || a == 'G' || a == 'T');
    r.alleles.push_back(a);
  }
  const std::vector<std::string> tail = ok ? fieldsOf(line.substr(colon + 2)) : std::vector<std::string>{};
  // The order matters: toReal fills r.freq before its range is tested at the end. A frequency of 0
  // is refused because a haplotype is listed only once it has been counted; 1 is allowed, for a
  // tip with a single haplotype.
  if (!ok || tail.size() != 2 || !toReal(tail[0], r.freq) || !(tail[1] == "0" || tail[1] == "1") ||
      r.freq <= 0 || r.freq > 1) {
    refuse(
        "expected a haplotype of tip " + std::to_string(tip) + ": " + std::to_string(markers) +
        " alleles (A, C, G or T) each followed by a space, \":\", a tab, its frequency, a tab and 0 or 1.");
  }
  r.credible = tail[1] == "1";
  return r;
}
