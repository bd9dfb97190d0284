// The chain's genealogy moves: the redraw of all waiting times from the prior (in place, undone
// by revertwait), the topology proposals (on a copy of the graph, which replaces it when
// accepted) and the redraw of one breakpoint or tract. With several loci each move acts on one
// locus drawn uniformly.
#include <cmath>
#include <memory>
#include <string>

#include "chain/chain.h"
#include "graph/check.h"

namespace {

// Selection probabilities of adding and deleting events of one kind with n events present.
void eventChoice(int n, double& add, double& del) {
  if (n == 0) {
    add = 0.32, del = 0;
  } else if (n >= Chain::kMaxEvents) {
    add = 0, del = 0.32;
  } else {
    add = 0.16, del = 0.16;
  }
}

}  // namespace

Chain::Topology Chain::topologyKind(double u1, int ncross, int nconv) {
  double addCross, delCross, addConv, delConv;
  eventChoice(ncross, addCross, delCross);
  eventChoice(nconv, addConv, delConv);
  double t = 0.68 - (addConv + delConv);
  if (u1 < t) return Topology::kMoveNode;
  if (u1 < (t += addCross)) return Topology::kAddCrossing;
  if (u1 < (t += addConv)) return Topology::kAddConversion;
  if (u1 < (t += delCross)) return Topology::kDeleteCrossing;
  return Topology::kDeleteConversion;
}

double Chain::selectionFactor(Topology kind, int n) {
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

void Chain::modifyGenealogy() {
  const int locus = drawLocus();
  ProposalGraph& pg = loci_[locus];
  const Graph& g = pg.graph();
  const LocusRates rates = ratesOf(locus);
  const RowsInUse rows(rates);
  const double u1 = gsl_rng_uniform_pos(rng);

  if (u1 < 0.2) {
    // New waiting times drawn from the prior: the acceptance is the likelihood ratio alone.
    const double lp = pg.redrawWaitingTimes(rates);
    const double ll = pg.likelihoodUnder(theta, statDist);
    const double a = std::exp(beta * (ll - logLik[locus]));
    if (acceptMove(kSlotGenealogy, a)) {
      logPrior[locus] = lp;
      logLik[locus] = ll;
      pg.adoptLikelihood();
      pg.keepWaitingTimes();
    } else {
      pg.revertwait();
    }
    return;
  }

  const Topology kind = topologyKind(u1, g.ncross, g.nconv);
  const int ncross = g.ncross, nconv = g.nconv;
  Graph& copy = pg.proposal();
  double h = 0;
  switch (kind) {
    case Topology::kMoveNode:
      h = copy.moveNode(timeStep, rates);
      break;
    case Topology::kAddCrossing:
      h = copy.addRecCoal(rates) * selectionFactor(kind, ncross);
      break;
    case Topology::kAddConversion:
      h = copy.addconvCoal(rates) * selectionFactor(kind, nconv);
      break;
    case Topology::kDeleteCrossing:
      h = copy.deleteRecCoal(rates) * selectionFactor(kind, ncross);
      break;
    case Topology::kDeleteConversion:
      h = copy.deleteconvCoal(rates) * selectionFactor(kind, nconv);
      break;
  }

  // The prior's walk over the events below the earliest change is the locus graph's.
  const std::size_t priorFrom = h != 0 ? copy.firstChangedEvent() : 0;
  const bool accepted = acceptCopy(kSlotGenealogy, locus, h, true, nullptr, priorFrom);
  pg.noteTopologyProposal(accepted);
}

void Chain::modifyTree() {
  const int locus = drawLocus();
  ProposalGraph& pg = loci_[locus];
  if (pg.graph().nrec == 0) return;
  const LocusRates rates = ratesOf(locus);
  const RowsInUse rows(rates);
  Graph& copy = pg.proposal();
  const double h = copy.changeBkpointFollow(rates, &changedNodes_);
  // The move marks the node it redraws and every node it updates, the only ones it can change;
  // it moves no node, so the prior's walk over the events below the first of them is the locus
  // graph's.
  const std::size_t firstMarked = pg.noteBreakpointProposal();
  acceptCopy(kSlotTree, locus, h, false, &changedNodes_, firstMarked);
  pg.settleBreakpointProposal();
}

bool Chain::acceptCopy(int slot, int locus, double h, bool zeroPriorRejects,
                       const std::vector<const Node*>* changedNodes, std::size_t priorFrom) {
  ProposalGraph& pg = loci_[locus];
  double a = 0, lp = 0, ll = 0;
  if (h != 0) {
    lp = pg.proposalPrior(ratesOf(locus), priorFrom, logPrior[locus], &warnings);
    if (std::isfinite(lp) && !(zeroPriorRejects && lp == 0)) {
      ll = pg.proposalLikelihood(theta, statDist, changedNodes);
      a = std::exp((lp - logPrior[locus]) + beta * (ll - logLik[locus])) * h;
    }
  }
  const bool accepted = acceptMove(slot, a);
  if (accepted) {
    logPrior[locus] = lp;
    logLik[locus] = ll;
    // Only a proposal that was scored (h != 0) can be accepted: its walk left the trace.
    pg.adoptProposal();
  }
  return accepted;
}
