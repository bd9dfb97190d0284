// The chain's genealogy moves: the redraw of all waiting times from the prior (in place, undone
// by revertwait), the topology proposals (on a copy of the graph, which replaces it when
// accepted) and the redraw of one breakpoint or tract. With several loci each move acts on one
// locus drawn uniformly.
#include <cmath>
#include <cstring>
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
  Graph& g = *genealogy[locus];
  const LocusRates rates = ratesOf(locus);
  const RowsInUse rows(rates);
  const double u1 = gsl_rng_uniform_pos(rng);

  if (u1 < 0.2) {
    // New waiting times drawn from the prior: the acceptance is the likelihood ratio alone.
    const double lp = g.redrawWaitingTimes(rates, &priorProposal_[locus]);
    const char spareStep = spareInStep_[locus];
    spareMaterialOnlyInStep(locus);
    const double ll = likProposal_[locus].compute(g, theta, statDist);
    const double a = std::exp(beta * (ll - logLik[locus]));
    if (acceptMove(kSlotGenealogy, a)) {
      logPrior[locus] = lp;
      logLik[locus] = ll;
      adoptLikelihood(locus);
      adoptPriorTrace(locus);
    } else {
      // Every time is back to the bit: the spare graph is as far in step as it was.
      g.revertwait();
      spareInStep_[locus] = spareStep;
    }
    return;
  }

  const Topology kind = topologyKind(u1, g.ncross, g.nconv);
  Graph& copy = proposalGraph(locus);
  double h = 0;
  switch (kind) {
    case Topology::kMoveNode:
      h = copy.moveNode(timeStep, rates);
      break;
    case Topology::kAddCrossing:
      h = copy.addRecCoal(rates) * selectionFactor(kind, g.ncross);
      break;
    case Topology::kAddConversion:
      h = copy.addconvCoal(rates) * selectionFactor(kind, g.nconv);
      break;
    case Topology::kDeleteCrossing:
      h = copy.deleteRecCoal(rates) * selectionFactor(kind, g.ncross);
      break;
    case Topology::kDeleteConversion:
      h = copy.deleteconvCoal(rates) * selectionFactor(kind, g.nconv);
      break;
  }

  // The prior's walk over the events below the earliest change is the locus graph's.
  acceptCopy(kSlotGenealogy, locus, h, true, nullptr, h != 0 ? copy.firstChangedEvent() : 0);
  noteSpareHolding(locus, &copy);
}

void Chain::noteSpareHolding(int locus, const Graph* proposal) {
  const Graph& g = *genealogy[locus];
  Graph& spare = *spareGraphs_[locus];
  std::vector<Node*>& holding = spareHolding_[locus];
  holding.assign(g.nodes.size(), nullptr);
  if (&g == proposal) {
    // Accepted: the spare is the graph the proposal was copied from, whose ids are the origins.
    std::vector<Node*>& byId = spareById_;
    byId.assign(spare.nodes.size(), nullptr);
    for (Node* n : spare.nodes) {
      TESSAL_ASSERT(n->id >= 0 && static_cast<std::size_t>(n->id) < byId.size() && byId[n->id] == nullptr);
      byId[n->id] = n;
    }
    for (const Node* x : g.nodes) {
      if (!x->materialWritten && x->origin >= 0 && static_cast<std::size_t>(x->origin) < byId.size()) {
        holding[x->id] = byId[x->origin];
      }
    }
  } else {
    // Rejected: the spare is the proposal, copied from the locus graph as it still is.
    for (Node* x : spare.nodes) {
      if (!x->materialWritten && x->origin >= 0 && static_cast<std::size_t>(x->origin) < holding.size()) {
        holding[x->origin] = x;
      }
    }
  }
  spareInStep_[locus] = kSpareHolding;
}

