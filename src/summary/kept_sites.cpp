// Strict reading of the kept-sites file. Its contigs, positions and alleles end up in files
// that other programs trust (genetic maps, a phased VCF), so a line that is not exactly what
// Tessal writes, or a file that does not describe the run's data, is refused rather than read
// as far as it goes.
#include "summary/kept_sites.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

#include "main/stop.h"

namespace summary {

// Compares content only: path is left out, so equal tables read from different files compare
// equal. The sizes are checked before each loop because one index runs over both sides.
bool KeptSites::operator==(const KeptSites& other) const {
  if (samples != other.samples || sites.size() != other.sites.size()) return false;
  for (std::size_t k = 0; k < sites.size(); ++k) {
    if (sites[k].size() != other.sites[k].size()) return false;
    for (std::size_t j = 0; j < sites[k].size(); ++j) {
      const KeptSite& a = sites[k][j];
      const KeptSite& b = other.sites[k][j];
      if (a.chrom != b.chrom || a.pos != b.pos || a.id != b.id || a.ref != b.ref || a.alt != b.alt) return false;
    }
  }
  return true;
}

// The first marker speaks for its locus because readSite refuses a locus that lies on two contigs.
// Every locus needs at least one site, or front() is undefined.
std::vector<std::string> locusContigs(const KeptSites& sites) {
  std::vector<std::string> contigs;
  for (const std::vector<KeptSite>& locus : sites.sites) contigs.push_back(locus.front().chrom);
  return contigs;
}

namespace {

// Empty fields are kept, so n tabs give n + 1 fields and an empty line gives one empty field. The
// callers depend on this to count columns and to report an empty one.
std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A whole number of at most 18 digits, without sign or spaces.
bool parseCount(const std::string& text, std::int64_t& value) {
  // Eighteen digits stay below 10^18 and fit in 64 bits, so strtoll below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Each number has one accepted spelling: "0" passes, "007" does not.
  if (text.size() > 1 && text[0] == '0') return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

bool isBase(const std::string& text) {
  return text.size() == 1 && (text[0] == 'A' || text[0] == 'C' || text[0] == 'G' || text[0] == 'T');
}

// Reads one file in a single pass. line_ counts the lines read so far and goes into the messages,
// while the sites already stored tell readSite which marker comes next. The data set and the
// stream are held by reference and must outlive the reader.
class SitesReader {
 public:
  SitesReader(const std::string& path, const DataSet& data, const std::string& dataPath, std::ostream& out)
      : path_(path), data_(data), dataPath_(dataPath), out_(out) {}

  KeptSites read();

 private:
  // Throws after writing the message, so no caller ever receives a partly checked result. The line
  // number is left out while no line has been read.
  [[noreturn]] void refuse(const std::string& message) const {
    out_ << path_ << (line_ > 0 ? " line " + std::to_string(line_) : std::string()) << ": " << message
         << " Exit.\n";
    out_.flush();
    throw RunStopped{1};
  }
  // The message runs on into "in the data of the run", so callers pass it without a closing full
  // stop.
  [[noreturn]] void notThisData(const std::string& message) const {
    refuse(message + " in the data of the run (" + dataPath_ + "): the file is not from this run.");
  }
  bool nextLine(std::istream& in, std::string& line);
  void readSite(const std::string& line, KeptSites& result);
  void checkAlleles(int k, int j, const KeptSite& site) const;

  std::string path_;
  const DataSet& data_;
  std::string dataPath_;
  std::ostream& out_;
  int line_ = 0;
  std::vector<std::vector<std::vector<bool>>> missing_;  // [locus][row][marker]
};

// Reads character by character to tell a last line without "\n", which is refused, from a proper
// end of file, which returns false. A carriage return is kept as part of the line.
bool SitesReader::nextLine(std::istream& in, std::string& line) {
  line.clear();
  int c;
  while ((c = in.get()) != std::char_traits<char>::eof()) {
    if (c == '\n') {
      ++line_;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  if (in.bad()) refuse("cannot be read.");
  if (line.empty()) return false;
  // Counted before refusing, so that the message names the unfinished line.
  ++line_;
  refuse("the last line has no end of line: the file is truncated.");
}

void SitesReader::checkAlleles(int k, int j, const KeptSite& site) const {
  for (int i = 0; i < data_.nseqs[k]; ++i) {
    // Whatever letter seqs holds for a missing entry is not compared with REF and ALT.
    if (missing_[k][i][j]) continue;
    const char a = static_cast<char>(data_.seqs[k][i][j]);
    if (a != site.ref && a != site.alt) {
      notThisData(std::string("site ") + site.chrom + ":" + std::to_string(site.pos) + " has REF " + site.ref +
                  " and ALT " + site.alt + ", but row " + std::to_string(i) + " of locus " + std::to_string(k) +
                  " carries " + a + " there");
    }
  }
}

// Checks the form of the fields first, then the place of the site in the data set, then its
// position and alleles. The site is stored last, so result holds only sites that passed.
void SitesReader::readSite(const std::string& line, KeptSites& result) {
  const std::vector<std::string> f = tabFields(line);
  if (f.size() != 6) {
    refuse("a site line has 6 tab-separated fields (locus, chrom, pos, id, ref, alt), not " +
           std::to_string(f.size()) + ".");
  }
  std::int64_t locus = 0, pos = 0;
  if (!parseCount(f[0], locus)) refuse("the locus \"" + f[0] + "\" is not a whole number.");
  if (f[1].empty()) refuse("the contig name is empty.");
  if (!parseCount(f[2], pos) || pos < 1) refuse("the position \"" + f[2] + "\" is not a whole number from 1.");
  if (f[3].empty()) refuse("the ID is empty (a missing ID is \".\").");
  if (!isBase(f[4]) || !isBase(f[5]) || f[4] == f[5]) {
    refuse("REF \"" + f[4] + "\" and ALT \"" + f[5] + "\" are not two different letters A, C, G or T.");
  }
  // Sites come locus by locus: the current locus, or the next one once the current is full.
  int k = static_cast<int>(result.sites.size()) - 1;
  // With 3 markers on locus 0 and 2 on locus 1, the fourth site finds locus 0 full and opens locus
  // 1. A sixth site makes k equal to nloci and is refused before anything is indexed with it.
  if (k < 0 || static_cast<int>(result.sites[k].size()) == data_.nmarkers[k]) {
    ++k;
    if (k >= data_.nloci) notThisData("there are more sites than the " + std::to_string(k) + " loci hold");
    result.sites.emplace_back();
  }
  // The place in the file determines the expected locus. If a locus is one line short, the first
  // site of the next locus is caught here.
  if (locus != k) {
    notThisData("the site is on locus " + f[0] + " where locus " + std::to_string(k) + " (marker " +
                std::to_string(result.sites[k].size()) + " of " + std::to_string(data_.nmarkers[k]) +
                ") is expected");
  }
  std::vector<KeptSite>& sites = result.sites[k];
  const KeptSite site{f[1], pos, f[3], f[4][0], f[5][0]};
  if (!sites.empty() && sites.front().chrom != site.chrom) {
    refuse("locus " + f[0] + " is on contig " + sites.front().chrom + " and on contig " + site.chrom + ".");
  }
  // Below nmarkers[k], because a full locus has already sent the site on to the next one.
  const int j = static_cast<int>(sites.size());
  // The comparison is exact, so a marker at a fractional position such as 100.5 matches no site.
  if (data_.positions[k][j] != static_cast<double>(pos)) {
    std::ostringstream m;
    m.precision(12);
    m << "marker " << j << " of locus " << k << " is at " << pos << " bp, but at " << data_.positions[k][j]
      << " bp in " << dataPath_ << ": the file is not from this run.";
    refuse(m.str());
  }
  checkAlleles(k, j, site);
  sites.push_back(site);
}

KeptSites SitesReader::read() {
  // Binary mode prevents line ends from being translated on platforms that do so, and nextLine
  // sees the bytes as they are.
  std::ifstream in(path_, std::ios::binary);
  if (!in) refuse("cannot be opened.");
  // The table of missing entries must be complete before the first site is read, since
  // checkAlleles looks up every row in it.
  missing_.resize(data_.nloci);
  for (int k = 0; k < data_.nloci; ++k) {
    missing_[k].assign(data_.nseqs[k], std::vector<bool>(data_.nmarkers[k], false));
  }
  for (const missSnp& m : data_.missing) missing_[m.locus][m.seq][m.marker] = true;

  KeptSites result;
  result.path = path_;
  std::string line;
  if (!nextLine(in, line)) refuse("is empty.");
  std::vector<std::string> first = tabFields(line);
  if (first.front() != "#samples" || first.size() < 2) {
    refuse("the first line is \"#samples\" followed by the sample names, tab-separated.");
  }
  result.samples.assign(first.begin() + 1, first.end());
  std::set<std::string> seen;
  for (const std::string& name : result.samples) {
    if (name.empty()) refuse("a sample name is empty.");
    if (!seen.insert(name).second) refuse("sample " + name + " is named twice.");
  }
  if (!nextLine(in, line) || line != "locus\tchrom\tpos\tid\tref\talt") {
    refuse("the second line is the header \"locus<TAB>chrom<TAB>pos<TAB>id<TAB>ref<TAB>alt\".");
  }
  while (nextLine(in, line)) readSite(line, result);
  const int loci = static_cast<int>(result.sites.size());
  // Surplus sites were already refused in readSite, so only a shortage is left to find. back() is
  // evaluated only once every locus has been opened, and then only the last one can be short,
  // because a locus opens when the one before it is full.
  if (loci < data_.nloci || static_cast<int>(result.sites.back().size()) < data_.nmarkers[loci - 1]) {
    std::size_t sites = 0, markers = 0;
    for (const auto& l : result.sites) sites += l.size();
    for (int k = 0; k < data_.nloci; ++k) markers += static_cast<std::size_t>(data_.nmarkers[k]);
    notThisData("it lists " + std::to_string(sites) + " sites for " + std::to_string(markers) + " markers");
  }

  // Three names fit haplotype data of 3 rows (all haploid) up to 6 (all diploid), but genotype
  // data of exactly 6.
  const std::size_t n = result.samples.size();
  for (int k = 0; k < data_.nloci; ++k) {
    const std::size_t rows = static_cast<std::size_t>(data_.nseqs[k]);
    // Genotype data have two rows per sample; haplotype data one per haploid and two per diploid sample.
    const bool fits = data_.isGenotype() ? rows == 2 * n : (n <= rows && rows <= 2 * n);
    if (!fits) {
      // Points the message at the line of sample names instead of the last line read.
      line_ = 1;
      notThisData("it names " + std::to_string(n) + " samples for the " + std::to_string(rows) +
                  " rows of locus " + std::to_string(k));
    }
  }
  return result;
}

}  // namespace

std::optional<KeptSites> readKeptSites(const std::string& path, const DataSet& data, const std::string& dataPath,
                                       std::ostream& out) {
  std::error_code ec;
  // If the existence check itself fails, ec is set and the reader tries to open the file, so that
  // an unreachable file is not mistaken for an absent one.
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  return SitesReader(path, data, dataPath, out).read();
}

}  // namespace summary
