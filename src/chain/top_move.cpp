/*
 * Redraws the top of one drawn locus's graph in its proposal graph and scores the result.
 * propose() leaves the locus, log prior and log-likelihood in members that accept() hands to the
 * state, so each proposal must be settled before the next overwrites them.
 */
#include "chain/top_move.h"

#include <cmath>

#include "graph/check.h"
#include "graph/rate_totals.h"

Proposal TopMove::propose() {
  locus_ = state_.drawLocus();
  ProposalGraph& pg = state_.locus(locus_);
  const int lineages = gsl_rng_uniform_pos(state_.rng()) < kAboveTwoShare ? 2 : 3;
  const std::size_t at = pg.graph().firstFallTo(lineages);
  // Events up to and including `at` stay: 1200 nodes with at = 199 leave exactly 1000 above, which
  // still passes.
  if (at == 0 || pg.graph().nodes.size() - (at + 1) > kMaxTopEvents) return {};
  const LocusRates rates = state_.ratesOf(locus_);
  const RowsInUse rows(rates);
  const double before = pg.graph().topCorrection(at, rates);
  Graph& copy = pg.proposal();
  const double logDraw = copy.redrawTop(at, rates, kMaxTopEvents);
  lp_ = 0, ll_ = 0;
  if (!std::isfinite(logDraw)) return {kSlotTop, Proposal::kImpossible};
  const double after = copy.topCorrection(at, rates);
  lp_ = pg.proposalPrior(rates, at + 1, state_.logPrior(locus_), &state_.warnings());
  if (!std::isfinite(lp_)) return {kSlotTop, Proposal::kImpossible};
#ifdef TESSAL_DEBUG_CHAIN
  {
    // The draw is the prior's but for the corrections: the prior of the new events over the
    // draw's density is their sum, up to the rounding of sums taken in other orders.
    const double lower = pg.priorBefore(at + 1);
    const double excess = (lp_ - lower) - logDraw - after;
    TESSAL_ASSERT_TEXT(std::fabs(excess) <= 1e-9 * (1 + std::fabs(lp_) + std::fabs(logDraw)),
                       "the top's draw has the prior's density but for its corrections");
  }
#endif
  ll_ = pg.proposalLikelihood(state_.theta(), state_.data().statDist.data(), nullptr, at + 1);
  // The new top's prior cancels against its draw's density, so lp_ is absent. With beta 0.5, a
  // likelihood gain of 4 and corrections going from 1 to 0.5, this gives 1.5.
  return {kSlotTop, level_.beta * (ll_ - state_.logLik(locus_)) + (after - before)};
}

void TopMove::accept() {
  state_.adoptProposal(locus_, lp_, ll_);
  state_.locus(locus_).noteTopologyProposal(true);
}

// Nothing is put back, since the redraw went to the proposal graph.
void TopMove::reject() { state_.locus(locus_).noteTopologyProposal(false); }
