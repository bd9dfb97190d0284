#include "chain/tuning.h"

#include <algorithm>
#include <cmath>

#include "chain/chain.h"

double adaptWidth(double width, double rate, int batches, const WidthBounds& bounds) {
  // Too few acceptances shrink the window, too many widen it; the step on the log scale shrinks
  // as the batches pass, so the width settles.
  const double step = (rate - kTargetAcceptance) / kTargetAcceptance / std::sqrt(static_cast<double>(batches));
  const double adapted = width * std::exp(std::clamp(step, -1.0, 1.0));
  return std::clamp(adapted, bounds.lo, bounds.hi);
}

double& Chain::width(int move) {
  switch (move) {
    case kTuneTheta: return deltaTheta;
    case kTuneRhoBackg: return deltaRhoBackg;
    case kTuneRhoBackgScale: return deltaRhoBackgScale;
    case kTuneF1: return deltaF1;
    default: return hotspotStep;
  }
}

void Chain::recordTry(int move, bool accepted) {
  if (!tune) return;
  WidthTuning& t = tuning[move];
  ++t.tries;
  t.accepts += accepted ? 1 : 0;
  if (t.tries < kTuningBatch) return;
  ++t.batches;
  double& w = width(move);
  w = adaptWidth(w, static_cast<double>(t.accepts) / t.tries, t.batches, kWidthBounds[move]);
  t.tries = 0;
  t.accepts = 0;
}
