#include "chain/rate_moves.h"

#include <gsl/gsl_randist.h>

#include "graph/check.h"
#include "graph/util.h"

Proposal RateMoves::propose() {
  double u = gsl_rng_uniform_pos(state_.rng());
  if (levelMove_) {
    if (u < kLevelShare) return changeRhoBackgLevel();
    u = (u - kLevelShare) / (1 - kLevelShare);
  }
  // A fixed f1 leaves the two moves of the background rates, half each.
  if (state_.priors().f1Fixed) return u < 0.5 ? changeRhoBackgRate() : changeRhoBackgScale();
  if (u < 0.333333) return changeRhoBackgRate();
  if (u >= 0.666666) return changeRhoBackgScale();
  return changef1();
}

// The rates go into backg_ while the state keeps the current ones. The state holds a pointer to
// backg_ until the proposal is settled, so it must not be touched in between; acceptance swaps the
// two rows.
Proposal RateMoves::changeRhoBackgRate() {
  kind_ = Kind::kBackground;
  gsl_rng* rng = state_.rng();
  const Priors& priors = state_.priors();
  const int locus = state_.drawLocus();
  const std::vector<double>& current = state_.rhoBackg()[locus];
  const int gaps = static_cast<int>(current.size());
  const double width = level_.width(kTuneRhoBackg);
  backg_ = current;
  bool moved = false;
  for (int j = 0; j < gaps; ++j) {
    if (gsl_rng_uniform_pos(rng) < 0.2) {
      // Reflected at 0 to stay a valid rate: 5 with a step of -8 gives 3.
      backg_[j] = std::fabs(current[j] + gsl_ran_flat(rng, -width, width));
      moved = true;
    }
  }
  double priorNew = 0, priorOld = 0;
  for (int j = 0; j < gaps; ++j) {
    // Most gaps keep their rate, and with it their density.
    const double old = state_.backgLogDensity(locus, j);
    priorNew += backg_[j] == current[j]
                    ? old
                    : Util::logGamma(backg_[j], priors.rhoBackgShape, state_.rhoBackgScale());
    priorOld += old;
  }
  state_.proposeRates(locus, &backg_, false);
  const double lp = state_.proposedLogPrior(locus);
  // A proposal that moved no gap says nothing about the window's width.
  return {kSlotRhoBackgRate, (priorNew + lp) - (priorOld + state_.logPrior(locus)),
          moved ? kTuneRhoBackg : -1};
}

// The scale enters only the prior of the background rates, so no rate row is recomputed. The first
// term is the log ratio of its exponential prior: at rate 0.01, going from 100 to 110 adds -0.1.
Proposal RateMoves::changeRhoBackgScale() {
  kind_ = Kind::kScale;
  const Priors& priors = state_.priors();
  const double scale = state_.rhoBackgScale();
  const double width = level_.width(kTuneRhoBackgScale);
  scale_ = std::fabs(scale + gsl_ran_flat(state_.rng(), -width, width));
  return {kSlotRhoBackgScale,
          priors.rhoBackgScaleRate * (scale - scale_) + logPriorRhoBackg(priors, state_.rhoBackg(), scale_) -
              state_.currentLogPriorRhoBackg(),
          kTuneRhoBackgScale};
}

