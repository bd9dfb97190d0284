// The phased VCF, written through htslib so that its header, records and bgzf blocks are what
// bcftools and the phasing tools expect, and indexed right away (tabix; CSI for a contig beyond
// what a tabix index can address).
//
// Each locus was phased on its own, so the phase between two loci of one contig is unknown: PS
// (the POS of the locus's first site) tells the blocks apart.
#include "summary/phased_vcf.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <ostream>

#include "main/hts_owners.h"
#include "main/stop.h"

namespace summary {

namespace {

// Deleter for a unique_ptr, so the htslib header is freed on every way out, including the
// exception refuse() throws.
struct HeaderCloser {
  void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
// The same for the one record that write() reuses for all sites.
struct RecordCloser {
  void operator()(bcf1_t* r) const { bcf_destroy(r); }
};

// A tabix index addresses positions below 2^29.
constexpr std::int64_t kTabixLimit = (std::int64_t{1} << 29) - 1;

// Writes one file: write() does the whole job, with header() and alleleIndex() as its steps. The
// path is kept to open the file and to begin each message with; the stream is held by reference
// and must outlive the writer.
class VcfWriter {
 public:
  VcfWriter(const std::string& path, std::ostream& out) : path_(path), out_(out) {}

  // Being noreturn, it can stand at the end of alleleIndex in place of a return value.
  [[noreturn]] void refuse(const std::string& message) const {
    out_ << path_ << ": " << message << " Exit.\n";
    out_.flush();
    throw RunStopped{1};
  }

  void write(const std::vector<Run>& runs, const KeptSites& sites, const std::vector<PhasedPair>& pairs);

 private:
  void header(bcf_hdr_t* hdr, const std::vector<Run>& runs, const KeptSites& sites,
              const std::vector<std::string>& contigs) const;
  int alleleIndex(char letter, const KeptSite& site, const PhasedPair& pair) const;

