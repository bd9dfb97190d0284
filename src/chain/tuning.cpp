#include "chain/tuning.h"

#include <algorithm>
#include <cmath>

double adaptWidth(double width, double rate, int batches, const WidthBounds& bounds) {
  // Too few acceptances shrink the window, too many widen it; the step on the log scale shrinks
  // as the batches pass, so the width settles.
  const double step = (rate - kTargetAcceptance) / kTargetAcceptance / std::sqrt(static_cast<double>(batches));
  const double adapted = width * std::exp(std::clamp(step, -1.0, 1.0));
  return std::clamp(adapted, bounds.lo, bounds.hi);
}

void TunedWidth::recordTry(TunedMove move, bool accepted) {
  ++tries;
  accepts += accepted ? 1 : 0;
  if (tries < kTuningBatch) return;
  ++batches;
  width = adaptWidth(width, static_cast<double>(accepts) / tries, batches, kWidthBounds[move]);
  tries = 0;
  accepts = 0;
}
