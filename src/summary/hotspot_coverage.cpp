// Hotspot coverage, stretches and per-gap hotspot probability.
#include "summary/hotspot_coverage.h"

#include <algorithm>
#include <map>

namespace summary {

namespace {

// Only the extent of a hotspot, without its heat; mergedSpans keeps those whose end lies above
// their start.
struct Span {
  double start;
  double end;
};

// The union of one sample's hotspots as disjoint spans of positive length, left to right.
std::vector<Span> mergedSpans(const std::vector<HotspotRecord>& hotspots) {
  std::vector<Span> spans;
  for (const HotspotRecord& h : hotspots) {
    // A hotspot of zero length covers no stretch and would only put a +1 and a -1 on the same key
    // of the sweep, so it is dropped here.
    if (h.end > h.start) spans.push_back({h.start, h.end});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // With the spans sorted by start, only the last merged span can still reach s. The <= also
    // joins spans that merely touch: [1, 4], [2, 3] and [4, 6] become [1, 6], and max keeps the
    // end at 4 when the nested [2, 3] arrives.
    if (!merged.empty() && s.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// Negative when the two are apart and zero when they only touch, so callers must test for > 0.
double overlap(const HotspotRecord& h, double start, double end) {
  return std::min(h.end, end) - std::max(h.start, start);
}

}  // namespace

std::vector<CoveragePiece> hotspotCoverage(const HotspotSamples& samples) {
  // +1 where a sample's covered span starts, -1 where it ends; equal positions are summed.
  std::map<double, long long> change;
  for (const auto* hotspots : samples) {
    for (const Span& s : mergedSpans(*hotspots)) {
      ++change[s.start];
      --change[s.end];
    }
  }
  std::vector<CoveragePiece> pieces;
  const double total = static_cast<double>(samples.size());
  long long covering = 0;
  // The running sum is the number of samples covering the piece from this end to the next. Spans
  // [1, 5] and [3, 8] from two samples give [1, 3) at 0.5, [3, 5) at 1 and [5, 8) at 0.5.
  for (auto it = change.begin(); it != change.end(); ++it) {
    covering += it->second;
    const auto next = std::next(it);
    if (covering > 0 && next != change.end()) {
      pieces.push_back({it->first, next->first, static_cast<double>(covering) / total});
    }
  }
  return pieces;
}

std::vector<HotspotStretch> hotspotStretches(const HotspotSamples& samples, double threshold) {
  std::vector<HotspotStretch> stretches;
  for (const CoveragePiece& p : hotspotCoverage(samples)) {
    // Strictly above: a piece exactly at the threshold breaks a stretch.
    if (!(p.probability > threshold)) continue;
    // Comparing doubles exactly works because adjoining pieces take this end and this start from
    // the same map key. A skipped piece or an uncovered gap in between leaves them different.
    if (!stretches.empty() && stretches.back().end == p.start) {
      stretches.back().end = p.end;
      stretches.back().peak = std::max(stretches.back().peak, p.probability);
    } else {
      stretches.push_back({p.start, p.end, p.probability, 0, {}, {}, {}});
    }
  }
  for (HotspotStretch& s : stretches) {
    std::vector<double> centre, width, heat;
    for (const auto* hotspots : samples) {
      const HotspotRecord* best = nullptr;
      for (const HotspotRecord& h : *hotspots) {
        if (overlap(h, s.start, s.end) > 0 &&
            (best == nullptr || overlap(h, s.start, s.end) > overlap(*best, s.start, s.end))) {
          best = &h;
        }
      }
      if (best == nullptr) continue;
      centre.push_back((best->start + best->end) / 2);
      width.push_back(best->end - best->start);
      heat.push_back(best->heat);
    }
    // This can exceed the peak: if samples 1 and 2 of four cover [0, 10] and samples 3 and 4 cover
    // [10, 20], a threshold of 0.3 gives one stretch with peak 0.5 and probability 1.
    s.probability = static_cast<double>(centre.size()) / static_cast<double>(samples.size());
    s.centre = summarise(centre);
    s.width = summarise(width);
    s.heat = summarise(heat);
  }
  return stretches;
}

std::vector<double> gapHotspotProbability(const HotspotSamples& samples, const std::vector<Gap>& gaps) {
  // Within a locus the gaps are sorted and adjacent; a locus is found by its gaps' range.
  struct Locus {
    std::size_t first, last;  // gap indices, last excluded
  };
  // Gaps of loci 0, 0, 1 give the index ranges {0, 2} and {2, 3}; the gaps of one locus must
  // therefore stand together in the list.
  std::vector<Locus> loci;
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    if (g == 0 || gaps[g].locus != gaps[g - 1].locus) loci.push_back({g, g});
    loci.back().last = g + 1;
  }
  std::vector<long long> hits(gaps.size(), 0);
  std::vector<long long> stamp(gaps.size(), -1);  // the last sample that hit the gap
  long long index = 0;
  for (const auto* hotspots : samples) {
    for (const HotspotRecord& h : *hotspots) {
      for (const Locus& l : loci) {
        // The first gap of the locus that ends after the hotspot starts.
        auto it = std::upper_bound(gaps.begin() + static_cast<std::ptrdiff_t>(l.first),
                                   gaps.begin() + static_cast<std::ptrdiff_t>(l.last), h.start,
                                   [](double x, const Gap& gap) { return x < gap.right; });
        for (; it != gaps.begin() + static_cast<std::ptrdiff_t>(l.last) && it->left < h.end; ++it) {
          const std::size_t g = static_cast<std::size_t>(it - gaps.begin());
          // The stamp makes a sample count once for a gap, even when several of its hotspots
          // overlap it.
          if (overlap(h, it->left, it->right) > 0 && stamp[g] != index) {
            stamp[g] = index;
            ++hits[g];
          }
        }
      }
    }
    ++index;
  }
  std::vector<double> probability(gaps.size());
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    probability[g] = static_cast<double>(hits[g]) / static_cast<double>(samples.size());
  }
  return probability;
}

}  // namespace summary