void Chain::modifyTree() {
  const int locus = drawLocus();
  if (genealogy[locus]->nrec == 0) return;
  const LocusRates rates = ratesOf(locus);
  const RowsInUse rows(rates);
  Graph& copy = proposalGraph(locus);
  const double h = copy.changeBkpointFollow(rates, &changedNodes_);
  // The move marks the node it redraws and every node it updates, the only ones it can change;
  // it moves no node, so the prior's walk over the events below the first of them is the locus
  // graph's.
  std::vector<int>& differs = spareMaterialDiffers_[locus];
  differs.clear();
  std::size_t firstMarked = 0;
  for (std::size_t k = 0; k < copy.nodes.size(); ++k) {
    const Node* n = copy.nodes[k];
    if (n->mark != 1) continue;
    if (differs.empty()) firstMarked = k;
    differs.push_back(n->id);
  }
  acceptCopy(kSlotTree, locus, h, false, &changedNodes_, firstMarked);
  spareInStep_[locus] = kSpareInStep;
}

Graph& Chain::proposalGraph(int locus) {
  Graph& copy = *spareGraphs_[locus];
  switch (spareInStep_[locus]) {
    case kSpareOutOfStep:
      Graph::copyGraph(copy, *genealogy[locus]);
      break;
    case kSpareHolding:
      Graph::copyGraphReusing(copy, *genealogy[locus], spareHolding_[locus]);
      break;
    default:
      Graph::copyGraphExceptMaterial(copy, *genealogy[locus], spareMaterialDiffers_[locus],
                                     spareInStep_[locus] == kSpareInStep);
      break;
  }
#ifdef TESSAL_DEBUG_CHAIN
  if (spareInStep_[locus] != kSpareOutOfStep) {
    const std::string differences = copy.differencesFrom(*genealogy[locus]);
    TESSAL_ASSERT_TEXT(differences.empty(), "a spare graph copied in step is the locus graph");
  }
#endif
  spareInStep_[locus] = kSpareOutOfStep;
  return copy;
}

void Chain::acceptCopy(int slot, int locus, double h, bool zeroPriorRejects,
                       const std::vector<const Node*>* changedNodes, std::size_t priorFrom) {
  const Graph& copy = *spareGraphs_[locus];
  double a = 0, lp = 0, ll = 0;
  if (h != 0) {
    // The locus graph's trace serves only if it is that of the walk that gave its prior.
    const PriorTrace& before = priorTrace_[locus];
    if (priorFrom > 0 && !before.states.empty() && before.total == logPrior[locus]) {
      lp = copy.getlogpriorFrom(ratesOf(locus), before, priorFrom, &warnings, &priorProposal_[locus]);
#ifdef TESSAL_DEBUG_CHAIN
      const double fromStart = copy.getlogprior(ratesOf(locus));
      TESSAL_ASSERT_TEXT(std::memcmp(&lp, &fromStart, sizeof lp) == 0,
                         "a proposal's prior walked from its first change equals its walk from the start");
#endif
    } else {
      lp = copy.getlogprior(ratesOf(locus), &warnings, &priorProposal_[locus]);
    }
    if (std::isfinite(lp) && !(zeroPriorRejects && lp == 0)) {
      ll = likProposal_[locus].update(copy, theta, statDist, *genealogy[locus], likCache_[locus], changedNodes);
#ifdef TESSAL_DEBUG_CHAIN
      // The state checks after a move only see the likelihood of a proposal that was accepted.
      TESSAL_ASSERT_TEXT(ll == copy.logllhGraph(theta, statDist),
                         "a proposal's updated likelihood equals its computation from scratch");
#endif
      a = std::exp((lp - logPrior[locus]) + beta * (ll - logLik[locus])) * h;
    }
  }
  if (acceptMove(slot, a)) {
    logPrior[locus] = lp;
    logLik[locus] = ll;
    std::swap(genealogy[locus], spareGraphs_[locus]);
    // Only a proposal that was scored (h != 0) can be accepted: its walk left the trace.
    adoptLikelihood(locus);
    adoptPriorTrace(locus);
  }
}
