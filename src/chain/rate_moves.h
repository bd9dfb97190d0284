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
// when f1 is fixed).
class RateMoves : public Move {
 public:
  using Move::Move;
  Proposal propose() override;
  Proposal changeRhoBackgRate();
  Proposal changeRhoBackgScale();
  Proposal changef1();
  void accept() override;
  void reject() override;

  // A step of f1 reflected at 0 and at the bound of its prior.
  static double reflectF1(double x, double bound) { return bound - std::fabs(std::fabs(x) - bound); }

 private:
  enum class Kind { kBackground, kScale, kF1 };
  // The proposal to settle.
  Kind kind_ = Kind::kBackground;
  std::vector<double> backg_;  // the background rates proposed for one locus
  double scale_ = 0;           // the proposed scale
  double oldF1_ = 0;           // f1 before the proposed one
};

// modifyTheta.
class ThetaMove : public Move {
 public:
  using Move::Move;
  Proposal propose() override;
  void accept() override;
  void reject() override {}

 private:
  double theta_ = 0;
  std::vector<double> logLiks_;  // every locus's log-likelihood under theta_
};
