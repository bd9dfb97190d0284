// A Metropolis-Hastings move of a chain, and the one place where proposals are accepted.
//
// A move proposes a change of its chain's state: it makes the change (or builds it beside the
// state), keeps what it needs to undo it, and returns a Proposal that says where it is counted and
// the log of its acceptance value without the uniform: the prior, the tempered likelihood and the
// proposal terms. The chain then decides at the accept site (metropolisAccepts) and tells the move
// to accept or reject, which keeps the change or undoes it exactly.
#pragma once

#include <cmath>
#include <limits>

#include <gsl/gsl_rng.h>

#include "chain/chain_state.h"
#include "chain/level.h"

struct Proposal {
  // The counter slot (MoveSlot); kGaveUp when the move found nothing to propose and changed
  // nothing: then nothing is counted and no uniform is drawn.
  static constexpr int kGaveUp = -1;
  int slot = kGaveUp;
  // The log acceptance value; kImpossible for an impossible proposal, which is counted and
  // refused (its uniform is drawn all the same).
  static constexpr double kImpossible = -std::numeric_limits<double>::infinity();
  double logRatio = kImpossible;
  // The width whose tuning the try counts in (TunedMove), or -1.
  int tuned = -1;
};

// A move acts on the state of its chain and reads its chain's temperature level (beta, widths).
class Move {
 public:
  Move(ChainState& state, const TemperatureLevel& level) : state_(state), level_(level) {}
  virtual ~Move() = default;
  virtual Proposal propose() = 0;
  virtual void accept() = 0;
  virtual void reject() = 0;

 protected:
  ChainState& state_;              // NOT OWNED
  const TemperatureLevel& level_;  // NOT OWNED
};

// The accept site: counts the try in `tally`, draws u uniform on (0, 1) from `rng` and accepts
// when exp(logRatio) > u, counting the acceptance.
inline bool metropolisAccepts(MoveTally& tally, double logRatio, gsl_rng* rng) {
  ++tally.tried;
  const bool accepted = std::exp(logRatio) > gsl_rng_uniform_pos(rng);
  if (accepted) ++tally.accepted;
  return accepted;
}
