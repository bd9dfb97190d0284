// VCF/BCF records to loci: the reading, through htslib's synced reader, of the regions and
// samples asked for; the choice of the sites the model can use (bi-allelic SNPs with both
// alleles seen); the ploidy and phase of the calls, which decide between haplotype and genotype
// data; and the native text that the native loader then reads, so that a VCF run and a native
// run on the same data build the same data set and draw the same random numbers.
//
// Regions are read through the file's index when it has one, one synced reader per region so
// that the loci come in the order given. Without an index, or for contig names that htslib's
// region syntax cannot carry, the file is streamed once and each record is routed to the region
// holding its position. Both ways a record belongs to a region by its POS alone.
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
  SkipCounts skipped{};
  long long records = 0;  // records with POS in the locus
  std::int64_t lastPos = 0;
};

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

class VariantReader {
 public:
  VariantReader(const RunSettings& settings, std::ostream& log, std::ostream& out)
      : settings_(settings), log_(log), out_(out), path_(htsPath(settings.inputPath)) {}

  std::string run();

 private:
  [[noreturn]] void refuse(const std::string& message) const {
    out_ << "Input file " << settings_.inputPath << ": " << message << "\n";
    out_.flush();
    log_.flush();
    throw RunStopped{1};
  }

  bool hasIndex() const;
  SyncedReaderPtr open(const GenomicRegion* region);
  void keepSamples(bcf_hdr_t* hdr);
  void checkContig(const bcf_hdr_t* hdr, const GenomicRegion& region) const;
  void readRecords(bcf_srs_t* sr);
  Locus* route(const std::string& contig, std::int64_t pos);
  void addRecord(Locus& locus, const bcf_hdr_t* hdr, bcf1_t* rec, const std::string& contig);
  void checkLoci();
  bool decidePloidies();
  void writeLog(bool genotypes, bool indexed) const;
  std::string nativeText(bool genotypes) const;

  const RunSettings& settings_;
  std::ostream& log_;
  std::ostream& out_;
  const std::string path_;  // as handed to htslib

  std::string format_;  // "VCF" or "BCF", with its compression
  int samplesInFile_ = 0;
  std::vector<std::string> sampleNames_;  // kept, in the order of the file
  std::vector<Locus> loci_;
  Locus* current_ = nullptr;               // without regions: the contig being read
  long long withGenotypes_ = 0;            // records in a locus that have a GT field
  std::string lastRecord_ = "the header";  // where the last well-formed record was, for messages
  GenotypeBuffer genotypes_;
  std::vector<std::int8_t> site_;  // the calls of the record being read
  std::string unphasedAt_;         // the first unphased kept call, if any
};

bool VariantReader::hasIndex() const {
  HtsFilePtr file(hts_open(path_.c_str(), "r"));
  if (!file) return false;
  const htsFormat* format = hts_get_format(file.get());
  if (format->format == bcf) {
    return HtsIndexPtr(bcf_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL)) != nullptr;
  }
  if (format->format == vcf && format->compression == bgzf) {
    return TabixIndexPtr(tbx_index_load3(path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL)) != nullptr;
  }
  return false;
}

SyncedReaderPtr VariantReader::open(const GenomicRegion* region) {
  SyncedReaderPtr sr(bcf_sr_init());
  if (!sr) throw std::bad_alloc();
  if (region != nullptr) {
    // By POS alone, as when streaming: an indel reaching into the region from before it is not
    // the region's.
    bcf_sr_set_opt(sr.get(), BCF_SR_REGIONS_OVERLAP, 0);
    const std::int64_t to = std::min<std::int64_t>(region->to, HTS_POS_MAX);
    const std::string text = region->contig + ":" + std::to_string(region->from) + "-" + std::to_string(to);
    if (bcf_sr_set_regions(sr.get(), text.c_str(), 0) < 0) {
      refuse("region " + region->text + " cannot be set.");
    }
  }
  if (bcf_sr_add_reader(sr.get(), path_.c_str()) != 1) {
    refuse(std::string("cannot be read (") + bcf_sr_strerror(sr->errnum) +
           "); the file is truncated or corrupt.");
  }
  bcf_hdr_t* hdr = bcf_sr_get_header(sr.get(), 0);
  if (bcf_hdr_nsamples(hdr) == 0) refuse("the header names no sample, so the file holds no genotype.");
  keepSamples(hdr);
  // Before reading, only a header that declares its contigs can tell an unknown one; a VCF
  // header without contig lines learns them from the records.
  if (hdr->n[BCF_DT_CTG] > 0) {
    for (const GenomicRegion& r : settings_.regions) checkContig(hdr, r);
  }
  return sr;
}

