// The recombination rate map: background rates plus hotspots turned into the per-gap crossing-over
// and conversion rates of every locus, and the priors of the background rates and of the
// hotspot list (an alternating renewal process of gaps and hotspots along the region).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "chain/chain.h"
#include "graph/check.h"
#include "graph/util.h"

void Chain::updateRho(double* rhoOut, const double* backg, const std::vector<Hotspot>& list, const double* phyDis_,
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

double Chain::logPriorRhoBackg(const std::vector<std::vector<double>>& backg, double scale) const {
  double sum = 0;
  for (const auto& row : backg) {
    for (double r : row) sum += Util::logGamma(r, rhoBackgShape, scale);
  }
  return sum;
}

double Chain::backgLogDensity(int locus, int j) {
  if (backgDensity_.size() != rhoBackg.size()) backgDensity_.resize(rhoBackg.size());
  std::vector<GapDensity>& row = backgDensity_[locus];
  const std::vector<double>& rates = rhoBackg[locus];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (row.size() != rates.size()) row.assign(rates.size(), GapDensity{nan, nan, nan, 0});
  GapDensity& d = row[j];
  const GapDensity key{rates[j], rhoBackgScale, rhoBackgShape, 0};
  // Compared as bits, so that a density is only reused for the very arguments it was computed for.
  if (std::memcmp(&d, &key, 3 * sizeof(double)) != 0) {
    d = key;
    d.value = Util::logGamma(key.rate, key.shape, key.scale);
  }
  return d.value;
}

double Chain::currentLogPriorRhoBackg() {
  double sum = 0;
  for (std::size_t i = 0; i < rhoBackg.size(); ++i) {
    for (std::size_t j = 0; j < rhoBackg[i].size(); ++j) {
      sum += backgLogDensity(static_cast<int>(i), static_cast<int>(j));
    }
  }
  return sum;
}

double Chain::logPriorHotspots(const std::vector<Hotspot>& list) const {
  double prev = startInterv;
  double sum = 0;
  for (const Hotspot& h : list) {
    // The hotspot moves keep the list in order; a list out of order is a defect.
    TESSAL_ASSERT_TEXT(!(prev > h.X1 || h.X1 > h.X2), "prev <= X1 && X1 <= X2");
    sum += std::log(hotspGapRate) - hotspGapRate * (h.X1 - prev);
    if (h.X2 == endInterv) {
      // Open at the end of the region: the width is only known to exceed what is left.
      sum -= hotspWidthRate * (h.X2 - h.X1);
    } else {
      sum += std::log(hotspWidthRate) - hotspWidthRate * (h.X2 - h.X1);
    }
    sum += Util::logNormal(h.heat, heatLogMean, heatLogSd);
    prev = h.X2;
  }
  if (list.empty()) {
    sum -= hotspGapRate * (endInterv - startInterv);
  } else if (endInterv > list.back().X2) {
    sum -= hotspGapRate * (endInterv - list.back().X2);
  }
  return sum;
}
