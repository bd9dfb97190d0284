// The posterior map in the formats other programs read: a HapMap genetic map (phasers,
// imputers, simulators), a PLINK .map (Beagle), a bedGraph of the rate and a BED of the
// hotspots (genome browsers, bedtools). Written with -Ne, since every one is in cM.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "summary/hotspot_coverage.h"
#include "summary/options.h"
#include "summary/runs.h"
#include "summary/tables.h"

namespace summary {

// The markers of one chromosome, locus by locus in the order of their positions.
struct ChromosomeLoci {
  std::string name;
  std::vector<int> loci;
};

// Where the exports put every locus: on the contigs of the runs' kept-sites files (VCF/BCF
// input), or on -chrom (native input). nullopt, with a note on `out`, when they cannot be
// placed because native input was summarised without -chrom. Refused (RunStopped, status 1)
// with a message: -chrom for a run that has its contigs, a position that is not a whole number
// from 1, and loci of one chromosome that overlap.
std::optional<std::vector<ChromosomeLoci>> exportLayout(const SummarySettings& settings,
                                                         const std::vector<Run>& runs, std::ostream& out);

// Writes OUTPREFIX.hapmap.txt, .plink.map, .rate.bedGraph and .hotspots.bed and returns their
// suffixes. The rate of every gap is the posterior mean of map.tsv (cM_per_Mb_mean, printed
// alike), so the files agree with it row for row.
std::vector<std::string> writeMapExports(const SummarySettings& settings, const std::vector<Run>& runs,
                                         const std::vector<ChromosomeLoci>& layout,
                                         const std::vector<GapEstimate>& estimates,
                                         const std::vector<HotspotStretch>& stretches, std::ostream& out);

}  // namespace summary
