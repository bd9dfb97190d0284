// Moves of the background crossing-over rates, of the scale of their prior, of the conversion
// ratio f1 and of theta. The rate moves change only the genealogy prior (through the rate rows),
// so their acceptance has no likelihood and no temperature; the theta move changes only the
// likelihood.
#pragma once

#include <cmath>
#include <vector>

#include "chain/chain_state.h"
#include "chain/level.h"
#include "chain/move.h"

// modifyRhoBackg: one of three moves, drawn with probabilities of about a third each: some
// background rates of one locus, the scale of their prior, or f1 (of the first two, half each,
// when f1 is fixed). With `level`, a quarter of the draws go to a fourth move instead, which
// scales every background rate and their scale together (and a free f1 inversely); the others
// share the rest as before.
class RateMoves : public Move {
 public:
  RateMoves(ChainState& state, const TemperatureLevel& level, bool levelMove = false)
      : Move(state, level), levelMove_(levelMove) {}
  Proposal propose() override;
  Proposal changeRhoBackgRate();
  Proposal changeRhoBackgScale();
  Proposal changef1();
  // Every background rate of every locus and the scale of their prior times one factor e^x, x
  // uniform within the width either way, and a free f1 divided by it: the level of the
  // crossing-over map moves while the rates keep their shape about their scale and the conversion
  // rates stay. The factor's reverse is its inverse, drawn with the same density, and the change
  // of variables adds the factor to the power of the values multiplied less those divided.
  Proposal changeRhoBackgLevel();
  void accept() override;
  void reject() override;

  // A step of f1 reflected at 0 and at the bound of its prior.
  static double reflectF1(double x, double bound) { return bound - std::fabs(std::fabs(x) - bound); }

 private:
  enum class Kind { kBackground, kScale, kF1, kLevel };
  static constexpr double kLevelShare = 0.25;
  bool levelMove_;
  // The proposal to settle.
  Kind kind_ = Kind::kBackground;
  std::vector<double> backg_;  // the background rates proposed for one locus
  std::vector<std::vector<double>> levelRows_;  // those proposed for every locus by the level move
  double scale_ = 0;           // the proposed scale
  double oldF1_ = 0;           // f1 before the proposed one (f1 and level moves)
};

// modifyTheta. With `logScale` (-autotune), half of the proposals multiply theta by e^x instead,
// x uniform within a tuned width either way. Each marker's likelihood is conditioned on a
// mutation on its tree, so the data hold theta only through the few markers that need two
// mutations, and its posterior keeps the spike at 0 of its gamma prior of shape 0.25: samples
// spread over many orders of magnitude, where a window of fixed width seldom reaches the small
// values and, once there, seldom leaves them.
class ThetaMove : public Move {
 public:
  ThetaMove(ChainState& state, const TemperatureLevel& level, bool logScale = false)
      : Move(state, level), logScale_(logScale) {}
  Proposal propose() override;
  // theta times e^x: the factor's inverse undoes it with the same density, and the change of
  // variables adds the factor (theta' / theta) to the acceptance value.
  Proposal changeThetaLog();
  void accept() override;
  void reject() override {}

 private:
  static constexpr double kLogShare = 0.5;
  // The acceptance value of theta_ against the current theta, the proposal's terms aside.
  double scoreTheta();
  bool logScale_;
  double theta_ = 0;
  std::vector<double> logLiks_;  // every locus's log-likelihood under theta_
};