void VariantReader::keepSamples(bcf_hdr_t* hdr) {
  samplesInFile_ = bcf_hdr_nsamples(hdr);
  if (!settings_.samples.empty()) {
    std::string list;
    for (const std::string& name : settings_.samples) {
      if (bcf_hdr_id2int(hdr, BCF_DT_SAMPLE, name.c_str()) < 0) {
        refuse("sample \"" + name + "\" (" + settings_.samplesSource + ") is not in the file.");
      }
      // htslib's sample list is comma-separated.
      if (name.find(',') != std::string::npos) {
        refuse("sample \"" + name + "\" has a comma and cannot be selected.");
      }
      list += (list.empty() ? "" : ",") + name;
    }
    if (bcf_hdr_set_samples(hdr, list.c_str(), 0) != 0 ||
        bcf_hdr_nsamples(hdr) != static_cast<int>(settings_.samples.size())) {
      refuse("the samples of " + settings_.samplesSource + " cannot be selected.");
    }
  }
  sampleNames_.clear();
  for (int i = 0; i < bcf_hdr_nsamples(hdr); ++i) sampleNames_.push_back(hdr->samples[i]);
}

void VariantReader::checkContig(const bcf_hdr_t* hdr, const GenomicRegion& region) const {
  if (bcf_hdr_name2id(hdr, region.contig.c_str()) < 0) {
    refuse("region " + region.text + ": the file has no contig \"" + region.contig + "\".");
  }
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
      refuse("the records are not sorted: contig " + contig + " comes back at " + at(contig, pos) +
             " after " + current_->contig + ".");
    }
  }
  Locus locus;
  locus.name = locus.contig = contig;
  loci_.push_back(std::move(locus));
  current_ = &loci_.back();
  return current_;
}

void VariantReader::readRecords(bcf_srs_t* sr) {
  const bcf_hdr_t* hdr = bcf_sr_get_header(sr, 0);
  while (bcf_sr_next_line(sr) > 0) {
    bcf1_t* rec = bcf_sr_get_line(sr, 0);
    if (rec == nullptr) continue;
    // A contig or tag missing from the header is one htslib has added for itself; any other
    // error leaves the record unusable.
    const bool knownContig = rec->rid >= 0 && rec->rid < hdr->n[BCF_DT_CTG];
    const int fatal = rec->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
    if (!knownContig || fatal != 0 || bcf_unpack(rec, BCF_UN_STR) < 0) {
      refuse("the record " +
             (knownContig ? "at " + at(bcf_seqname(hdr, rec), rec->pos + 1) : "after " + lastRecord_) +
             " is malformed.");
    }
    const std::string contig = bcf_seqname(hdr, rec);
    const std::int64_t pos = rec->pos + 1;
    lastRecord_ = at(contig, pos);
    if (Locus* locus = route(contig, pos)) addRecord(*locus, hdr, rec, contig);
  }
  if (sr->errnum == no_eof) refuse("the file has no end-of-file marker; it is truncated.");
  if (sr->errnum != 0) {
    refuse("the file is truncated or corrupt: reading stopped after " + lastRecord_ + " (" +
           bcf_sr_strerror(sr->errnum) + ").");
  }
}

