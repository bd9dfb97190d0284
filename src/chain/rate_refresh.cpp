// Setting new rates and rescoring: every move that changes the rate map (background rates,
// hotspots, the conversion ratio) recomputes the rate rows of the loci it touches, refreshes their
// graphs' cached totals in place (a change of the conversion ratio alone needs none: the totals
// are kept per unit of it) and scores the graphs under the new rates; the move then settles the
// proposal, which either adopts the rows and priors or restores every graph's totals.
#include "chain/chain.h"

#include "graph/check.h"

double Chain::proposeRates(int locus, const std::vector<double>* backg, bool f1Only) {
  TESSAL_ASSERT(!proposed_.open);
  proposed_.open = true;
  proposed_.f1Only = f1Only;
  proposed_.first = locus == kAllLoci ? 0 : locus;
  proposed_.last = locus == kAllLoci ? nloci - 1 : locus;
  proposed_.rho.resize(nloci);
  proposed_.lp.resize(nloci);
  double change = 0;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    proposed_.rho[i].resize(nmarkers[i] - 1);
    ProposalGraph& g = loci_[i];
    if (f1Only) {
      // The crossing-over rows stay as they are, bit for bit (after a constant-area hotspot move
      // they differ from a fresh computation by rounding), and so do the graph's totals.
      proposed_.lp[i] = g.priorUnder(ratesOf(i), &warnings);
      change += proposed_.lp[i] - logPrior[i];
      continue;
    }
    const double* row = backg != nullptr ? backg->data() : rhoBackg[i].data();
    updateRho(proposed_.rho[i].data(), row, hotspots, positions[i].data(), nmarkers[i]);
    const double* crossing = proposed_.rho[i].data();
    const LocusRates rates{crossing, crossing, lengths[i], meanTract[i], g.totals(), f1};
    g.setnewprob(rates);
    proposed_.lp[i] = g.priorUnder(rates, &warnings);
    change += proposed_.lp[i] - logPrior[i];
  }
  return change;
}

void Chain::settleRates(bool accepted) {
  TESSAL_ASSERT(proposed_.open);
  proposed_.open = false;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    if (accepted) {
      if (!proposed_.f1Only) rho[i].swap(proposed_.rho[i]);
      logPrior[i] = proposed_.lp[i];
      loci_[i].adoptPriorTrace();
    } else if (!proposed_.f1Only) {
      loci_[i].revertprob();
    }
  }
}

void Chain::rescoreRates() {
  for (int i = 0; i < nloci; ++i) {
    updateRho(rho[i].data(), rhoBackg[i].data(), hotspots, positions[i].data(), nmarkers[i]);
    loci_[i].setnewprob(ratesOf(i));
    logPrior[i] = loci_[i].scorePrior(ratesOf(i), &warnings);
  }
}
