#include "chain/genealogy_moves.h"

#include <cmath>

#include "graph/check.h"

namespace {

// Selection probabilities of adding and deleting events of one kind with n events present.
void eventChoice(int n, double& add, double& del) {
  if (n == 0) {
    add = 0.32, del = 0;
  } else if (n >= GenealogyMove::kMaxEvents) {
    add = 0, del = 0.32;
  } else {
    add = 0.16, del = 0.16;
  }
}

// The log acceptance value of the proposal graph of the locus after a proposal that returned the
// factor h (0: impossible), with its log prior and log-likelihood in lp and ll. A copy with no
// prior density is refused without its likelihood, and so is one whose log prior is exactly 0 when
// `zeroPriorRejects`. `changedNodes`, when given, are the only nodes the proposal changed, in their
// material alone (see LikelihoodCache::update). `priorFrom`, when not 0, is the position of the
// first event the proposal changed, the events before it being those of the locus graph (see
// Graph::getlogpriorFrom): the prior's walk starts there, and so do the likelihood's sums of the
// markers it recomputes.
double scoreProposal(ChainState& state, int locus, double beta, double h, bool zeroPriorRejects,
                     const std::vector<const Node*>* changedNodes, std::size_t priorFrom, double& lp,
                     double& ll) {
  lp = 0, ll = 0;
  if (h == 0) return Proposal::kImpossible;
  ProposalGraph& pg = state.locus(locus);
  lp = pg.proposalPrior(state.ratesOf(locus), priorFrom, state.logPrior(locus), &state.warnings());
  if (!std::isfinite(lp) || (zeroPriorRejects && lp == 0)) return Proposal::kImpossible;
  ll = pg.proposalLikelihood(state.theta(), state.data().statDist.data(), changedNodes, priorFrom);
  return (lp - state.logPrior(locus)) + beta * (ll - state.logLik(locus)) + std::log(h);
}

// The rates of a locus as the proposals take them: with shaped draws, new breakpoints fall in the
// gaps by their rates.
LocusRates ratesFor(const ChainState& state, int locus, ProposalDraws draws) {
  LocusRates rates = state.ratesOf(locus);
  rates.breakpointsByRate = draws == ProposalDraws::kShaped;
  return rates;
}

}  // namespace

GenealogyMove::Topology GenealogyMove::topologyKind(double u1, int ncross, int nconv, bool conversion) {
  double addCross, delCross, addConv = 0, delConv = 0;
  eventChoice(ncross, addCross, delCross);
  if (conversion) eventChoice(nconv, addConv, delConv);
  double t = 0.68 - (addConv + delConv);
  if (u1 < t) return Topology::kMoveNode;
  if (u1 < (t += addCross)) return Topology::kAddCrossing;
  if (u1 < (t += addConv)) return Topology::kAddConversion;
  // Without conversion the crossing-over deletions also take what rounding leaves at the top.
  if (!conversion || u1 < (t += delCross)) return Topology::kDeleteCrossing;
  return Topology::kDeleteConversion;
}

double GenealogyMove::selectionFactor(Topology kind, int n) {
  switch (kind) {
    case Topology::kAddCrossing:
    case Topology::kAddConversion:
      return n == 0 ? 0.5 : n == kMaxEvents - 1 ? 2 : 1;
    case Topology::kDeleteCrossing:
    case Topology::kDeleteConversion:
      return n == kMaxEvents ? 0.5 : n == 1 ? 2 : 1;
    default:
      return 1;
  }
}

Proposal GenealogyMove::propose() {
  locus_ = state_.drawLocus();
  ProposalGraph& pg = state_.locus(locus_);
  const Graph& g = pg.graph();
  const LocusRates rates = ratesFor(state_, locus_, draws_);
  const RowsInUse rows(rates);
  const double u1 = gsl_rng_uniform_pos(state_.rng());

  waiting_ = u1 < 0.2;
  if (waiting_) {
    // New waiting times drawn from the prior: the acceptance is the likelihood ratio alone.
    lp_ = pg.redrawWaitingTimes(rates);
    ll_ = pg.likelihoodUnder(state_.theta(), state_.data().statDist.data());
    return {kSlotGenealogy, level_.beta * (ll_ - state_.logLik(locus_))};
  }

  const Topology kind = topologyKind(u1, g.ncross, g.nconv, state_.priors().conversion());
  const int ncross = g.ncross, nconv = g.nconv;
  Graph& copy = pg.proposal();
  double h = 0;
  switch (kind) {
    case Topology::kMoveNode:
      h = copy.moveNode(timeStep_, rates, draws_);
      break;
    case Topology::kAddCrossing:
      h = copy.addRecCoal(rates, draws_) * selectionFactor(kind, ncross);
      break;
    case Topology::kAddConversion:
      h = copy.addconvCoal(rates, draws_) * selectionFactor(kind, nconv);
      break;
    case Topology::kDeleteCrossing:
      h = copy.deleteRecCoal(rates, draws_) * selectionFactor(kind, ncross);
      break;
    case Topology::kDeleteConversion:
      h = copy.deleteconvCoal(rates, draws_) * selectionFactor(kind, nconv);
      break;
  }
  // The prior's walk over the events below the earliest change is the locus graph's.
  const std::size_t priorFrom = h != 0 ? copy.firstChangedEvent() : 0;
  return {kSlotGenealogy, scoreProposal(state_, locus_, level_.beta, h, true, nullptr, priorFrom, lp_, ll_)};
}

void GenealogyMove::accept() {
  if (waiting_) {
    state_.keepWaitingTimes(locus_, lp_, ll_);
    return;
  }
  state_.adoptProposal(locus_, lp_, ll_);
  state_.locus(locus_).noteTopologyProposal(true);
}

void GenealogyMove::reject() {
  if (waiting_) {
    state_.locus(locus_).revertwait();
    return;
  }
  state_.locus(locus_).noteTopologyProposal(false);
}

Proposal BreakpointMove::propose() {
  locus_ = state_.drawLocus();
  ProposalGraph& pg = state_.locus(locus_);
  if (pg.graph().nrec == 0) return {};
  const LocusRates rates = ratesFor(state_, locus_, draws_);
  const RowsInUse rows(rates);
  Graph& copy = pg.proposal();
  const double h = copy.changeBkpointFollow(rates, &changedNodes_);
  // The move marks the node it redraws and every node it updates, the only ones it can change;
  // it moves no node, so the prior's walk over the events below the first of them is the locus
  // graph's.
  const std::size_t firstMarked = pg.noteBreakpointProposal();
  return {kSlotTree,
          scoreProposal(state_, locus_, level_.beta, h, false, &changedNodes_, firstMarked, lp_, ll_)};
}

void BreakpointMove::accept() {
  state_.adoptProposal(locus_, lp_, ll_);
  state_.locus(locus_).settleBreakpointProposal();
}

void BreakpointMove::reject() { state_.locus(locus_).settleBreakpointProposal(); }
