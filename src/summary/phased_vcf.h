// OUTPREFIX.phased.vcf.gz: the phase and missing alleles Tessal inferred for genotype data read
// from a VCF or BCF, as a bgzipped and indexed VCF that phasing-aware tools read.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "summary/options.h"
#include "summary/runs.h"
#include "summary/tables.h"

namespace summary {

// Writes the VCF and its index when the runs hold genotype data from a VCF or BCF (they have a
// kept-sites file) and `pairs` is not empty; returns the suffixes written (none otherwise). Every
// kept record (CHROM, POS, ID, REF, ALT) with, for every sample, GT of its most probable pair
// phased with '|', the pair's posterior probability (PP), its phase set (PS: the POS of the first
// site of the locus) and the number of GT's alleles that were missing in the input (IMP). A
// failure to write stops the summary with the file named (RunStopped, status 1).
std::vector<std::string> writePhasedVcf(const SummarySettings& settings, const std::vector<Run>& runs,
                                        const std::vector<PhasedPair>& pairs, std::ostream& out);

}  // namespace summary
