// The prior of the model: one record for a whole run, built before the chains and read by all of
// them. Nothing changes it while the chains run.
#pragma once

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
  // f1, the conversion-initiation rate over the crossing-over rate: uniform on [0, f1Max].
  double f1Max = 1000;
  // The mean length of a conversion tract in bp, a constant of the model.
  double meanTract = 125;
};