  std::string path_;
  std::ostream& out_;
};

// Fills the empty header. The contig lines give the ids that write() looks up for each record, and
// the order of the samples fixes the columns, so entry s of the per-sample arrays belongs to
// sites.samples[s].
void VcfWriter::header(bcf_hdr_t* hdr, const std::vector<Run>& runs, const KeptSites& sites,
                       const std::vector<std::string>& contigs) const {
  std::vector<std::string> lines = {"##source=tessal-summary " TESSAL_VERSION};
  std::string from;
  for (const Run& r : runs) from += (from.empty() ? "" : ",") + r.prefix;
  lines.push_back("##tessalRuns=" + from);
  for (const std::string& c : contigs) lines.push_back("##contig=<ID=" + c + ">");
  lines.insert(lines.end(),
               {"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of the most probable haplotype pair, "
                "phased within its phase set\">",
                "##FORMAT=<ID=PP,Number=1,Type=Float,Description=\"Posterior probability of the most probable "
                "haplotype pair over the sample's typed sites in the phase set\">",
                "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set: the POS of the first site of the "
                "locus Tessal phased\">",
                "##FORMAT=<ID=IMP,Number=1,Type=Integer,Description=\"Alleles of GT that were missing in the input "
                "and are imputed (0, 1 or 2)\">"});
  for (const std::string& line : lines) {
    if (bcf_hdr_append(hdr, line.c_str()) != 0) refuse("the header line " + line + " cannot be made.");
  }
  for (const std::string& name : sites.samples) {
    if (bcf_hdr_add_sample(hdr, name.c_str()) != 0) refuse("sample " + name + " cannot be added to the header.");
  }
  // Brings the header's internal tables up to date with the lines and samples just added, before
  // it is written or used for a record.
  if (bcf_hdr_sync(hdr) != 0) refuse("the header cannot be made.");
}

// Turns a letter of the pair into the VCF allele number, 0 for REF and 1 for ALT. fillIn writes
// alleles at markers that are not typed in lower case, hence the upper-casing: with REF A and ALT
// G, both 'G' and 'g' give 1. A letter that is neither stops the run.
int VcfWriter::alleleIndex(char letter, const KeptSite& site, const PhasedPair& pair) const {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper == site.ref) return 0;
  if (upper == site.alt) return 1;
  refuse("individual " + std::to_string(pair.individual) + " of locus " + std::to_string(pair.locus) + " carries " +
         std::string(1, letter) + " at " + site.chrom + ":" + std::to_string(site.pos) + ", whose REF is " +
         std::string(1, site.ref) + " and ALT " + std::string(1, site.alt) +
         ": the .hap report does not fit the kept sites.");
}

// Sets out the loci in file order, builds lookup tables by locus and sample, then writes one
// record per site and indexes the closed file. Individual i of every locus is taken to be sample
// i.
void VcfWriter::write(const std::vector<Run>& runs, const KeptSites& sites, const std::vector<PhasedPair>& pairs) {
  const DataSet& data = runs[0].data;
  const std::size_t n = sites.samples.size();

  // Contigs in the order they first come, the loci of each by position, as an index needs them.
  std::vector<std::string> contigs;
  std::vector<int> order;
  for (const std::string& c : locusContigs(sites)) {
    if (std::find(contigs.begin(), contigs.end(), c) == contigs.end()) contigs.push_back(c);
  }
  std::int64_t largest = 0;
  // Appends the loci of one contig at a time and sorts only that part, from `begin` on. If loci 0,
  // 1 and 2 start at chr2:500, chr1:50 and chr2:100 and chr2 comes first, the order is 2, 0, 1.
  // The records come out sorted only if the sites of a locus ascend and loci on a contig do not
  // overlap.
  for (const std::string& c : contigs) {
    const std::size_t begin = order.size();
    for (int k = 0; k < data.nloci; ++k) {
      // Every locus needs at least one site, as its first one stands for its contig and start.
      if (sites.sites[k].front().chrom == c) order.push_back(k);
    }
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.end(),
                     [&](int a, int b) { return sites.sites[a].front().pos < sites.sites[b].front().pos; });
  }
  // A null entry marks a sample without a pair at that locus, which is refused when its record is
  // made.
  std::vector<std::vector<const PhasedPair*>> pairOf(data.nloci, std::vector<const PhasedPair*>(n, nullptr));
  for (const PhasedPair& p : pairs) pairOf[p.locus][static_cast<std::size_t>(p.individual)] = &p;
  std::vector<std::vector<std::vector<int>>> missing(data.nloci);
  for (int k = 0; k < data.nloci; ++k) missing[k].assign(n, std::vector<int>(data.nmarkers[k], 0));
  // Rows 2i and 2i+1 belong to individual i, so rows 6 and 7 both count towards individual 3. The
  // count of 0, 1 or 2 becomes IMP.
  for (const missSnp& m : data.missing) ++missing[m.locus][static_cast<std::size_t>(m.seq / 2)][m.marker];

  // Both kinds of index are removed, since an earlier output under this name may have had the
  // other kind and a reader could pick up the stale one. The error code is ignored because usually
  // there is nothing to remove.
  std::error_code ec;
  std::filesystem::remove(path_ + ".tbi", ec);
  std::filesystem::remove(path_ + ".csi", ec);
  // Mode "wz" writes VCF text compressed with bgzf, which the index needs.
  HtsFilePtr file(hts_open(path_.c_str(), "wz"));
  if (!file) refuse("cannot be opened for writing.");
  std::unique_ptr<bcf_hdr_t, HeaderCloser> hdr(bcf_hdr_init("w"));
  std::unique_ptr<bcf1_t, RecordCloser> rec(bcf_init());
  if (!hdr || !rec) throw std::bad_alloc();
  header(hdr.get(), runs, sites, contigs);
  if (bcf_hdr_write(file.get(), hdr.get()) != 0) refuse("the header cannot be written.");

