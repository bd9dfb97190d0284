// Where the posterior puts hotspots: the probability that a position is covered by a hotspot, as
// an exact piecewise-constant function of the position, the stretches where it exceeds a
// threshold, and the probability that a hotspot overlaps a given stretch.
//
// A hotspot [start, end] adds its heat to a gap in proportion to its overlap with the gap, so a
// hotspot counts for a stretch only with an overlap of positive length; one that merely touches
// it does not.
#pragma once

#include <vector>

#include "summary/diagnostics.h"
#include "summary/runs.h"
#include "summary/sample_files.h"

namespace summary {

// The hotspot list of every sample (all runs pooled).
using HotspotSamples = std::vector<const std::vector<HotspotRecord>*>;

// One piece [start, end) of the coverage function, with the fraction of samples covering it.
struct CoveragePiece {
  double start;
  double end;
  double probability;
};

// The pieces of positive coverage, left to right. Computed by a sweep over all hotspot ends:
// overlapping hotspots of one sample are merged first, so that a sample counts once.
std::vector<CoveragePiece> hotspotCoverage(const HotspotSamples& samples);

// A maximal stretch where the coverage probability exceeds a threshold.
struct HotspotStretch {
  double start;
  double end;
  double peak;         // the largest coverage probability inside it
  double probability;  // fraction of samples with a hotspot overlapping it
  // Over those samples, of the hotspot overlapping the stretch most (the first of equals):
  PosteriorSummary centre;
  PosteriorSummary width;
  PosteriorSummary heat;
};

std::vector<HotspotStretch> hotspotStretches(const HotspotSamples& samples, double threshold);

// For every gap, the fraction of samples with a hotspot overlapping it.
std::vector<double> gapHotspotProbability(const HotspotSamples& samples, const std::vector<Gap>& gaps);

}  // namespace summary
