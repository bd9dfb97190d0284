// VCF/BCF records to loci: the reading of the regions, samples and FILTER values asked for; the
// choice of the sites the model can use (bi-allelic SNPs with both alleles seen); the ploidy and
// phase of the calls, which decide between haplotype and genotype data; the native text that the
// native loader then reads, so that a VCF run and a native run on the same data build the same
// data set and draw the same random numbers; and the list of kept sites that results are
// written back with.
//
// Regions are read through the file's index when it has one, one region after the other so that
// the loci come in the order given; without an index the file is streamed once and each record
// is routed to the region holding its position. Both ways a record belongs to a region by its POS
// alone. The records are read with htslib's plain readers and iterators, whose every error is
// seen here (htslib's synced reader ends a region quietly on a read error, so that a stale or
// corrupt index looked like an empty region). Every sample of the file is read and the kept ones
// are picked here, so that a record whose sample count differs from the header's is refused
// before its calls are looked at.
#include "main/vcf_loader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "main/hts_owners.h"
#include "main/stop.h"

namespace {

// Why a record was not kept, in the order the reasons are tested.
enum Skip {
  kSymbolic,
  kMultiAllelic,
  kIndel,
  kMultiBase,
  kOtherLetter,
  kNoGenotypes,
  kMonomorphic,
  kSamePosition,
  kSkipKinds,
  kKept = kSkipKinds
};
constexpr const char* kSkipNames[kSkipKinds] = {"symbolic",    "multi-allelic",        "indel",
                                                "multi-base",  "not A/C/G/T",          "without genotypes",
                                                "monomorphic", "position already kept"};
using SkipCounts = std::array<long long, kSkipKinds>;

// Call codes: allele 0 (REF), 1 (ALT), or one of these.
constexpr std::int8_t kMissing = -1;  // '.'
constexpr std::int8_t kAbsent = -2;   // past the end of a shorter call

// One locus as it is read.
struct Locus {
  std::string name;  // the region as given, or the contig
  std::string contig;
  std::int64_t from = 1;
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
  bool wholeContig = true;

