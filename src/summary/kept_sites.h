// The kept-sites file PREFIX.sites.tsv that Tessal writes beside PREFIX.input.txt for VCF/BCF
// input: the kept samples by name and, for every marker of the data set, the record it came from
// (contig, POS, ID, REF, ALT). It lets the summary write genetic maps and a phased VCF with the
// run's own contig names, positions, IDs and alleles without the original VCF.
//
// Layout, tab-separated, every line ending in "\n":
//   #samples<TAB>NAME<TAB>NAME...
//   locus<TAB>chrom<TAB>pos<TAB>id<TAB>ref<TAB>alt
//   one line per kept site, locus by locus and marker by marker: the locus (from 0), the contig,
//   POS (1-based), ID ("." when missing), REF and ALT (upper case A, C, G or T).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "chain/dataset.h"

namespace summary {

struct KeptSite {
  std::string chrom;
  std::int64_t pos;
  std::string id;
  char ref;
  char alt;
};

struct KeptSites {
  std::string path;
  std::vector<std::string> samples;             // in the order of the data set's individuals
  std::vector<std::vector<KeptSite>> sites;     // [locus][marker]
  bool operator==(const KeptSites& other) const;
};

// The contig every locus lies on.
std::vector<std::string> locusContigs(const KeptSites& sites);

// Reads `path` and checks it against the run's data set: its loci, marker counts and positions,
// its alleles (every allele of a marker is its REF or ALT) and its number of samples. A file that
// is malformed, truncated or from other data is refused with the file and line named (RunStopped,
// status 1). nullopt when the file does not exist (native input).
std::optional<KeptSites> readKeptSites(const std::string& path, const DataSet& data, const std::string& dataPath,
                                       std::ostream& out);

}  // namespace summary
