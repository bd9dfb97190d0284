// Placement of breakpoints and conversion tracts: the draw of a new tract for a conversion node
// (start proportional to its chance of splitting the received material, length given the split),
// its normaliser and split probability, and the upward refresh of a node after the graph changed
// below it, which redraws a breakpoint or tract only when the received material no longer matches
// and returns the proposal-density ratio of that redraw for the moves' Hastings factors.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gsl/gsl_randist.h>

#include "graph/check.h"
#include "graph/node.h"

namespace {

// The first marker of [start, end) that is ancestral in `material` and lies right of base s;
// `end` when there is none.
int firstAncestralRightOf(const MarkerTable& markers, const int* material, int start, int end, long s) {
  int j = start;
  while (j < end && (material[j] == kNotAncestral || markers.pos[j] <= s)) ++j;
  return j;
}

double splitProbabilityAt(const TractTable& t, const MarkerTable& markers, int start, int end, int j, long s) {
  const long reach = markers.pos[j] - s - 1;
  if (j > start) return t.tail(reach);
  return t.tail(reach) - t.tail(markers.pos[end - 1] - s - 1);
}

}  // namespace

double tractStartNormaliser(const MarkerTable& markers, const int* material, double meanTract, int start,
                            int end) {
  const TractTable& t = TractTable::forMean(meanTract);
  const int* pos = markers.pos.data();
  const long n = leftReach(meanTract);
  const long d = pos[end - 1] - pos[start];
  // Starts left of the material: reach its first marker but not its last.
  double w = t.cum(n - 1) - t.cum(d + n - 1) + t.cum(d - 1);
  // Starts inside: reach the next ancestral marker.
  int p = start;
  for (int i = start + 1; i < end; ++i) {
    if (material[i] == kNotAncestral) continue;
    w += t.cum(pos[i] - pos[p] - 1);
    p = i;
  }
  return w;
}

double tractSplitProbability(const MarkerTable& markers, const int* material, double meanTract, int start,
                             int end, long s) {
  const int j = firstAncestralRightOf(markers, material, start, end, s);
  if (j == end) return 0;
  return splitProbabilityAt(TractTable::forMean(meanTract), markers, start, end, j, s);
}

void Node::setconv(const int* src, double lengthBp, gsl_rng* rng, gsl_rng* urng, double meanTract, int start,
                   int end) {
  const TractTable& t = TractTable::forMean(meanTract);
  TESSAL_ASSERT(end - start > 1);
  const MarkerTable& mt = *markers;
  const double m = meanTract;
  const long n = leftReach(m);
  const long ps = mt.pos[start];
  const long pe = mt.pos[end - 1];
  const long d = pe - ps;

  totancs = tractStartNormaliser(mt, src, m, start, end);
  // The ancestral markers and their positions, for finding the first one right of a start.
  thread_local std::vector<int> ancestral;
  thread_local std::vector<long> ancestralPos;
  ancestral.clear();
  ancestralPos.clear();
  for (int i = start; i < end; ++i) {
    if (src[i] == kNotAncestral) continue;
    ancestral.push_back(i);
    ancestralPos.push_back(mt.pos[i]);
  }
  for (;;) {
    const long s = ps - n + static_cast<long>((d + n) * gsl_rng_uniform(urng));
    const std::size_t k = std::upper_bound(ancestralPos.begin(), ancestralPos.end(), s) - ancestralPos.begin();
    const int j = k < ancestral.size() ? ancestral[k] : end;
    TESSAL_ASSERT_TEXT(j < end, "i < end");
    // Most starts are refused. Where the split probability is known to be positive, the second
    // draw is made as it would be, and a bound on the probability from a small table refuses
    // most of them without the look-ups in the full table, which miss the cache; the rest are
    // decided on the probability itself, so the outcome is the same draw for draw.
    const long reach = mt.pos[j] - s - 1;
    const long beyond = pe - s - 1;
    if (j > start ? reach < t.strictUpTo() : beyond < t.strictUpTo() && reach < beyond) {
      const double u = gsl_rng_uniform(urng);
      if (u >= t.tailBound(reach)) continue;
      prob = splitProbabilityAt(t, mt, start, end, j, s);
      if (prob <= u) continue;
    } else {
      prob = splitProbabilityAt(t, mt, start, end, j, s);
      if (prob == 0) continue;
      if (prob <= gsl_rng_uniform(urng)) continue;
    }
    bkpoint = s / lengthBp;
    if (j > start) {
      // Inside the material the tract only has to reach marker j: the overhang past it is free.
      const long g = static_cast<long>(gsl_ran_geometric(rng, 1 / m));
      tractprob = t.tail(g - 1) / m;
      tractlength = (mt.pos[j] - 1 + g) / lengthBp - bkpoint;
    } else {
      // Left of the material the length is confined to reaching marker j but not the last
      // marker. The cumulative sum can stay just under a draw close to 1 through rounding; the
      // longest admissible length then takes the remainder, never a tract over every marker.
      const double u = gsl_rng_uniform(urng);
      const long longest = pe - s - 1;
      long l = mt.pos[j] - s;
      double sum = 0;
      for (; l < longest; ++l) {
        sum += t.tail(l - 1) / (m * prob);
        if (sum > u) break;
      }
      tractprob = t.tail(l - 1) / (m * prob);
      tractlength = l / lengthBp;
    }
    if (tractprob == 0) continue;
    return;
  }
}