  std::vector<std::int64_t> positions;       // kept sites
  std::vector<std::array<char, 2>> letters;  // REF and ALT of every kept site
  std::vector<std::int8_t> calls;            // [site][sample][2]
  std::vector<int> ploidy;                   // per sample, from its non-missing calls; 0: none yet
  std::vector<std::int64_t> ploidyAt;        // where each sample's ploidy was first seen
  std::vector<int> missingPloidy;            // per sample, the longest of its all-missing calls
  std::vector<std::string> ids;              // the ID column of every kept site
  SkipCounts skipped{};
  long long records = 0;  // records with POS in the locus
  long long filtered = 0;  // records dropped by -apply-filters
  std::int64_t lastPos = 0;
};

// Counts by FILTER value (as the file writes it: "LowQual", "q10;LowQual", "."), in order of
// first appearance.
using FilterCounts = std::vector<std::pair<std::string, long long>>;

void count(FilterCounts& counts, const std::string& filter) {
  for (auto& [name, n] : counts) {
    if (name == filter) {
      ++n;
      return;
    }
  }
  counts.emplace_back(filter, 1);
}

std::string describe(const FilterCounts& counts) {
  std::string text;
  for (const auto& [name, n] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return text;
}

std::string at(const std::string& contig, std::int64_t pos) { return contig + ":" + std::to_string(pos); }

std::string describeSkips(const SkipCounts& counts, bool all) {
  std::ostringstream s;
  bool first = true;
  for (int r = 0; r < kSkipKinds; ++r) {
    if (!all && counts[r] == 0) continue;
    s << (first ? "" : ", ") << kSkipNames[r] << " " << counts[r];
    first = false;
  }
  return first ? std::string("none") : s.str();
}

// htslib takes a path with a colon before any slash for a URL ("data:", "http:"); a local file
// of such a name is reached through "./".
std::string htsPath(const std::string& path) {
  const std::size_t colon = path.find(':');
  if (colon == std::string::npos || path.find('/') < colon) return path;
  return "./" + path;
}

// The letter of a single-base allele, upper case, or 0 when it is not A, C, G or T.
char baseLetter(const char* allele) {
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(allele[0])));
  return (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 0;
}

bool isSymbolic(const char* allele) {
  return allele[0] == '<' || std::strcmp(allele, "*") == 0 || std::strchr(allele, '[') != nullptr ||
         std::strchr(allele, ']') != nullptr;
}

// The first reason not to keep the record, judged from its alleles alone, or kKept.
Skip classifyAlleles(bcf1_t* rec, std::array<char, 2>& letters) {
  if (rec->n_allele < 2) return kMonomorphic;  // ALT is '.'
  for (int i = 1; i < rec->n_allele; ++i) {
    if (isSymbolic(rec->d.allele[i])) return kSymbolic;
  }
  if (rec->n_allele > 2) return kMultiAllelic;
  const char* ref = rec->d.allele[0];
  const char* alt = rec->d.allele[1];
  const std::size_t refLength = std::strlen(ref), altLength = std::strlen(alt);
  if (refLength != altLength) return kIndel;
  if (refLength != 1) return kMultiBase;
  letters = {baseLetter(ref), baseLetter(alt)};
  if (letters[0] == 0 || letters[1] == 0) return kOtherLetter;
  if (letters[0] == letters[1]) return kMonomorphic;
  return kKept;
}

// The FILTER column of an unpacked record as the file writes it.
std::string filterText(const bcf_hdr_t* hdr, const bcf1_t* rec) {
  if (rec->d.n_flt == 0) return ".";
  std::string text;
  for (int i = 0; i < rec->d.n_flt; ++i) {
    text += (i ? ";" : "") + std::string(bcf_hdr_int2id(hdr, BCF_DT_ID, rec->d.flt[i]));
  }
  return text;
}

// Whether the record's FILTER holds one of `wanted`, as bcftools's -f judges it: "." stands for a
// record without any FILTER value.
bool passes(const bcf_hdr_t* hdr, const bcf1_t* rec, const std::vector<std::string>& wanted) {
  if (rec->d.n_flt == 0) return std::find(wanted.begin(), wanted.end(), ".") != wanted.end();
  for (int i = 0; i < rec->d.n_flt; ++i) {
    const char* name = bcf_hdr_int2id(hdr, BCF_DT_ID, rec->d.flt[i]);
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) return true;
  }
  return false;
}

// The names of a list, at most `shown` of them and how many there are in all.
std::string nameList(const std::vector<std::string>& names, std::size_t shown = 20) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > shown) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return names.empty() ? "none" : text;
}

class VariantReader {
 public:
  VariantReader(const RunSettings& settings, std::ostream& log, std::ostream& out)
      : settings_(settings), log_(log), out_(out), path_(htsPath(settings.inputPath)) {}

  VariantText run();

 private:
  [[noreturn]] void refuse(const std::string& message) const {
    out_ << "Input file " << settings_.inputPath << ": " << message << "\n";
    out_.flush();
    log_.flush();
    throw RunStopped{1};
  }

  // Opening the file and choosing what of it is read.
  void open();
  bool loadIndex();
  void chooseSamples();
  std::vector<std::string> contigs() const;
  void checkContig(const GenomicRegion& region) const;

  // Reading the records.
  void stream();
  void readThroughIndex(Locus& locus);
  bool nextIndexed(hts_itr_t* itr);
  void take(bcf1_t* rec, Locus* only);
  Locus* route(const std::string& contig, std::int64_t pos);

  // One record of a locus.
  void checkRecord(const bcf1_t* rec, const std::string& where) const;
  void addRecord(Locus& locus, bcf1_t* rec, const std::string& contig);
  bool readCalls(const bcf1_t* rec, const std::string& where);
  void noteCallShapes(Locus& locus, std::int64_t pos, const std::string& contig);
  void keepSite(Locus& locus, const bcf1_t* rec, std::int64_t pos, const std::array<char, 2>& letters);

