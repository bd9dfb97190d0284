#include "graph/rate_terms.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"
#include "graph/rate_totals.h"
#include "graph/tables.h"

void RatePriorTerms::prepare(const MarkerTable& mt, const double* decay) {
  if (&mt == table_) return;
  table_ = &mt;
  const int gaps = mt.snpcount > 1 ? mt.snpcount - 1 : 0;
  logDecayBefore_.assign(gaps + 1, 0);
  zerosBefore_.assign(gaps + 1, 0);
  for (int k = 0; k < gaps; ++k) {
    const bool zero = decay[k] == 0;
    logDecayBefore_[k + 1] = logDecayBefore_[k] + (zero ? 0 : std::log(decay[k]));
    zerosBefore_[k + 1] = zerosBefore_[k] + (zero ? 1 : 0);
  }
}

void RatePriorTerms::compute(const Graph& g, RateTotalsCache& totals, bool conversion) {
  const MarkerTable& mt = *g.markers;
  const int gaps = mt.snpcount > 1 ? mt.snpcount - 1 : 0;
  const int* pos = mt.pos.data();
  conversionOn_ = conversion;
  RateTotalsCache::GapTables tables{};
  if (conversion) {
    tables = totals.gapTables();
    prepare(mt, tables.decay);
  }
  const double* coef = tables.coef;
  const double* decay = tables.decay;
  crossing_.assign(gaps, 0);
  conversion_.assign(gaps, 0);
  events_.assign(gaps, 0);
  conversions_ = 0;
  crossingDiff_.assign(gaps + 1, 0);
  runDiff_.assign(gaps + 1, 0);
  leftDecayed_.assign(gaps + 1, 0);
  holeEnds_.assign(gaps + 1, 0);
  holeStarts_.assign(gaps + 1, 0);
  double gapZero = 0;  // the weight of gap 0's rate for starts left of the locus

  // A lineage of material (mask, [start, end)) living `length` in time, its weights as the
  // crossing-over and conversion totals take the gaps' rates.
  auto lineage = [&](const std::vector<std::uint64_t>& mask, int start, int end, double length) {
    if (end - start < 2) return;
    crossingDiff_[start] += length;
    crossingDiff_[end - 1] -= length;
    if (!conversion) return;
    gapZero += length * (tables.reachedFromLeft[start] - tables.reachedFromLeft[end - 1] + tables.before[end - 1] -
                         tables.before[start]);
    // Starts in the gaps left of the material that reach its first marker but not its last.
    if (start > 0) leftDecayed_[start - 1] += length * (1 - tables.tracts->tail(pos[end - 1] - pos[start]));
    int previous = -1;
    forEachAncestralRun(mask.data(), start, end, [&](int first, int last) {
      if (previous >= 0) {
        // A hole, between ancestral markers `previous` and `first`: tract starts in its gaps that
        // reach `first`, each gap's weighed by the chance of crossing the gaps after it. The weight
        // enters at its last gap and decays leftwards; left of its first gap it is taken off again.
        holeEnds_[first - 1] += length;
        if (previous > 0 && zerosBefore_[first] == zerosBefore_[previous]) {
          holeStarts_[previous - 1] += length * std::exp(logDecayBefore_[first] - logDecayBefore_[previous]);
        }
      }
      if (last > first) {
        runDiff_[first] += length;
        runDiff_[last] -= length;
      }
      previous = last;
    });
  };

  for (const Node* x : g.nodes) {
    if (x->isRec()) {
      lineage(x->leftMask, x->leftStart, x->leftEnd, x->anc1->getTime() - x->getTime());
      lineage(x->rightMask, x->rightStart, x->rightEnd, x->anc2->getTime() - x->getTime());
      continue;
    }
    const Node* up = x->anc1 != nullptr ? x->anc1 : x->anc2;
    if (up != nullptr) lineage(x->leftMask, x->leftStart, x->leftEnd, up->getTime() - x->getTime());
  }
  for (std::size_t k = g.numTips; k < g.nodes.size(); ++k) {
    const Node* e = g.nodes[k];
    if (e->coaltime != 0) continue;
    const bool isConversion = e->tractlength > 0;
    const int gap = isConversion ? conversionGapOf(mt, e->bkpoint) : crossingGapOf(mt, e->bkpoint);
    TESSAL_ASSERT_TEXT(gap >= 0 && gap < gaps, "an event's gap lies in the locus");
    ++events_[gap];
    if (isConversion) ++conversions_;
  }

  // Right to left, the weights that decay: tract starts left of a material and in its holes.
  double decayed = 0, inHoles = 0;
  for (int k = gaps - 1; k >= 0 && conversion; --k) {
    const double across = k + 1 < gaps ? decay[k + 1] : 0;
    decayed = across * decayed + leftDecayed_[k];
    inHoles = across * inHoles + holeEnds_[k] - holeStarts_[k];
    conversion_[k] += coef[k] * (decayed + inHoles);
  }
  double spanning = 0, inRuns = 0;
  for (int k = 0; k < gaps; ++k) {
    spanning += crossingDiff_[k];
    crossing_[k] = (pos[k + 1] - pos[k]) * spanning;
    if (!conversion) continue;
    inRuns += runDiff_[k];
    conversion_[k] += coef[k] * inRuns;
  }
  if (conversion && gaps > 0) conversion_[0] += gapZero;
}

double RatePriorTerms::change(const double* rows, double f1, const double* newRows, double newF1) const {
  const bool f1Changed = newF1 != f1;
  double rates = 0, logs = 0;
  for (std::size_t k = 0; k < crossing_.size(); ++k) {
    const double a = rows[k], b = newRows[k];
    if (a == b && !f1Changed) continue;
    rates += crossing_[k] * (b - a);
    if (conversionOn_) rates += conversion_[k] * (newF1 * b - f1 * a);
    if (events_[k] > 0 && a != b) logs += events_[k] * (std::log(b) - std::log(a));
  }
  double result = -0.5e-6 * rates + logs;
  if (conversions_ > 0 && f1Changed) result += conversions_ * (std::log(newF1) - std::log(f1));
  return result;
}