  // One slot per sample, two for the genotype; all are overwritten for every site.
  std::vector<std::int32_t> gt(2 * n), ps(n), imp(n);
  std::vector<float> pp(n);
  for (int k : order) {
    const std::vector<KeptSite>& locus = sites.sites[k];
    for (std::size_t j = 0; j < locus.size(); ++j) {
      const KeptSite& site = locus[j];
      bcf_clear(rec.get());
      rec->rid = bcf_hdr_name2id(hdr.get(), site.chrom.c_str());
      // htslib counts positions from 0 and the kept sites from 1, so POS 100 is stored as 99.
      rec->pos = site.pos - 1;
      // No quality is computed. Missing is a special bit pattern in htslib, not a plain number, so
      // it has to be set by its own macro.
      bcf_float_set_missing(rec->qual);
      const std::string alleles = std::string(1, site.ref) + "," + site.alt;
      if (bcf_update_id(hdr.get(), rec.get(), site.id.c_str()) != 0 ||
          bcf_update_alleles_str(hdr.get(), rec.get(), alleles.c_str()) != 0) {
        refuse("the record at " + site.chrom + ":" + std::to_string(site.pos) + " cannot be made.");
      }
      for (std::size_t s = 0; s < n; ++s) {
        const PhasedPair* pair = pairOf[k][s];
        if (pair == nullptr) refuse("no phased pair for sample " + sites.samples[s] + ".");
        // In htslib the phase flag of an allele describes the separator before it, so only the
        // second allele carries it: alleles 0 and 1 are stored as 2 and 5 and print as 0|1.
        gt[2 * s] = bcf_gt_unphased(alleleIndex(pair->first[j], site, *pair));
        gt[2 * s + 1] = bcf_gt_phased(alleleIndex(pair->second[j], site, *pair));
        // PP and PS describe the whole locus, so they repeat unchanged at each of its sites; GT
        // and IMP differ from site to site.
        pp[s] = static_cast<float>(pair->frequency);
        // PS is a 32-bit field; a start position that does not fit is written as missing rather
        // than wrapped round.
        ps[s] = locus.front().pos <= std::numeric_limits<std::int32_t>::max()
                    ? static_cast<std::int32_t>(locus.front().pos)
                    : bcf_int32_missing;
        imp[s] = missing[k][s][j];
      }
      const int ns = static_cast<int>(n);
      if (bcf_update_genotypes(hdr.get(), rec.get(), gt.data(), 2 * ns) != 0 ||
          bcf_update_format_float(hdr.get(), rec.get(), "PP", pp.data(), ns) != 0 ||
          bcf_update_format_int32(hdr.get(), rec.get(), "PS", ps.data(), ns) != 0 ||
          bcf_update_format_int32(hdr.get(), rec.get(), "IMP", imp.data(), ns) != 0) {
        refuse("the record at " + site.chrom + ":" + std::to_string(site.pos) + " cannot be made.");
      }
      if (bcf_write(file.get(), hdr.get(), rec.get()) != 0) {
        refuse("cannot be written (the disk may be full) at " + site.chrom + ":" + std::to_string(site.pos) + ".");
      }
      largest = std::max(largest, site.pos);
    }
  }
  // Closing writes out what is still buffered, so its result must be checked. release() hands the
  // file over, so that the owner does not close it a second time, and indexing has to wait until
  // the file is complete.
  if (hts_close(file.release()) != 0) refuse("cannot be written to its end (the disk may be full).");
  // A shift of 0 asks htslib for a tabix index, and 14 for a CSI whose smallest bins span 2^14 bp.
  // One site above 536870911 switches the whole file to CSI.
  const int minShift = largest > kTabixLimit ? 14 : 0;
  if (bcf_index_build3(path_.c_str(), nullptr, minShift, 0) != 0) refuse("cannot be indexed.");
}

}  // namespace

// Returns the suffixes of the files written, or none when no run has kept sites, the data are not
// genotypes or there are no pairs. The sites come from the first run that has them, the data from
// the first run.
std::vector<std::string> writePhasedVcf(const SummarySettings& settings, const std::vector<Run>& runs,
                                        const std::vector<PhasedPair>& pairs, std::ostream& out) {
  const KeptSites* sites = nullptr;
  for (const Run& r : runs) {
    if (r.sites && !sites) sites = &*r.sites;
  }
  if (sites == nullptr || !runs[0].data.isGenotype() || pairs.empty()) return {};
  const std::string path = settings.out + ".phased.vcf.gz";
  VcfWriter(path, out).write(runs, *sites, pairs);
  // Repeats the writer's choice of index so that the reported suffix matches the file on disk.
  // Looking at the last site of each locus is enough because positions ascend within a locus; both
  // places must keep the same limit.
  std::int64_t largest = 0;
  for (const auto& locus : sites->sites) largest = std::max(largest, locus.back().pos);
  return {".phased.vcf.gz", largest > kTabixLimit ? ".phased.vcf.gz.csi" : ".phased.vcf.gz.tbi"};
}

}  // namespace summary