  // The data set they make.
  void checkLoci();
  bool decidePloidies();
  std::string callsLine(bool genotypes) const;
  void writeLog(bool genotypes, bool indexed) const;
  std::string nativeText(bool genotypes) const;
  std::string sitesText() const;

  const RunSettings& settings_;
  std::ostream& log_;
  std::ostream& out_;
  const std::string path_;  // as handed to htslib

  HtsFilePtr file_;
  HeaderPtr hdr_;
  RecordPtr rec_;
  HtsIndexPtr index_;    // a BCF's
  TabixIndexPtr tabix_;  // a bgzf VCF's
  std::string format_;   // "VCF" or "BCF", with its compression
  std::vector<int> columns_;               // the kept samples' columns, in the order of the file
  std::vector<std::string> sampleNames_;  // their names
  std::vector<Locus> loci_;
  Locus* current_ = nullptr;               // without regions: the contig being read
  long long withGenotypes_ = 0;            // records in a locus that have a GT field
  std::string lastRecord_ = "the header";  // where the last well-formed record was, for messages
  GenotypeBuffer genotypes_;
  int width_ = 0;                  // values per sample in genotypes_
  LineBuffer line_;                // a VCF line read through a tabix index
  std::vector<std::int8_t> site_;  // the kept samples' calls of the record being read
  std::vector<int> lengths_;       // their number of alleles
  std::vector<bool> allMissing_;   // whether all of them are missing
  std::string unphasedAt_;         // the first unphased call that may be heterozygous, if any
  long long unphasedHomozygous_ = 0;  // unphased homozygous calls, which carry no phase
  FilterCounts dropped_;           // by -apply-filters, by FILTER value
  FilterCounts keptNotPass_;       // kept sites whose FILTER is set to something else than PASS
};

void VariantReader::open() {
  file_.reset(hts_open(path_.c_str(), "r"));
  if (!file_) refuse("cannot be opened.");
  const htsFormat* format = hts_get_format(file_.get());
  format_ = format->format == bcf ? "BCF" : "VCF";
  if (format->compression == bgzf) format_ += ", bgzf";
  if (format->compression == gzip) format_ += ", gzip";
  if (format->compression == bgzf && hts_check_EOF(file_.get()) == 0) {
    refuse("the file has no end-of-file marker; it is truncated.");
  }
  hdr_.reset(bcf_hdr_read(file_.get()));
  if (!hdr_) refuse("cannot be read (could not parse header); the file is truncated or corrupt.");
  rec_.reset(bcf_init());
  if (!rec_) throw std::bad_alloc();
  if (bcf_hdr_nsamples(hdr_.get()) == 0) refuse("the header names no sample, so the file holds no genotype.");
  chooseSamples();
}

