// The prior of the model: one record for a whole run, built before the chains and read by all of
// them. Nothing changes it while the chains run.
#pragma once

#include <cmath>
#include <optional>

struct Priors {
  // Hotspots along the region, an alternating renewal process: stretches without hotspots and
  // hotspot widths are exponential with these rates (per bp), heats log-normal.
  double hotspGapRate = 2e-5;
  double hotspWidthRate = 0.001;
  double heatLogMean = 9;
  double heatLogSd = 1;
  // Background crossing-over rates: gamma with this shape, its scale exponential with this rate.
  double rhoBackgShape = 100;
  double rhoBackgScaleRate = 0.01;
  // theta: gamma with this shape and scale.
  double thetaShape = 0.25;
  double thetaScale = 2;
  // f1, the conversion-initiation rate over the crossing-over rate: uniform on [0, f1Max], or with
  // f1Mean > 0 exponential with that mean cut at f1Max, or with f1Fixed a point mass there: f1
  // then holds that value for the whole run, and 0 leaves conversion out of the model.
  double f1Max = 1000;
  double f1Mean = 0;
  std::optional<double> f1Fixed;
  bool conversion() const { return !f1Fixed || *f1Fixed > 0; }
  // The log density of f1's prior at f1 in [0, f1Max]; 0 for the uniform prior and the point mass,
  // whose constants enter no comparison.
  double logPriorF1(double f1) const {
    if (f1Fixed || f1Mean <= 0) return 0;
    return -std::log(f1Mean) - f1 / f1Mean - std::log1p(-std::exp(-f1Max / f1Mean));
  }
  // The mean length of a conversion tract in bp, a constant of the model.
  double meanTract = 125;
};
