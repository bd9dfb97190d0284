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
  for (int j = 0; j < gaps; ++j) {
    if (gsl_rng_uniform_pos(rng) < 0.2) {
      proposed[j] = std::fabs(rhoBackg[locus][j] + gsl_ran_flat(rng, -deltaRhoBackg, deltaRhoBackg));
    }
  }
  double priorNew = 0, priorOld = 0;
  for (int j = 0; j < gaps; ++j) {
    priorNew += Util::logGamma(proposed[j], rhoBackgShape, rhoBackgScale);
    priorOld += Util::logGamma(rhoBackg[locus][j], rhoBackgShape, rhoBackgScale);
  }
  std::vector<double> newRho(gaps), newGamma(gaps);
  updateRho(newRho.data(), proposed.data(), hotspots, positions[locus].data(), nmarkers[locus], newGamma.data());
  Graph& g = *genealogy[locus];
  const LocusRates rates{newGamma.data(), newRho.data(), lengths[locus], meanTract[locus]};
  g.setnewprob(rates);
  const double lp = g.getlogprior(rates, &warnings);
  const double a = std::exp((priorNew + lp) - (priorOld + logPrior[locus]));
  if (acceptMove(kSlotRhoBackgRate, a)) {
    logPrior[locus] = lp;
    rhoBackg[locus].swap(proposed);
    rho[locus].swap(newRho);
    gamma[locus].swap(newGamma);
  } else {
    g.revertprob();
  }
}

void Chain::changeRhoBackgScale() {
  const double proposed = std::fabs(rhoBackgScale + gsl_ran_flat(rng, -deltaRhoBackgScale, deltaRhoBackgScale));
  const double a = std::exp(rhoBackgScaleRate * (rhoBackgScale - proposed) + logPriorRhoBackg(rhoBackg, proposed) -
                            logPriorRhoBackg(rhoBackg, rhoBackgScale));
  if (acceptMove(kSlotRhoBackgScale, a)) rhoBackgScale = proposed;
}

void Chain::changef1() {
  const double old = f1;
  f1 = reflectF1(old + gsl_ran_flat(rng, -0.5, 0.5));
  // f1 scales the conversion rates of every locus.
  std::vector<std::vector<double>> newGamma(nloci);
  std::vector<double> lp(nloci);
  double change = 0;
  for (int i = 0; i < nloci; ++i) {
    const int gaps = nmarkers[i] - 1;
    std::vector<double> newRho(gaps);
    newGamma[i].resize(gaps);
    updateRho(newRho.data(), rhoBackg[i].data(), hotspots, positions[i].data(), nmarkers[i], newGamma[i].data());
    Graph& g = *genealogy[i];
    const LocusRates rates{newGamma[i].data(), rho[i].data(), lengths[i], meanTract[i]};
    g.setnewprob1(rates);
    lp[i] = g.getlogprior(rates, &warnings);
    change += lp[i] - logPrior[i];
  }
  if (acceptMove(-1, std::exp(change))) {
    for (int i = 0; i < nloci; ++i) {
      logPrior[i] = lp[i];
      gamma[i].swap(newGamma[i]);
    }
  } else {
    f1 = old;
    for (int i = 0; i < nloci; ++i) genealogy[i]->revertprob1();
  }
}

void Chain::modifyTheta() {
  const double proposed = std::fabs(theta + gsl_ran_flat(rng, -deltaTheta, deltaTheta));
  std::vector<double> ll(nloci);
  double sumNew = 0;
  for (int i = 0; i < nloci; ++i) {
    ll[i] = genealogy[i]->logllhGraph(proposed, statDist);
    sumNew += ll[i];
  }
  const double a = std::exp(beta * (sumNew - totalLogLik()) + Util::logGamma(proposed, thetaShape, thetaScale) -
                            Util::logGamma(theta, thetaShape, thetaScale));
  if (acceptMove(kSlotTheta, a)) {
    theta = proposed;
    logLik = ll;
  }
}
