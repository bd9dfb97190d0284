/*
 * Runs one locus's chain moves on a pair of graphs: a proposal is built in the spare, scored with
 * the help of the prior walk and likelihood terms kept for the locus graph, and adopted by
 * swapping pointers. proposal() starts such a move and drops the record of what the two graphs
 * share; the note and settle calls that follow set it again for the next copy. Scores of a
 * proposal or an in-place change go into the proposed trace and likelihood, so a refusal leaves
 * the current ones as they were. A separate change counter tells rateTerms when its weights are
 * stale.
 */
#include "graph/proposal_graph.h"

#include <cstring>

#include "graph/check.h"

ProposalGraph::ProposalGraph(int numTips, int nsites, gsl_rng* rng, gsl_rng* urng)
    : graph_(std::make_unique<Graph>(numTips, nsites, rng, urng)),
      spare_(std::make_unique<Graph>(numTips, nsites, rng, urng)) {}

ProposalGraph::~ProposalGraph() = default;

void ProposalGraph::simulate(const double* scaledPos, const std::vector<std::vector<int>>& seqs,
                             const LocusRates& rates, StartingGraph start) {
  if (start == StartingGraph::kFromData) {
    graph_->buildFromData(scaledPos, seqs, rates);
  } else {
    graph_->simuBNTree(scaledPos, seqs, rates);
  }
  // Built after the genealogy, because the cache holds on to the pointer to this graph's marker
  // table.
  totals_ = std::make_unique<RateTotalsCache>(graph_->markers, rates.meanTract);
  step_ = kOutOfStep;
  ++changes_;
}

void ProposalGraph::replace(const Graph& g) {
  // Put back after the copy, so that the graph goes on drawing from its own generators whatever
  // `g` was using.
  gsl_rng* rng = graph_->rng;
  gsl_rng* urng = graph_->urng;
  Graph::copyGraph(*graph_, g);
  graph_->rng = rng;
  graph_->urng = urng;
  step_ = kOutOfStep;
  // With no states kept, proposalPrior walks from the first event until a new trace is in place.
  trace_ = PriorTrace();
  ++changes_;
}

void ProposalGraph::readState(StateReader& r) {
  step_ = kOutOfStep;
  trace_ = PriorTrace();
  graph_->readState(r);
  ++changes_;
}

double ProposalGraph::scorePrior(const LocusRates& rates, std::vector<std::string>* warnings) {
  return graph_->getlogprior(rates, warnings, &trace_);
}

double ProposalGraph::scoreLikelihood(double theta, const double* statDist) {
  return likelihood_.compute(*graph_, theta, statDist);
}

Graph& ProposalGraph::proposal() {
  Graph& copy = *spare_;
  switch (step_) {
    case kOutOfStep:
      Graph::copyGraph(copy, *graph_);
      break;
    case kHolding:
      Graph::copyGraphReusing(copy, *graph_, holding_);
      break;
    default:
      Graph::copyGraphExceptMaterial(copy, *graph_, materialDiffers_, step_ == kInStep);
      break;
  }
#ifdef TESSAL_DEBUG_CHAIN
  if (step_ != kOutOfStep) {
    const std::string differences = copy.differencesFrom(*graph_);
    TESSAL_ASSERT_TEXT(differences.empty(), "a spare graph copied in step is the locus graph");
  }
#endif
  // The caller is about to change the copy, so nothing counts as shared until a note or settle
  // call says so; without one, the next proposal is a full copy.
  step_ = kOutOfStep;
  return copy;
}

double ProposalGraph::proposalPrior(const LocusRates& rates, std::size_t from, double currentLogPrior,
                                    std::vector<std::string>* warnings) {
  const Graph& copy = *spare_;
  // The locus graph's walk serves only if it is the one that gave its prior.
  if (from > 0 && !trace_.states.empty() && trace_.total == currentLogPrior) {
    const double lp = copy.getlogpriorFrom(rates, trace_, from, warnings, &proposedTrace_);
#ifdef TESSAL_DEBUG_CHAIN
    const double fromStart = copy.getlogprior(rates);
    TESSAL_ASSERT_TEXT(std::memcmp(&lp, &fromStart, sizeof lp) == 0,
                       "a proposal's prior walked from its first change equals its walk from the start");
#endif
    return lp;
  }
  // Either path leaves the proposal's states in proposedTrace_, ready for adoptProposal.
  return copy.getlogprior(rates, warnings, &proposedTrace_);
}

double ProposalGraph::priorBefore(std::size_t k) const {
  TESSAL_ASSERT(k < trace_.states.size());
  return trace_.states[k].result;
}

double ProposalGraph::proposalLikelihood(double theta, const double* statDist,
                                         const std::vector<const Node*>* changedNodes, std::size_t from) {
  // The locus graph and its terms are the baseline here, so this has to run before adoptProposal
  // swaps them away.
  const double ll =
      proposedLikelihood_.update(*spare_, theta, statDist, *graph_, likelihood_, changedNodes, from);
#ifdef TESSAL_DEBUG_CHAIN
  // The state checks after a move only see the likelihood of a proposal that was accepted.
  TESSAL_ASSERT_TEXT(ll == spare_->logllhGraph(theta, statDist),
                     "a proposal's updated likelihood equals its computation from scratch");
  TESSAL_ASSERT_TEXT(proposedLikelihood_.differencesFromScratch(*spare_, statDist).empty(),
                     "a proposal's likelihood sums and checkpoints equal those computed from scratch");
#endif
  return ll;
}