void VariantReader::addRecord(Locus& locus, const bcf_hdr_t* hdr, bcf1_t* rec, const std::string& contig) {
  const std::int64_t pos = rec->pos + 1;
  if (pos < locus.lastPos) {
    refuse("the records are not sorted: " + at(contig, pos) + " comes after " + at(contig, locus.lastPos) +
           ".");
  }
  locus.lastPos = pos;
  ++locus.records;
  // htslib reads a line cut short before its FORMAT column as a line without samples.
  if (rec->n_sample == 0) {
    refuse("the record at " + at(contig, pos) +
           " has no genotype columns, though the header names samples; " +
           "the file is truncated or corrupt.");
  }
  const bcf_fmt_t* gt = bcf_get_fmt(hdr, rec, "GT");
  if (gt != nullptr) {
    ++withGenotypes_;
    // htslib stores calls as integers; any other type (text where a header declares GT oddly)
    // would make its reader end the process instead of returning an error.
    if (gt->type != BCF_BT_INT8 && gt->type != BCF_BT_INT16 && gt->type != BCF_BT_INT32) {
      refuse("the genotypes at " + at(contig, pos) + " are malformed.");
    }
  }

  std::array<char, 2> letters{};
  const Skip kind = classifyAlleles(rec, letters);
  if (kind != kKept) {
    ++locus.skipped[kind];
    return;
  }
  const int n = genotypes_.read(hdr, rec);
  const int nSamples = static_cast<int>(sampleNames_.size());
  if (n <= 0) {
    ++locus.skipped[kNoGenotypes];
    return;
  }
  if (n % nSamples != 0) refuse("the genotypes at " + at(contig, pos) + " are malformed.");
  const int width = n / nSamples;

  // Read every call before judging the site, so that malformed calls are refused wherever they are.
  site_.assign(2 * static_cast<std::size_t>(nSamples), kAbsent);
  std::vector<int> lengths(nSamples, 0);
  std::vector<bool> allMissing(nSamples, true);
  long long count[2] = {0, 0};
  for (int s = 0; s < nSamples; ++s) {
    const std::int32_t* v = genotypes_.values() + static_cast<std::size_t>(s) * width;
    int length = 0;
    while (length < width && v[length] != bcf_int32_vector_end) ++length;
    if (length > 2) {
      refuse("sample " + sampleNames_[s] + " has " + std::to_string(length) + " alleles at " +
             at(contig, pos) + "; only haploid and diploid calls can be read.");
    }
    lengths[s] = length;
    for (int a = 0; a < length; ++a) {
      if (bcf_gt_is_missing(v[a]) || v[a] == bcf_int32_missing) {
        site_[2 * s + a] = kMissing;
        continue;
      }
      const int allele = bcf_gt_allele(v[a]);
      if (allele != 0 && allele != 1) {
        refuse("sample " + sampleNames_[s] + " has allele " + std::to_string(allele) + " at " +
               at(contig, pos) + ", which has only REF and ALT.");
      }
      site_[2 * s + a] = static_cast<std::int8_t>(allele);
      ++count[allele];
      allMissing[s] = false;
    }
  }
  if (count[0] == 0 || count[1] == 0) {
    ++locus.skipped[kMonomorphic];
    return;
  }
  if (!locus.positions.empty() && locus.positions.back() == pos) {
    ++locus.skipped[kSamePosition];
    return;
  }

  if (locus.ploidy.empty()) {
    locus.ploidy.assign(nSamples, 0);
    locus.ploidyAt.assign(nSamples, 0);
    locus.missingPloidy.assign(nSamples, 0);
  }
  for (int s = 0; s < nSamples; ++s) {
    if (allMissing[s]) {
      locus.missingPloidy[s] = std::max(locus.missingPloidy[s], lengths[s]);
      continue;
    }
    if (locus.ploidy[s] == 0) {
      locus.ploidy[s] = lengths[s];
      locus.ploidyAt[s] = pos;
    } else if (locus.ploidy[s] != lengths[s]) {
      refuse("sample " + sampleNames_[s] + " is " + (lengths[s] == 1 ? "haploid" : "diploid") + " at " +
             at(contig, pos) + " but " + (locus.ploidy[s] == 1 ? "haploid" : "diploid") + " at " +
             at(contig, locus.ploidyAt[s]) + ", in the same locus " + locus.name + ".");
    }
    const std::int32_t* v = genotypes_.values() + static_cast<std::size_t>(s) * width;
    if (lengths[s] == 2 && !bcf_gt_is_phased(v[1]) && unphasedAt_.empty()) {
      unphasedAt_ = "sample " + sampleNames_[s] + " at " + at(contig, pos);
    }
  }
  locus.positions.push_back(pos);
  locus.letters.push_back(letters);
  locus.calls.insert(locus.calls.end(), site_.begin(), site_.end());
}

