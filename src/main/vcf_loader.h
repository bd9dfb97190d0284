// VCF and BCF input through htslib: which input files are read this way, and how their records
// become the loci of a data set in the native text format.
#pragma once

#include <iosfwd>
#include <string>

#include "main/options.h"

// What htslib makes of the content of `path`, whatever the file is called: VCF (plain, gzip or
// bgzf) or BCF; compressed but neither (never the native format, which is plain text); or
// anything else, which is for the native loader.
enum class InputFormat { kNative, kVariants, kCompressedUnknown };
InputFormat inputFormat(const std::string& path);

// A VCF/BCF file as the run uses it.
struct VariantText {
  // The data set in the native text format, for readDataSet().
  std::string native;
  // PREFIX.sites.tsv: where every site of the data set comes from, so that results can be written
  // back with the file's own contigs, positions, IDs and alleles. Tab-separated lines: "#samples"
  // and the kept samples in the data set's order; the header "locus chrom pos id ref alt"; then
  // one line per site in data-set order (locus by locus, marker by marker): the locus (from 0),
  // the contig, POS, the ID column as written ("." when missing), REF and ALT in upper case.
  std::string sites;
};

// Reads the VCF/BCF file `settings.inputPath` within `settings.regions` (none: every contig) for
// the samples `settings.samples` selects (none: all of them), keeping the records that pass
// `settings.applyFilters`. Writes the .log's lines on the source, regions, samples, data type,
// filters, loci and skipped sites to `log`, and the data type and a summary to `out`. Refusals
// print a message naming the file and the region, sample or position at fault on `out` and throw
// RunStopped{1}.
VariantText readVariantFile(const RunSettings& settings, std::ostream& log, std::ostream& out);
