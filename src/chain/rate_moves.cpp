// Moves of the background crossing-over rates, of the scale of their prior, of the conversion
// ratio f1 and of theta. The rate moves change only the genealogy prior (through the rate rows),
// so their acceptance has no likelihood and no temperature; the theta move changes only the
// likelihood.
#include <cmath>

#include <gsl/gsl_randist.h>

#include "chain/chain.h"
#include "graph/util.h"

int Chain::drawLocus() { return nloci == 1 ? 0 : static_cast<int>(gsl_rng_uniform_int(rng, nloci)); }

bool Chain::acceptMove(int slot, double a) {
  if (slot >= 0) ++nTried[slot];
  const bool accepted = a > gsl_rng_uniform_pos(rng);
  if (accepted) ++acceptedMoves_;
  if (accepted && slot >= 0) ++nAccepted[slot];
  return accepted;
}

void Chain::modifyRhoBackg() {
  const double u = gsl_rng_uniform_pos(rng);
  if (u < 0.333333) {
    changeRhoBackgRate();
  } else if (u >= 0.666666) {
    changeRhoBackgScale();
  } else {
    changef1();
  }
}

void Chain::changeRhoBackgRate() {
  const int locus = drawLocus();
  const int gaps = nmarkers[locus] - 1;
  std::vector<double> proposed = rhoBackg[locus];
  bool moved = false;
  for (int j = 0; j < gaps; ++j) {
    if (gsl_rng_uniform_pos(rng) < 0.2) {
      proposed[j] = std::fabs(rhoBackg[locus][j] + gsl_ran_flat(rng, -deltaRhoBackg, deltaRhoBackg));
      moved = true;
    }
  }
  double priorNew = 0, priorOld = 0;
  for (int j = 0; j < gaps; ++j) {
    // Most gaps keep their rate, and with it their density.
    const double old = backgLogDensity(locus, j);
    priorNew += proposed[j] == rhoBackg[locus][j] ? old : Util::logGamma(proposed[j], rhoBackgShape, rhoBackgScale);
    priorOld += old;
  }
  proposeRates(locus, &proposed, false);
  const double lp = proposedLogPrior(locus);
  const double a = std::exp((priorNew + lp) - (priorOld + logPrior[locus]));
  const bool accepted = acceptMove(kSlotRhoBackgRate, a);
  // A proposal that moved no gap says nothing about the window's width.
  if (moved) recordTry(kTuneRhoBackg, accepted);
  if (accepted) rhoBackg[locus].swap(proposed);
  settleRates(accepted);
}

void Chain::changeRhoBackgScale() {
  const double proposed = std::fabs(rhoBackgScale + gsl_ran_flat(rng, -deltaRhoBackgScale, deltaRhoBackgScale));
  const double a = std::exp(rhoBackgScaleRate * (rhoBackgScale - proposed) + logPriorRhoBackg(rhoBackg, proposed) -
                            currentLogPriorRhoBackg());
  const bool accepted = acceptMove(kSlotRhoBackgScale, a);
  recordTry(kTuneRhoBackgScale, accepted);
  if (accepted) rhoBackgScale = proposed;
}

void Chain::changef1() {
  const double old = f1;
  f1 = reflectF1(old + gsl_ran_flat(rng, -deltaF1, deltaF1));
  // f1 scales the conversion rates of every locus.
  const double change = proposeRates(kAllLoci, nullptr, true);
  const bool accepted = acceptMove(kSlotF1, std::exp(change));
  recordTry(kTuneF1, accepted);
  if (!accepted) f1 = old;
  settleRates(accepted);
}

void Chain::modifyTheta() {
  const double proposed = std::fabs(theta + gsl_ran_flat(rng, -deltaTheta, deltaTheta));
  std::vector<double> ll(nloci);
  double sumNew = 0;
  for (int i = 0; i < nloci; ++i) {
    ll[i] = loci_[i].likelihoodUnder(proposed, statDist);
    sumNew += ll[i];
  }
  const double a = std::exp(beta * (sumNew - totalLogLik()) + Util::logGamma(proposed, thetaShape, thetaScale) -
                            Util::logGamma(theta, thetaShape, thetaScale));
  const bool accepted = acceptMove(kSlotTheta, a);
  recordTry(kTuneTheta, accepted);
  if (accepted) {
    theta = proposed;
    logLik = ll;
    for (ProposalGraph& locus : loci_) locus.adoptLikelihood();
  }
}
