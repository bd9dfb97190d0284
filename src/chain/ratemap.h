// The recombination rate map: background rates per marker gap plus hotspots, turned into the
// per-gap crossing-over rates of a locus, and the priors of the background rates and of the
// hotspot list (an alternating renewal process of stretches and hotspots along the region).
#pragma once

#include <vector>

#include "chain/priors.h"

// A stretch [X1, X2] of physical position whose crossing-over rate is raised by `heat`.
struct Hotspot {
  double X1;
  double X2;
  double heat;

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("X1", a.X1, b.X1);
    f("X2", a.X2, b.X2);
    f("heat", a.heat, b.heat);
  }
};

// The crossing-over rates of the gaps of one locus with n markers at positions phyDis_: its
// background rates plus the heat of every hotspot over the share of each gap it covers. The
// conversion-initiation rates are f1 times these, as the graphs and the .rho file take them.
void updateRho(double* rhoOut, const double* backg, const std::vector<Hotspot>& list, const double* phyDis_,
               int n);

// The log prior of background rate rows under the gamma prior with the given scale.
double logPriorRhoBackg(const Priors& priors, const std::vector<std::vector<double>>& backg, double scale);
// The log prior of a hotspot list on the region [startInterv, endInterv]. A list out of order is
// a broken invariant and stops the program.
double logPriorHotspots(const Priors& priors, double startInterv, double endInterv,
                        const std::vector<Hotspot>& list);