Proposal RateMoves::changeRhoBackgLevel() {
  kind_ = Kind::kLevel;
  const Priors& priors = state_.priors();
  const double x = gsl_ran_flat(state_.rng(), -level_.width(kTuneRhoBackgLevel), level_.width(kTuneRhoBackgLevel));
  const double factor = std::exp(x);
  const double scale = state_.rhoBackgScale();
  scale_ = scale * factor;
  levelRows_ = state_.rhoBackg();
  double priorNew = 0;
  // The values multiplied by the factor (the scale and every rate), less those divided by it.
  int values = 1;
  for (std::vector<double>& row : levelRows_) {
    for (double& r : row) {
      r *= factor;
      priorNew += Util::logGamma(r, priors.rhoBackgShape, scale_);
      ++values;
    }
  }
  // A free f1 goes the other way, so that the conversion rates (f1 times the crossing-over rates)
  // stay where they are: the graphs' conversions, far more numerous than their crossing-overs
  // where the data cannot tell the two apart, then no longer hold the crossing-over level in place.
  oldF1_ = state_.f1();
  double logPriorF1 = 0;
  bool inPrior = true;
  if (!priors.f1Fixed) {
    const double f1 = oldF1_ / factor;
    inPrior = f1 <= priors.f1Max;
    logPriorF1 = priors.logPriorF1(f1) - priors.logPriorF1(oldF1_);
    state_.proposeF1(f1);
    --values;
  }
  const double graphs = state_.proposeBackgroundRows(&levelRows_);
  if (!inPrior) return {kSlotRhoBackgLevel, Proposal::kImpossible, kTuneRhoBackgLevel};
  return {kSlotRhoBackgLevel,
          graphs + priorNew - state_.currentLogPriorRhoBackg() + priors.rhoBackgScaleRate * (scale - scale_) +
              logPriorF1 + values * x,
          kTuneRhoBackgLevel};
}

Proposal RateMoves::changef1() {
  kind_ = Kind::kF1;
  oldF1_ = state_.f1();
  const double width = level_.width(kTuneF1);
  const Priors& priors = state_.priors();
  TESSAL_ASSERT(!priors.f1Fixed);
  const double f1 = reflectF1(oldF1_ + gsl_ran_flat(state_.rng(), -width, width), priors.f1Max);
  state_.proposeF1(f1);
  // f1 scales the conversion rates of every locus. The reflection is symmetric: the Hastings
  // factor is 1, and only a prior that is not flat adds a term.
  const double logPrior = priors.f1Mean > 0 ? priors.logPriorF1(f1) - priors.logPriorF1(oldF1_) : 0;
  return {kSlotF1, state_.proposeRates(ChainState::kAllLoci, nullptr, true) + logPrior, kTuneF1};
}

void RateMoves::accept() {
  if (kind_ == Kind::kScale) {
    state_.setRhoBackgScale(scale_);
    return;
  }
  if (kind_ == Kind::kLevel) state_.setRhoBackgScale(scale_);
  state_.settleRates(true);
}

void RateMoves::reject() {
  if (kind_ == Kind::kScale) return;
  if (kind_ == Kind::kF1 || kind_ == Kind::kLevel) state_.setF1(oldF1_);
  state_.settleRates(false);
}

Proposal ThetaMove::propose() {
  if (logScale_ && gsl_rng_uniform_pos(state_.rng()) < kLogShare) return changeThetaLog();
  const double width = level_.width(kTuneTheta);
  theta_ = std::fabs(state_.theta() + gsl_ran_flat(state_.rng(), -width, width));
  return {kSlotTheta, scoreTheta(), kTuneTheta};
}

Proposal ThetaMove::changeThetaLog() {
  const double width = level_.width(kTuneThetaLog);
  const double x = gsl_ran_flat(state_.rng(), -width, width);
  theta_ = state_.theta() * std::exp(x);
  return {kSlotThetaLog, scoreTheta() + x, kTuneThetaLog};
}

double ThetaMove::scoreTheta() {
  const Priors& priors = state_.priors();
  logLiks_.resize(state_.nloci());
  double sumNew = 0;
  for (int i = 0; i < state_.nloci(); ++i) {
    logLiks_[i] = state_.locus(i).likelihoodUnder(theta_, state_.data().statDist.data());
    sumNew += logLiks_[i];
  }
  return level_.beta * (sumNew - state_.totalLogLik()) + Util::logGamma(theta_, priors.thetaShape, priors.thetaScale) -
         Util::logGamma(state_.theta(), priors.thetaShape, priors.thetaScale);
}

void ThetaMove::accept() { state_.adoptTheta(theta_, logLiks_); }