double breakpointLogDensity(const MarkerTable& markers, const double* rho, int start, int end, double bk) {
  const double* scaled = markers.scaled.data();
  double sum = 0;
  int gap = start;
  for (int j = start; j < end - 1; ++j) {
    sum += rho[j] * (scaled[j + 1] - scaled[j]);
    if (scaled[j] < bk) gap = j;
  }
  const double span = scaled[end - 1] - scaled[start];
  return std::log(kBreakpointUniformShare / span + (1 - kBreakpointUniformShare) * rho[gap] / sum);
}

double drawBreakpointByRate(const MarkerTable& markers, const double* rho, int start, int end, gsl_rng* rng) {
  const double* scaled = markers.scaled.data();
  if (gsl_rng_uniform(rng) < kBreakpointUniformShare)
    return scaled[start] + (scaled[end - 1] - scaled[start]) * gsl_rng_uniform_pos(rng);
  double sum = 0;
  for (int j = start; j < end - 1; ++j) sum += rho[j] * (scaled[j + 1] - scaled[j]);
  double target = sum * gsl_rng_uniform_pos(rng);
  int gap = end - 2;
  for (int j = start; j < end - 1; ++j) {
    target -= rho[j] * (scaled[j + 1] - scaled[j]);
    if (target < 0) {
      gap = j;
      break;
    }
  }
  return scaled[gap] + (scaled[gap + 1] - scaled[gap]) * gsl_rng_uniform_pos(rng);
}

double Node::updateAncLocs(bool forceNew, bool redrawSide, gsl_rng* rng, gsl_rng* urng, const LocusRates& rates) {
  if (rectime == 0) {
    const std::vector<int>* vec1;
    const std::vector<int>* vec2;
    coalescenceInputs(vec1, vec2);
    TESSAL_ASSERT_TEXT(!vec1->empty() && !vec2->empty(), "vec1 != NULL && vec2 != NULL");
    if (mark == -1) return 1;
    const std::uint64_t* mask1;
    const std::uint64_t* mask2;
    coalescenceInputMasks(mask1, mask2);
    // The totals depend on the pattern of ancestral markers alone: unchanged, they stay valid.
    if (unionAncLocs(vec1->data(), vec2->data(), mask1, mask2)) setRateTotals(rates);
    return 1;
  }

  int start, end;
  const std::vector<int>& received = receivedMaterial(start, end);
  if (end - start < 2) return 0;
  if (mark == -1) return 1;
  const int* src = received.data();
  const std::uint64_t* srcMask = receivedMask();
  const double* scaled = markers->scaled.data();
  double ratio = 1;
  bool patternChanged;

  if (tractlength > 0) {
    // The tract still fits when the received material has the same pattern of ancestral markers
    // as the two parts it was split into; alleles do not matter.
    const std::size_t words = leftMask.size();
    bool fits = minimum(leftStart, rightStart) == start && maximum(leftEnd, rightEnd) == end &&
                rightMask.size() == words;
    for (std::size_t w = 0; w < words && fits; ++w) {
      TESSAL_ASSERT_TEXT((leftMask[w] & rightMask[w]) == 0, "the two parts of a split share no marker");
      fits = (leftMask[w] | rightMask[w]) == srcMask[w];
    }
    if (forceNew || !fits) {
      const double oldTotancs = totancs;
      const double oldProb = prob;
      const double oldTractprob = tractprob;
      setconv(src, rates.lengthBp, rng, urng, rates.meanTract, start, end);
      ratio = std::exp(std::log(oldProb) + std::log(oldTractprob) + std::log(totancs) - std::log(oldTotancs) -
                       std::log(prob) - std::log(tractprob));
    }
    if (redrawSide)
      splitSide = gsl_rng_uniform_pos(rng) >= 0.5 ? SplitSide::kFirstUpAnc2 : SplitSide::kFirstUpAnc1;
    patternChanged = convAncLocs(src, srcMask);
  } else {
    double lowb, highb;
    if (splitSide == SplitSide::kFirstUpAnc1) {
      lowb = scaled[leftStart];
      highb = scaled[rightEnd - 1];
    } else {
      lowb = scaled[rightStart];
      highb = scaled[leftEnd - 1];
    }
    TESSAL_ASSERT(highb > lowb);
    if (forceNew || lowb != scaled[start] || highb != scaled[end - 1]) {
      if (rates.breakpointsByRate) {
        const bool firstUp1 = splitSide == SplitSide::kFirstUpAnc1;
        const double before = breakpointLogDensity(*markers, rates.rho, firstUp1 ? leftStart : rightStart,
                                                   firstUp1 ? rightEnd : leftEnd, bkpoint);
        bkpoint = drawBreakpointByRate(*markers, rates.rho, start, end, rng);
        ratio = std::exp(before - breakpointLogDensity(*markers, rates.rho, start, end, bkpoint));
      } else {
        const double span = scaled[end - 1] - scaled[start];
        bkpoint = scaled[start] + span * gsl_rng_uniform_pos(rng);
        ratio = span / (highb - lowb);
      }
    }
    if (redrawSide)
      splitSide = gsl_rng_uniform_pos(rng) < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
    TESSAL_ASSERT(bkpoint > scaled[start] && bkpoint < scaled[end - 1]);
    patternChanged = chunkAncLocs(src, srcMask);
  }
  if (patternChanged) setRateTotals(rates);
  return ratio;
}