// Comes after both scores of the proposal, since it swaps in whatever the proposed trace and
// likelihood hold. The former locus graph becomes the spare, which noteTopologyProposal(true)
// relies on.
void ProposalGraph::adoptProposal() {
  std::swap(graph_, spare_);
  ++changes_;
  adoptLikelihood();
  adoptPriorTrace();
}

// Pairs nodes by origin. If adopted node 7 has origin 5 and unwritten material, holding_[7] is the
// spare's node 5; if the proposal was refused, its own node of origin 5 goes into holding_[5].
// Entries left null have no node to reuse.
void ProposalGraph::noteTopologyProposal(bool adopted) {
  const Graph& g = *graph_;
  Graph& spare = *spare_;
  holding_.assign(g.nodes.size(), nullptr);
  if (adopted) {
    // The spare is the graph the proposal was copied from, whose ids are the origins.
    byId_.assign(spare.nodes.size(), nullptr);
    for (Node* n : spare.nodes) {
      TESSAL_ASSERT(n->id >= 0 && static_cast<std::size_t>(n->id) < byId_.size() && byId_[n->id] == nullptr);
      byId_[n->id] = n;
    }
    for (const Node* x : g.nodes) {
      if (!x->materialWritten && x->origin >= 0 && static_cast<std::size_t>(x->origin) < byId_.size()) {
        holding_[x->id] = byId_[x->origin];
      }
    }
  } else {
    // The spare is the proposal, copied from the locus graph as it still is.
    for (Node* x : spare.nodes) {
      if (!x->materialWritten && x->origin >= 0 && static_cast<std::size_t>(x->origin) < holding_.size()) {
        holding_[x->origin] = x;
      }
    }
  }
  step_ = kHolding;
}

// Lists ids but returns a position: marks at positions 4 and 9 give 4. A result of 0 means the
// first node or no mark, and as `from` it makes proposalPrior walk from the start.
std::size_t ProposalGraph::noteBreakpointProposal() {
  materialDiffers_.clear();
  std::size_t firstMarked = 0;
  const std::vector<Node*>& nodes = spare_->nodes;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k]->mark != 1) continue;
    if (materialDiffers_.empty()) firstMarked = k;
    materialDiffers_.push_back(nodes[k]->id);
  }
  return firstMarked;
}

void ProposalGraph::settleBreakpointProposal() { step_ = kInStep; }

double ProposalGraph::redrawWaitingTimes(const LocusRates& rates) {
  const double lp = graph_->redrawWaitingTimes(rates, &proposedTrace_);
  ++changes_;
  // With changes_ at 10 before the redraw, this keeps 10 and the count is now 11. An immediate
  // revertwait makes it 12, and terms computed at 10 are restamped 12; terms computed at 11, or
  // another change in between, fail the test there.
  termsBeforeRedraw_ = changes_ - 1;
  changeInPlace();
  return lp;
}

void ProposalGraph::revertwait() {
  // Every time is back to the bit: the spare is as far in step as it was.
  graph_->revertwait();
  ++changes_;
  // The rate terms of the graph before the redraw, not computed again since, are this graph's.
  if (rateTerms_.computedAt == termsBeforeRedraw_ && termsBeforeRedraw_ + 2 == changes_) {
    rateTerms_.computedAt = changes_;
  }
  step_ = stepBeforeChange_;
}

// changes_ stays as it is: the rate terms are built from material, times and events, not from the
// nodes' totals.
void ProposalGraph::setnewprob(const LocusRates& rates) {
  graph_->setnewprob(rates);
  changeInPlace();
}

void ProposalGraph::revertprob() {
  // Every total is back to the bit: the spare is as far in step as it was.
  graph_->revertprob();
  step_ = stepBeforeChange_;
}

double ProposalGraph::priorUnder(const LocusRates& rates, std::vector<std::string>* warnings) {
  return graph_->getlogprior(rates, warnings, &proposedTrace_);
}

std::vector<Node*> ProposalGraph::editTips(std::initializer_list<int> ids) {
  step_ = kOutOfStep;
  ++changes_;
  editedTips_.clear();
  std::vector<Node*> tips;
  for (int id : ids) {
    Node* tip = graph_->findNode(id);
    // The alleles are copied before the caller can touch them, so an id given twice is merely
    // saved twice with the same values.
    editedTips_.push_back({tip, tip->leftAncLocs});
    tips.push_back(tip);
  }
  return tips;
}

void ProposalGraph::settleTips(bool kept) {
  // Counted even on a refusal, so the next rateTerms call computes afresh.
  ++changes_;
  if (!kept) {
    for (auto& [tip, alleles] : editedTips_) tip->leftAncLocs = alleles;
    graph_->updatemavec();
  }
  editedTips_.clear();
}

const RatePriorTerms& ProposalGraph::rateTerms(bool conversion) {
  // `conversion` is not part of this test, so a different value alone would not trigger a new
  // computation.
  if (rateTerms_.computedAt != changes_) {
    rateTerms_.compute(*graph_, *totals_, conversion);
    rateTerms_.computedAt = changes_;
  }
  return rateTerms_;
}

double ProposalGraph::likelihoodUnder(double theta, const double* statDist) {
  return proposedLikelihood_.compute(*graph_, theta, statDist);
}

double ProposalGraph::likelihoodAfterAlleles(double theta, const double* statDist,
                                             const std::vector<std::uint64_t>& changed) {
  // Starts from the kept terms and leaves them intact, so a refused allele change needs no
  // likelihood restore.
  return proposedLikelihood_.updateAlleles(*graph_, theta, statDist, changed, likelihood_);
}
