#include "chain/ratemap.h"

#include <algorithm>
#include <cmath>

#include "graph/check.h"
#include "graph/util.h"

void updateRho(double* rhoOut, const double* backg, const std::vector<Hotspot>& list, const double* phyDis_,
               int n) {
  for (int j = 0; j <= n - 2; ++j) rhoOut[j] = backg[j];
  for (const Hotspot& h : list) {
    // A hotspot starting at or beyond the last marker covers no gap of this locus, and neither
    // does any hotspot after it.
    if (h.X1 >= phyDis_[n - 1]) break;
    if (h.X1 <= phyDis_[0]) continue;
    int index = 0;
    while (index < n - 1 && !(phyDis_[index] <= h.X1 && h.X1 < phyDis_[index + 1])) ++index;
    TESSAL_ASSERT(index >= 0 && index < n - 1 && phyDis_[index + 1] >= h.X1);
    for (int j = index; j <= n - 2; ++j) {
      const double a = phyDis_[j];
      const double b = phyDis_[j + 1];
      const double len = b - a;
      const double ov = std::min(h.X2, b) - std::max(h.X1, a);
      rhoOut[j] = ((rhoOut[j] + h.heat) * ov + rhoOut[j] * (len - ov)) / len;
      if (b > h.X2) break;
    }
  }
}

double logPriorRhoBackg(const Priors& priors, const std::vector<std::vector<double>>& backg, double scale) {
  double sum = 0;
  for (const auto& row : backg) {
    for (double r : row) sum += Util::logGamma(r, priors.rhoBackgShape, scale);
  }
  return sum;
}

double logPriorHotspots(const Priors& priors, double startInterv, double endInterv,
                        const std::vector<Hotspot>& list) {
  const double gapRate = priors.hotspGapRate, widthRate = priors.hotspWidthRate;
  double prev = startInterv;
  double sum = 0;
  for (const Hotspot& h : list) {
    // The hotspot moves keep the list in order; a list out of order is a defect.
    TESSAL_ASSERT_TEXT(!(prev > h.X1 || h.X1 > h.X2), "prev <= X1 && X1 <= X2");
    sum += std::log(gapRate) - gapRate * (h.X1 - prev);
    if (h.X2 == endInterv) {
      // Open at the end of the region: the width is only known to exceed what is left.
      sum -= widthRate * (h.X2 - h.X1);
    } else {
      sum += std::log(widthRate) - widthRate * (h.X2 - h.X1);
    }
    sum += Util::logNormal(h.heat, priors.heatLogMean, priors.heatLogSd);
    prev = h.X2;
  }
  if (list.empty()) {
    sum -= gapRate * (endInterv - startInterv);
  } else if (endInterv > list.back().X2) {
    sum -= gapRate * (endInterv - list.back().X2);
  }
  return sum;
}
