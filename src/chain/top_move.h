// The redraw of the top of a locus graph from the prior: every event above the first at which its
// lineages fall to two (or three) drawn anew given the lineages alive then (Graph::redrawTop).
// The pair proposals add and remove recombinations one at a time, and the graphs' top holds a
// large and widely spread share of them, so their number mixes slowly; this move redraws that
// share at once. Its proposal is the prior, so its acceptance is the tempered likelihood ratio and
// the correction for the conversion tracts, whose draw is not the prior's.
#pragma once

#include "chain/chain_state.h"
#include "chain/level.h"
#include "chain/move.h"

class TopMove : public Move {
 public:
  TopMove(ChainState& state, const TemperatureLevel& level) : Move(state, level) {}
  // Gives up on a locus with no more tips than the lineages it redraws above, and on a top of
  // more than kMaxTopEvents events.
  Proposal propose() override;
  void accept() override;
  void reject() override;

  // The chance that a proposal redraws above the fall to two lineages, else to three.
  static constexpr double kAboveTwoShare = 0.5;
  // The most events a top may hold for the move to act: a draw that grows beyond it is refused,
  // and a present top beyond it left alone, so that the move stays reversible. At the rates a
  // free f1 can take, the prior's tops are at times far larger than any graph worth their cost.
  static constexpr std::size_t kMaxTopEvents = 1000;

 private:
  int locus_ = 0;
  double lp_ = 0, ll_ = 0;
};