void VariantReader::checkLoci() {
  if (settings_.regions.empty()) {
    // Contigs without a kept site are no loci.
    loci_.erase(
        std::remove_if(loci_.begin(), loci_.end(), [](const Locus& l) { return l.positions.empty(); }),
        loci_.end());
    if (loci_.empty()) refuse("no site of the file can be kept (bi-allelic SNPs seen with both alleles).");
  }
  for (const Locus& locus : loci_) {
    if (locus.positions.size() >= 2) continue;
    std::ostringstream m;
    m << (locus.wholeContig ? "contig " : "region ") << locus.name << " has " << locus.positions.size()
      << " site" << (locus.positions.size() == 1 ? "" : "s") << " kept of " << locus.records << " record"
      << (locus.records == 1 ? "" : "s") << " (skipped: " << describeSkips(locus.skipped, false)
      << "); a locus needs at least 2.";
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

void VariantReader::writeLog(bool genotypes, bool indexed) const {
  log_ << "input: " << settings_.inputPath << " (" << format_ << ")\n";
  log_ << "regions: ";
  if (settings_.regions.empty()) {
    log_ << "none, one locus per contig (streamed)\n";
  } else {
    for (std::size_t r = 0; r < settings_.regions.size(); ++r)
      log_ << (r ? " " : "") << settings_.regions[r].text;
    log_ << (indexed ? " (through the index)\n" : " (streamed)\n");
  }
  log_ << "samples kept: " << sampleNames_.size() << " of " << samplesInFile_ << ":";
  for (const std::string& name : sampleNames_) log_ << " " << name;
  log_ << "\n";
  if (genotypes) {
    log_ << "calls: unphased genotypes (" << unphasedAt_ << " is unphased)\n";
  } else {
    log_ << "calls: haplotypes (every kept call phased or haploid)\n";
  }
  SkipCounts total{};
  for (const Locus& locus : loci_) {
    for (int r = 0; r < kSkipKinds; ++r) total[r] += locus.skipped[r];
  }
  log_ << "skipped sites: " << describeSkips(total, true) << "\n";
  for (std::size_t k = 0; k < loci_.size(); ++k) {
    const Locus& locus = loci_[k];
    log_ << "locus " << k << ": " << locus.name << ", " << locus.positions.size() << " sites kept of "
         << locus.records << " records\n";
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

std::string VariantReader::run() {
  {
    HtsFilePtr file(hts_open(path_.c_str(), "r"));
    if (!file) refuse("cannot be opened.");
    const htsFormat* format = hts_get_format(file.get());
    format_ = format->format == bcf ? "BCF" : "VCF";
    if (format->compression == bgzf) format_ += ", bgzf";
    if (format->compression == gzip) format_ += ", gzip";
  }
  for (const GenomicRegion& region : settings_.regions) {
    Locus locus;
    locus.name = region.text;
    locus.contig = region.contig;
    locus.from = region.from;
    locus.to = region.to;
    locus.wholeContig = false;
    loci_.push_back(std::move(locus));
  }
  // htslib's region syntax splits at colons and commas.
  bool expressible = true;
  for (const GenomicRegion& region : settings_.regions) {
    expressible = expressible && region.contig.find_first_of(":,") == std::string::npos;
  }
  const bool indexed = !settings_.regions.empty() && expressible && hasIndex();
  if (indexed) {
    for (const GenomicRegion& region : settings_.regions) {
      SyncedReaderPtr sr = open(&region);
      readRecords(sr.get());
      checkContig(bcf_sr_get_header(sr.get(), 0), region);
    }
  } else {
    SyncedReaderPtr sr = open(nullptr);
    readRecords(sr.get());
    for (const GenomicRegion& region : settings_.regions) checkContig(bcf_sr_get_header(sr.get(), 0), region);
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
  out_ << "Read " << nsites << " sites in " << loci_.size() << " locus" << (loci_.size() == 1 ? "" : "es")
       << " from " << settings_.inputPath << "; " << records - nsites << " records skipped (see the .log).\n";
  return nativeText(genotypes);
}

}  // namespace

InputFormat inputFormat(const std::string& path) {
  HtsFilePtr file(hts_open(htsPath(path).c_str(), "r"));
  if (!file) return InputFormat::kNative;
  const htsFormat* format = hts_get_format(file.get());
  if (format->format == vcf || format->format == bcf) return InputFormat::kVariants;
  return format->compression == no_compression ? InputFormat::kNative : InputFormat::kCompressedUnknown;
}

std::string readVariantFile(const RunSettings& settings, std::ostream& log, std::ostream& out) {
  return VariantReader(settings, log, out).run();
}
