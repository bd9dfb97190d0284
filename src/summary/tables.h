// The output tables of tessal-summary, one writer per table (map_table.cpp, hotspot_table.cpp,
// scalar_table.cpp, phased_table.cpp). Every writer takes the replicate runs, already checked to
// share their data, and pools their kept samples.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "summary/diagnostics.h"
#include "summary/hotspot_coverage.h"
#include "summary/options.h"
#include "summary/runs.h"

namespace summary {

// Rate units (rho = 4Nr per 1e6 bp) as rho per bp.
inline double rhoPerBp(double rate) { return rate * 1e-6; }
// Rate units as cM/Mb for an effective size `ne`: r = rho / (4 ne) per bp, times 1e8 for cM/Mb.
inline double centiMorganPerMb(double rate, double ne) { return rate * 25 / ne; }

// The posterior of one gap: its crossing-over rate (rate units) and the probability that a
// hotspot overlaps it.
struct GapEstimate {
  PosteriorSummary rate;
  double hotspotProbability;
};
// One per gap of runs[0].gaps, all runs' kept samples pooled.
std::vector<GapEstimate> gapEstimates(const std::vector<Run>& runs);

// OUTPREFIX.map.tsv: one row per gap.
void writeMapTable(const SummarySettings& settings, const std::vector<Run>& runs,
                   const std::vector<GapEstimate>& estimates, std::ostream& out);

// The stretches whose hotspot coverage exceeds the -threshold, all runs' kept samples pooled.
std::vector<HotspotStretch> posteriorStretches(const SummarySettings& settings, const std::vector<Run>& runs);

// OUTPREFIX.hotspots.tsv: those stretches.
void writeHotspotTable(const SummarySettings& settings, const std::vector<Run>& runs,
                       const std::vector<HotspotStretch>& stretches, std::ostream& out);

// Posterior summary and diagnostics of one scalar.
struct ScalarSummary {
  double mean, median, lo95, hi95;
  double ess;   // bulk ESS over the runs, NaN when it cannot be computed
  double rhat;  // rank-normalised split-R-hat, NaN likewise
};
// Summarises the scalars: mean and quantiles over all kept samples, ESS and R-hat over the last
// n draws of every run, n being the kept samples of the shortest run.
std::array<ScalarSummary, kScalarCount> summariseScalars(const std::vector<Run>& runs);

// OUTPREFIX.summary.tsv and OUTPREFIX.trace.tsv; prints on `out` a warning for every scalar whose
// ESS or R-hat says the runs have not converged.
void writeScalarTables(const SummarySettings& settings, const std::vector<Run>& runs, std::ostream& out);

// The warnings themselves, one line each (empty when all is well).
std::vector<std::string> convergenceWarnings(const std::array<ScalarSummary, kScalarCount>& scalars,
                                             const std::vector<Run>& runs);
constexpr double kLowEss = 200;
constexpr double kHighRhat = 1.01;

// The most probable unordered haplotype pair of one individual.
struct PhasedPair {
  int locus;
  int individual;
  std::string first;  // letters; lower case where the individual's genotype is missing
  std::string second;
  double frequency;  // posterior probability of the pair's phase at the typed markers
  int heterozygous;  // typed heterozygous markers
  int missing;       // markers where one or both of the individual's entries are missing
};
// From the .hap reports of the runs that have one, weighted by their samples written. A report
// that does not fit the data is refused (RunStopped, status 1) with a message on `out`.
std::vector<PhasedPair> phasedPairs(const std::vector<Run>& runs, std::ostream& out);

// OUTPREFIX.phased.tsv, for genotype data with at least one complete .hap report; returns its
// pairs (none when there is no such report).
std::vector<PhasedPair> writePhasedTable(const SummarySettings& settings, const std::vector<Run>& runs,
                                         std::ostream& out);

}  // namespace summary
