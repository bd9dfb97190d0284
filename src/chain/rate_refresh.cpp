// Setting new rates and rescoring: every move that changes the rate map (background rates,
// hotspots, the conversion ratio) recomputes the rate rows of the loci it touches and scores
// their graphs under the new rates from each graph's per-gap weights (RatePriorTerms), which
// leave the graphs as they are; the move then settles the proposal. An adopted one refreshes
// the graphs' cached totals in place (a change of the conversion ratio alone needs none: the
// totals are kept per unit of it) and walks their events for the log prior kept, so that the
// totals and priors the state keeps are those of a full computation; a refused one leaves
// nothing to restore.
#include "chain/chain_state.h"

#include <cmath>

#include "graph/check.h"

double ChainState::proposeRates(int locus, std::vector<double>* backg, bool f1Only) {
  TESSAL_ASSERT(!proposed_.open);
  const int nloci = data_.nloci;
  proposed_.open = true;
  proposed_.f1Only = f1Only;
  proposed_.backg = backg;
  proposed_.rows = nullptr;
  proposed_.first = locus == kAllLoci ? 0 : locus;
  proposed_.last = locus == kAllLoci ? nloci - 1 : locus;
  TESSAL_ASSERT(backg == nullptr || proposed_.first == proposed_.last);
  return scoreProposedRates();
}

double ChainState::proposeBackgroundRows(std::vector<std::vector<double>>* rows) {
  TESSAL_ASSERT(!proposed_.open && rows->size() == rhoBackg_.size());
  proposed_.open = true;
  proposed_.f1Only = false;
  proposed_.backg = nullptr;
  proposed_.rows = rows;
  proposed_.first = 0;
  proposed_.last = data_.nloci - 1;
  return scoreProposedRates();
}

double ChainState::scoreProposedRates() {
  if (!proposed_.f1Set) proposed_.f1Before = f1_;
  proposed_.rho.resize(data_.nloci);
  proposed_.lp.resize(data_.nloci);
  double change = 0;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    ProposalGraph& g = loci_[i];
    const LocusRates current = ratesOf(i);
    // The crossing-over rows of an f1 move stay as they are, bit for bit (after a constant-area
    // hotspot move they differ from a fresh computation by rounding).
    const double* rows = proposed_.f1Only ? rho_[i].data() : makeProposedRows(i);
    const double delta = g.rateTerms(current.conversion)
                             .change(rho_[i].data(), proposed_.f1Before, rows, f1_);
    proposed_.lp[i] = logPrior_[i] + delta;
    change += delta;
#ifdef TESSAL_DEBUG_CHAIN
    // The walk the terms stand for, under the proposed rates, with every total put back.
    LocusRates proposed = current;
    proposed.gamma = proposed.rho = rows;
    if (!proposed_.f1Only) g.setnewprob(proposed);
    const double walked = g.priorUnder(proposed, nullptr);
    if (!proposed_.f1Only) g.revertprob();
    TESSAL_ASSERT_TEXT(walked == proposed_.lp[i] || std::fabs(walked - proposed_.lp[i]) <= 1e-9 * (1 + std::fabs(walked)),
                       "a rate proposal scored from the rate terms has the prior of the walk under its rates");
#endif
  }
  return change;
}

const double* ChainState::makeProposedRows(int i) {
  const int n = data_.nmarkers[i];
  proposed_.rho[i].resize(n - 1);
  const double* row = proposed_.backg != nullptr ? proposed_.backg->data()
                      : proposed_.rows != nullptr  ? (*proposed_.rows)[i].data()
                                                   : rhoBackg_[i].data();
  updateRho(proposed_.rho[i].data(), row, hotspots_, data_.positions[i].data(), n);
  return proposed_.rho[i].data();
}

void ChainState::settleRates(bool accepted) {
  TESSAL_ASSERT(proposed_.open);
  proposed_.open = false;
  proposed_.f1Set = false;
  for (int i = proposed_.first; i <= proposed_.last; ++i) {
    if (accepted) {
      if (!proposed_.f1Only) rho_[i].swap(proposed_.rho[i]);
      if (proposed_.backg != nullptr) rhoBackg_[i].swap(*proposed_.backg);
      if (proposed_.rows != nullptr) rhoBackg_[i].swap((*proposed_.rows)[i]);
      // The terms scored the proposal; the totals and the log prior kept are the walk's.
      const LocusRates rates = ratesOf(i);
      if (!proposed_.f1Only) loci_[i].setnewprob(rates);
      logPrior_[i] = loci_[i].priorUnder(rates, &warnings_);
      loci_[i].adoptPriorTrace();
    }
  }
  proposed_.backg = nullptr;
  proposed_.rows = nullptr;
}
