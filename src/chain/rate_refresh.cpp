// Setting new rates and rescoring: every move that changes the rate map (background rates,
// hotspots, the conversion ratio) recomputes the rate rows of the loci it touches, refreshes their
// graphs' cached totals in place and scores the graphs under the new rows; the move then settles
// the proposal, which either adopts the rows and priors or restores every graph's totals.
#include "chain/chain.h"

#include "graph/check.h"

double Chain::proposeRates(int locus, const std::vector<double>* backg, bool conversionOnly) {
  TESSAL_ASSERT(!proposed_.open);
  proposed_.open = true;
  proposed_.conversionOnly = conversionOnly;
  proposed_.first = locus == kAllLoci ? 0 : locus;
  proposed_.last = locus == kAllLoci ? nloci - 1 : locus;
  proposed_.rho.resize(nloci);
  proposed_.gamma.resize(nloci);
  proposed_.lp.resize(nloci);
  double change = 0;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    proposed_.rho[i].resize(nmarkers[i] - 1);
    proposed_.gamma[i].resize(nmarkers[i] - 1);
    const double* row = backg != nullptr ? backg->data() : rhoBackg[i].data();
    updateRho(proposed_.rho[i].data(), row, hotspots, positions[i].data(), nmarkers[i], proposed_.gamma[i].data());
    Graph& g = *genealogy[i];
    // The conversion ratio changes the conversion rows alone: the crossing-over rows stay as they
    // are, bit for bit (after a constant-area hotspot move they differ from a fresh computation
    // by rounding).
    const double* crossing = conversionOnly ? rho[i].data() : proposed_.rho[i].data();
    const LocusRates rates{proposed_.gamma[i].data(), crossing, lengths[i], meanTract[i], totalsCache_[i].get()};
    if (conversionOnly) {
      g.setnewprob1(rates);
    } else {
      g.setnewprob(rates);
    }
    proposed_.lp[i] = g.getlogprior(rates, &warnings);
    change += proposed_.lp[i] - logPrior[i];
  }
  return change;
}

void Chain::settleRates(bool accepted) {
  TESSAL_ASSERT(proposed_.open);
  proposed_.open = false;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    if (accepted) {
      if (!proposed_.conversionOnly) rho[i].swap(proposed_.rho[i]);
      gamma[i].swap(proposed_.gamma[i]);
      logPrior[i] = proposed_.lp[i];
    } else if (proposed_.conversionOnly) {
      genealogy[i]->revertprob1();
    } else {
      genealogy[i]->revertprob();
    }
  }
}

void Chain::rescoreRates() {
  for (int i = 0; i < nloci; ++i) {
    updateRho(rho[i].data(), rhoBackg[i].data(), hotspots, positions[i].data(), nmarkers[i], gamma[i].data());
    Graph& g = *genealogy[i];
    g.setnewprob(ratesOf(i));
    logPrior[i] = g.getlogprior(ratesOf(i), &warnings);
  }
}