bool VariantReader::loadIndex() {
  const htsFormat* format = hts_get_format(file_.get());
  if (format->format == bcf) {
    index_.reset(bcf_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
    return index_ != nullptr;
  }
  if (format->format == vcf && format->compression == bgzf) {
    tabix_.reset(tbx_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
    return tabix_ != nullptr;
  }
  return false;
}

void VariantReader::chooseSamples() {
  const bcf_hdr_t* hdr = hdr_.get();
  for (const std::string& name : settings_.samples) {
    if (bcf_hdr_id2int(hdr, BCF_DT_SAMPLE, name.c_str()) < 0) {
      refuse("sample \"" + name + "\" (" + settings_.samplesSource + ") is not in the file.");
    }
  }
  for (int i = 0; i < bcf_hdr_nsamples(hdr); ++i) {
    const bool named = std::find(settings_.samples.begin(), settings_.samples.end(), hdr->samples[i]) !=
                       settings_.samples.end();
    if (settings_.samples.empty() || named != settings_.excludeSamples) {
      columns_.push_back(i);
      sampleNames_.push_back(hdr->samples[i]);
    }
  }
  if (columns_.empty()) refuse("no sample is left once " + settings_.samplesSource + " leaves its samples out.");
}

// The contigs the file knows: its header's, or, for a VCF whose header declares none, its index's.
// A BCF header's IDX numbers may leave gaps in the contig dictionary, which have no name.
std::vector<std::string> VariantReader::contigs() const {
  std::vector<std::string> names;
  for (int i = 0; i < hdr_->n[BCF_DT_CTG]; ++i) {
    if (const char* name = bcf_hdr_id2name(hdr_.get(), i)) names.push_back(name);
  }
  if (names.empty() && tabix_) {
    int n = 0;
    const char** seqnames = tbx_seqnames(tabix_.get(), &n);
    for (int i = 0; i < n; ++i) names.push_back(seqnames[i]);
    std::free(seqnames);
  }
  return names;
}

void VariantReader::checkContig(const GenomicRegion& region) const {
  const std::vector<std::string> known = contigs();
  if (std::find(known.begin(), known.end(), region.contig) == known.end()) {
    refuse("region " + region.text + ": the file has no contig \"" + region.contig + "\"; its contigs are " +
           nameList(known) + ".");
  }
}

void VariantReader::stream() {
  int status;
  while ((status = bcf_read(file_.get(), hdr_.get(), rec_.get())) == 0) take(rec_.get(), nullptr);
  if (status < -1) {
    refuse("the file is truncated or corrupt: reading stopped after " + lastRecord_ + ".");
  }
}

void VariantReader::readThroughIndex(Locus& locus) {
  const hts_pos_t beg = locus.from - 1, end = std::min<std::int64_t>(locus.to, HTS_POS_MAX);
  HtsIteratorPtr itr;
  if (index_) {
    const int tid = bcf_hdr_name2id(hdr_.get(), locus.contig.c_str());
    if (tid >= 0) itr.reset(bcf_itr_queryi(index_.get(), tid, beg, end));
  } else {
    const int tid = tbx_name2id(tabix_.get(), locus.contig.c_str());
    if (tid >= 0) itr.reset(tbx_itr_queryi(tabix_.get(), tid, beg, end));
  }
  // A contig without a record in the index has nothing to read.
  if (!itr) return;
  while (nextIndexed(itr.get())) take(rec_.get(), &locus);
}

// The next record of an index query; false at its end. A read error is refused.
bool VariantReader::nextIndexed(hts_itr_t* itr) {
  int status;
  if (index_) {
    status = bcf_itr_next(file_.get(), itr, rec_.get());
  } else {
    status = tbx_itr_next(file_.get(), tabix_.get(), itr, line_.get());
    if (status >= 0 && vcf_parse1(line_.get(), hdr_.get(), rec_.get()) < 0 &&
        (rec_->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) != 0) {
      status = -2;
    }
  }
  if (status < -1) {
    refuse("the file or its index is corrupt or out of date: reading through the index stopped after " +
           lastRecord_ + " (rebuild the index with bcftools index or tabix).");
  }
  return status >= 0;
}

// A record read from the file: routed to its locus (or, read through the index for `only`, kept
// when its POS lies in that locus).
void VariantReader::take(bcf1_t* rec, Locus* only) {
  const bcf_hdr_t* hdr = hdr_.get();
  // A contig or tag missing from the header is one htslib has added for itself; any other error
  // leaves the record unusable.
  const bool knownContig =
      rec->rid >= 0 && rec->rid < hdr->n[BCF_DT_CTG] && bcf_hdr_id2name(hdr, rec->rid) != nullptr;
  const int fatal = rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
  if (!knownContig || fatal != 0 || bcf_unpack(rec, BCF_UN_FLT) < 0) {
    refuse("the record " + (knownContig ? "at " + at(bcf_seqname(hdr, rec), rec->pos + 1) : "after " + lastRecord_) +
           " is malformed.");
  }
  const std::string contig = bcf_seqname(hdr, rec);
  const std::int64_t pos = rec->pos + 1;
  lastRecord_ = at(contig, pos);
  Locus* locus = only != nullptr ? (only->from <= pos && pos <= only->to ? only : nullptr) : route(contig, pos);
  if (locus != nullptr) addRecord(*locus, rec, contig);
}

Locus* VariantReader::route(const std::string& contig, std::int64_t pos) {
  if (!settings_.regions.empty()) {
    for (Locus& locus : loci_) {
      if (locus.contig == contig && locus.from <= pos && pos <= locus.to) return &locus;
    }
    return nullptr;
  }
  if (current_ != nullptr && current_->contig == contig) return current_;
  for (const Locus& locus : loci_) {
    if (locus.contig == contig) {
      refuse("the records are not sorted: contig " + contig + " comes back at " + at(contig, pos) + " after " +
             current_->contig + ".");
    }
  }
  Locus locus;
  locus.name = locus.contig = contig;
  loci_.push_back(std::move(locus));
  current_ = &loci_.back();
  return current_;
}

// What every record must hold before its calls can be read: as many samples as the header names
// (htslib would read another record's bytes otherwise), and calls stored as integers.
void VariantReader::checkRecord(const bcf1_t* rec, const std::string& where) const {
  const int inHeader = bcf_hdr_nsamples(hdr_.get());
  // htslib reads a line cut short before its FORMAT column as a line without samples.
  if (rec->n_sample == 0) {
    refuse("the record at " + where + " has no genotype columns, though the header names samples; " +
           "the file is truncated or corrupt.");
  }
  if (static_cast<int>(rec->n_sample) != inHeader) {
    refuse("the record at " + where + " has " + std::to_string(rec->n_sample) + " samples, but the header names " +
           std::to_string(inHeader) + "; the file is corrupt.");
  }
}

void VariantReader::addRecord(Locus& locus, bcf1_t* rec, const std::string& contig) {
  const std::int64_t pos = rec->pos + 1;
  const std::string where = at(contig, pos);
  if (pos < locus.lastPos) {
    refuse("the records are not sorted: " + where + " comes after " + at(contig, locus.lastPos) + ".");
  }
  locus.lastPos = pos;
  ++locus.records;
  checkRecord(rec, where);
  const bcf_fmt_t* gt = bcf_get_fmt(hdr_.get(), rec, "GT");
  if (gt != nullptr) {
    ++withGenotypes_;
    // htslib stores calls as integers; any other type (text where a header declares GT oddly)
    // would make its reader end the process instead of returning an error.
    if (gt->type != BCF_BT_INT8 && gt->type != BCF_BT_INT16 && gt->type != BCF_BT_INT32) {
      refuse("the genotypes at " + where + " are malformed.");
    }
  }
  if (!settings_.applyFilters.empty() && !passes(hdr_.get(), rec, settings_.applyFilters)) {
    ++locus.filtered;
    count(dropped_, filterText(hdr_.get(), rec));
    return;
  }
  std::array<char, 2> letters{};
  const Skip kind = classifyAlleles(rec, letters);
  if (kind != kKept) {
    ++locus.skipped[kind];
    return;
  }
  if (!readCalls(rec, where)) {
    ++locus.skipped[kNoGenotypes];
    return;
  }
  long long seen[2] = {0, 0};
  for (const std::int8_t call : site_) {
    if (call >= 0) ++seen[call];
  }
  if (seen[0] == 0 || seen[1] == 0) {
    ++locus.skipped[kMonomorphic];
    return;
  }
  if (!locus.positions.empty() && locus.positions.back() == pos) {
    ++locus.skipped[kSamePosition];
    return;
  }
  noteCallShapes(locus, pos, contig);
  keepSite(locus, rec, pos, letters);
}

// The kept samples' calls into site_, lengths_ and allMissing_; false when the record has no GT.
// Every call is read before the site is judged, so that malformed calls are refused wherever
// they are.
bool VariantReader::readCalls(const bcf1_t* rec, const std::string& where) {
  const int n = genotypes_.read(hdr_.get(), const_cast<bcf1_t*>(rec));
  if (n <= 0) return false;
  const int inFile = bcf_hdr_nsamples(hdr_.get());
  if (n % inFile != 0) refuse("the genotypes at " + where + " are malformed.");
  width_ = n / inFile;
  const int width = width_;
  const std::size_t kept = columns_.size();
  site_.assign(2 * kept, kAbsent);
  lengths_.assign(kept, 0);
  allMissing_.assign(kept, true);
  for (std::size_t s = 0; s < kept; ++s) {
    const std::int32_t* v = genotypes_.values() + static_cast<std::size_t>(columns_[s]) * width;
    int length = 0;
    while (length < width && v[length] != bcf_int32_vector_end) ++length;
    if (length > 2) {
      refuse("sample " + sampleNames_[s] + " has " + std::to_string(length) + " alleles at " + where +
             "; only haploid and diploid calls can be read.");
    }
    lengths_[s] = length;
    for (int a = 0; a < length; ++a) {
      if (bcf_gt_is_missing(v[a]) || v[a] == bcf_int32_missing) {
        site_[2 * s + a] = kMissing;
        continue;
      }
      const int allele = bcf_gt_allele(v[a]);
      if (allele != 0 && allele != 1) {
        refuse("sample " + sampleNames_[s] + " has allele " + std::to_string(allele) + " at " + where +
               ", which has only REF and ALT.");
      }
      site_[2 * s + a] = static_cast<std::int8_t>(allele);
      allMissing_[s] = false;
    }
  }
  return true;
}

// The ploidy of every kept sample, which must hold within a locus, and the phase of its call. A
// call states a phase only when it may be heterozygous: a homozygous call (0/0, 1/1) reads the
// same in either order, and a call with every allele missing says nothing.
void VariantReader::noteCallShapes(Locus& locus, std::int64_t pos, const std::string& contig) {
  const std::size_t kept = columns_.size();
  if (locus.ploidy.empty()) {
    locus.ploidy.assign(kept, 0);
    locus.ploidyAt.assign(kept, 0);
    locus.missingPloidy.assign(kept, 0);
  }
  for (std::size_t s = 0; s < kept; ++s) {
    if (allMissing_[s]) {
      locus.missingPloidy[s] = std::max(locus.missingPloidy[s], lengths_[s]);
      continue;
    }
    if (locus.ploidy[s] == 0) {
      locus.ploidy[s] = lengths_[s];
      locus.ploidyAt[s] = pos;
    } else if (locus.ploidy[s] != lengths_[s]) {
      refuse("sample " + sampleNames_[s] + " is " + (lengths_[s] == 1 ? "haploid" : "diploid") + " at " +
             at(contig, pos) + " but " + (locus.ploidy[s] == 1 ? "haploid" : "diploid") + " at " +
             at(contig, locus.ploidyAt[s]) + ", in the same locus " + locus.name + ".");
    }
    const std::int32_t* v = genotypes_.values() + static_cast<std::size_t>(columns_[s]) * width_;
    if (lengths_[s] != 2 || bcf_gt_is_phased(v[1])) continue;
    if (site_[2 * s] >= 0 && site_[2 * s] == site_[2 * s + 1]) {
      ++unphasedHomozygous_;
    } else if (unphasedAt_.empty()) {
      unphasedAt_ = "sample " + sampleNames_[s] + " at " + at(contig, pos);
    }
  }
}

void VariantReader::keepSite(Locus& locus, const bcf1_t* rec, std::int64_t pos, const std::array<char, 2>& letters) {
  locus.positions.push_back(pos);
  locus.letters.push_back(letters);
  locus.ids.push_back(rec->d.id);
  locus.calls.insert(locus.calls.end(), site_.begin(), site_.end());
  const std::string filter = filterText(hdr_.get(), rec);
  if (filter != "." && filter != "PASS") count(keptNotPass_, filter);
}

void VariantReader::checkLoci() {
  if (settings_.regions.empty()) {
    // Contigs without a kept site are no loci.
    loci_.erase(std::remove_if(loci_.begin(), loci_.end(), [](const Locus& l) { return l.positions.empty(); }),
                loci_.end());
    if (loci_.empty()) refuse("no site of the file can be kept (bi-allelic SNPs seen with both alleles).");
  }
  for (const Locus& locus : loci_) {
    if (locus.positions.size() >= 2) continue;
    std::ostringstream m;
    m << (locus.wholeContig ? "contig " : "region ") << locus.name << " has " << locus.positions.size() << " site"
      << (locus.positions.size() == 1 ? "" : "s") << " kept of " << locus.records << " record"
      << (locus.records == 1 ? "" : "s") << " (skipped: " << describeSkips(locus.skipped, false);
    if (locus.filtered > 0) m << "; " << locus.filtered << " left out by -apply-filters";
    m << "); a locus needs at least 2.";
    refuse(m.str());
  }
}

// Settles each sample's ploidy and returns whether the data are genotypes. Samples seen only
// missing take the length of their missing calls for haplotypes, two rows for genotypes.
bool VariantReader::decidePloidies() {
  const bool genotypes = !unphasedAt_.empty();
  for (Locus& locus : loci_) {
    for (std::size_t s = 0; s < sampleNames_.size(); ++s) {
      if (locus.ploidy[s] == 0) locus.ploidy[s] = genotypes ? 2 : std::max(1, locus.missingPloidy[s]);
      if (genotypes && locus.ploidy[s] == 1) {
        refuse("sample " + sampleNames_[s] + " is haploid at " + at(locus.contig, locus.ploidyAt[s]) +
               ", but the data are unphased genotypes (" + unphasedAt_ +
               " is unphased), which need two alleles for every sample.");
      }
    }
  }
  return genotypes;
}

// The data type and why, for the .log and standard output.
std::string VariantReader::callsLine(bool genotypes) const {
  if (genotypes) return "calls: unphased genotypes (" + unphasedAt_ + " is unphased)";
  if (unphasedHomozygous_ == 0) return "calls: haplotypes (every kept call phased or haploid)";
  return "calls: haplotypes (every kept call that may be heterozygous phased or haploid; " +
         std::to_string(unphasedHomozygous_) + " unphased homozygous call" + (unphasedHomozygous_ == 1 ? "" : "s") +
         ", which carry no phase)";
}

void VariantReader::writeLog(bool genotypes, bool indexed) const {
  log_ << "input: " << settings_.inputPath << " (" << format_ << ")\n";
  log_ << "regions: ";
  if (settings_.regions.empty()) {
    log_ << "none, one locus per contig (streamed)\n";
  } else {
    for (std::size_t r = 0; r < settings_.regions.size(); ++r) log_ << (r ? " " : "") << settings_.regions[r].text;
    log_ << (indexed ? " (through the index)\n" : " (streamed)\n");
  }
  log_ << "samples kept: " << sampleNames_.size() << " of " << bcf_hdr_nsamples(hdr_.get()) << ":";
  for (const std::string& name : sampleNames_) log_ << " " << name;
  log_ << "\n";
  log_ << callsLine(genotypes) << "\n";
  if (!settings_.applyFilters.empty()) {
    long long n = 0;
    for (const auto& d : dropped_) n += d.second;
    std::string list;
    for (const std::string& f : settings_.applyFilters) list += (list.empty() ? "" : ",") + f;
    log_ << "filters: -apply-filters " << list << " left out " << n << " record" << (n == 1 ? "" : "s")
         << (n > 0 ? ": " + describe(dropped_) : std::string()) << "\n";
  }
  if (!keptNotPass_.empty()) log_ << "sites kept with a FILTER other than PASS: " << describe(keptNotPass_) << "\n";
  SkipCounts total{};
  for (const Locus& locus : loci_) {
    for (int r = 0; r < kSkipKinds; ++r) total[r] += locus.skipped[r];
  }
  log_ << "skipped sites: " << describeSkips(total, true) << "\n";
  for (std::size_t k = 0; k < loci_.size(); ++k) {
    const Locus& locus = loci_[k];
    log_ << "locus " << k << ": " << locus.name << ", " << locus.positions.size() << " sites kept of " << locus.records
         << " records\n";
  }
}

std::string VariantReader::nativeText(bool genotypes) const {
  std::ostringstream t;
  t << loci_.size() << "\n" << (genotypes ? 'g' : 'h') << "\n";
  const std::size_t nSamples = sampleNames_.size();
  for (const Locus& locus : loci_) {
    const std::size_t nSites = locus.positions.size();
    int rows = 0;
    for (int p : locus.ploidy) rows += p;
    t << (genotypes ? static_cast<int>(nSamples) : rows) << " " << nSites << "\n";
    std::string row(nSites, 'N');
    for (std::size_t s = 0; s < nSamples; ++s) {
      for (int a = 0; a < locus.ploidy[s]; ++a) {
        for (std::size_t j = 0; j < nSites; ++j) {
          const std::int8_t call = locus.calls[(j * nSamples + s) * 2 + a];
          row[j] = call >= 0 ? locus.letters[j][call] : 'N';
        }
        t << row << "\n";
      }
    }
    for (std::size_t j = 0; j < nSites; ++j) t << (j ? " " : "") << locus.positions[j];
    t << "\n";
  }
  return t.str();
}

std::string VariantReader::sitesText() const {
  std::ostringstream t;
  t << "#samples";
  for (const std::string& name : sampleNames_) t << "\t" << name;
  t << "\nlocus\tchrom\tpos\tid\tref\talt\n";
  for (std::size_t k = 0; k < loci_.size(); ++k) {
    const Locus& locus = loci_[k];
    for (std::size_t j = 0; j < locus.positions.size(); ++j) {
      t << k << "\t" << locus.contig << "\t" << locus.positions[j] << "\t" << locus.ids[j] << "\t"
        << locus.letters[j][0] << "\t" << locus.letters[j][1] << "\n";
    }
  }
  return t.str();
}

VariantText VariantReader::run() {
  open();
  for (const GenomicRegion& region : settings_.regions) {
    Locus locus;
    locus.name = region.text;
    locus.contig = region.contig;
    locus.from = region.from;
    locus.to = region.to;
    locus.wholeContig = false;
    loci_.push_back(std::move(locus));
  }
  const bool indexed = !settings_.regions.empty() && loadIndex();
  if (indexed) {
    for (const GenomicRegion& region : settings_.regions) checkContig(region);
    for (Locus& locus : loci_) readThroughIndex(locus);
  } else {
    // Before reading, only a header that declares its contigs can tell an unknown one; a VCF
    // header without contig lines learns them from the records.
    if (hdr_->n[BCF_DT_CTG] > 0) {
      for (const GenomicRegion& region : settings_.regions) checkContig(region);
    }
    stream();
    for (const GenomicRegion& region : settings_.regions) checkContig(region);
  }
  current_ = nullptr;
  long long records = 0, nsites = 0;
  for (const Locus& locus : loci_) {
    records += locus.records;
    nsites += static_cast<long long>(locus.positions.size());
  }
  if (records > 0 && withGenotypes_ == 0) refuse("no record has a genotype (GT) field.");
  checkLoci();
  const bool genotypes = decidePloidies();
  writeLog(genotypes, indexed);
  out_ << "Read " << nsites << " sites in " << loci_.size() << " locus" << (loci_.size() == 1 ? "" : "es") << " from "
       << settings_.inputPath << "; " << records - nsites << " records skipped (see the .log).\n";
  out_ << "Data type: " << callsLine(genotypes).substr(7) << ".\n";
  return VariantText{nativeText(genotypes), sitesText()};
}

}  // namespace

InputFormat inputFormat(const std::string& path) {
  HtsFilePtr file(hts_open(htsPath(path).c_str(), "r"));
  if (!file) return InputFormat::kNative;
  const htsFormat* format = hts_get_format(file.get());
  if (format->format == vcf || format->format == bcf) return InputFormat::kVariants;
  return format->compression == no_compression ? InputFormat::kNative : InputFormat::kCompressedUnknown;
}

VariantText readVariantFile(const RunSettings& settings, std::ostream& log, std::ostream& out) {
  return VariantReader(settings, log, out).run();
}
