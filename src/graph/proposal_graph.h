// The graph of one locus as a chain keeps it: the locus graph with the caches kept beside it (the
// locus's rate-total coefficients, the likelihood terms of every marker, the states of the prior's
// walk over its events and the prior's per-gap weights that score new rates) and a spare graph in
// which the proposals that reshape the graph are built.
//
// Building a proposal starts with a copy of the locus graph into the spare, and most of the spare
// usually still is that copy: the class keeps the record of how far the two are in step, so that
// the next copy takes only the nodes that differ. Every change of the locus graph goes through it
// and keeps that record true: a proposal adopted or refused, and the changes made in place (new
// rate totals, redrawn waiting times, changed tip alleles), each with its exact restore, which puts
// back the graph's saved values and the record of the spare together.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/graph.h"
#include "graph/likelihood_cache.h"
#include "graph/rate_terms.h"
#include "graph/rate_totals.h"
#include "graph/rates.h"

class ProposalGraph {
 public:
  // An empty locus of `numTips` tips and `nsites` markers; the generators are borrowed and passed
  // to both graphs.
  ProposalGraph(int numTips, int nsites, gsl_rng* rng, gsl_rng* urng);
  ProposalGraph(ProposalGraph&&) = default;
  ProposalGraph& operator=(ProposalGraph&&) = default;
  ProposalGraph(const ProposalGraph&) = delete;
  ProposalGraph& operator=(const ProposalGraph&) = delete;
  ~ProposalGraph();

  const Graph& graph() const { return *graph_; }
  // The locus's rate-total coefficients, for the LocusRates of its rows (null until simulate).
  RateTotalsCache* totals() const { return totals_.get(); }

  // The starting genealogy (Graph::simuBNTree or Graph::buildFromData), and the coefficient cache
  // for its markers.
  void simulate(const double* scaledPos, const std::vector<std::vector<int>>& seqs, const LocusRates& rates,
                StartingGraph start = StartingGraph::kCoalescentTree);
  // The locus graph becomes a copy of `g` (a graph set by hand), or the graph of an image; the
  // caller scores it again.
  void replace(const Graph& g);
  void readState(StateReader& r);

  // The locus graph scored from scratch: its log prior, keeping the walk's states for the
  // proposals after it, and its log-likelihood, keeping every marker's terms.
  double scorePrior(const LocusRates& rates, std::vector<std::string>* warnings);
  double scoreLikelihood(double theta, const double* statDist);
  // The likelihood terms kept for the locus graph.
  const LikelihoodCache& likelihoodTerms() const { return likelihood_; }

  // A proposal that adds, removes, relinks or moves nodes, or redraws a breakpoint: the spare
  // brought in step with the locus graph, for the proposal to change.
  Graph& proposal();
  // The proposal's log prior. `from`, when not 0, is the position of the first event the proposal
  // changed, those before it being the locus graph's: the walk starts there from the locus graph's
  // walk, if that walk gave `currentLogPrior`. The walk's states are kept with the proposal.
  double proposalPrior(const LocusRates& rates, std::size_t from, double currentLogPrior,
                       std::vector<std::string>* warnings);
  // The log density the locus graph's prior walk had reached entering the event at position k
  // (the walk's states must be kept, and k within them).
  double priorBefore(std::size_t k) const;
  // The proposal's log-likelihood, from the locus graph's terms for every marker the proposal left
  // alone. `changedNodes`, when given, are the only nodes it changed, in their material alone.
  // `from`, when not 0, is the position of the first event it changed, as for proposalPrior: the
  // markers it recomputes start from the locus graph's sums below it.
  double proposalLikelihood(double theta, const double* statDist,
                            const std::vector<const Node*>* changedNodes, std::size_t from = 0);
  // The proposal, scored, becomes the locus graph with its prior walk and likelihood terms.
  void adoptProposal();
  // After a topology proposal, adopted or not: the nodes of the spare that still hold the arrays
  // of a locus graph's node, to be reused by the next copy.
  void noteTopologyProposal(bool adopted);
  // Before a breakpoint proposal is scored: the nodes the proposal marked (the one it redrew and
  // those it updated) are the only ones that can differ. Returns the position of the first.
  std::size_t noteBreakpointProposal();
  // After it, adopted or not: the two graphs differ in those nodes alone.
  void settleBreakpointProposal();

  // In-place changes of the locus graph, each undone exactly by its restore.
  //
  // Every internal node's time redrawn from the prior, with the log density of the new times
  // (its walk's states kept with the proposal); keepWaitingTimes adopts them, revertwait puts the
  // old times back.
  double redrawWaitingTimes(const LocusRates& rates);
  void keepWaitingTimes() { adoptPriorTrace(); }
  void revertwait();
  // Every node's rate totals recomputed for proposed rows (Graph::setnewprob); revertprob puts
  // them back. The prior under the new rows comes from priorUnder, which also serves a change of
  // f1 alone (the totals are per unit f1), and is adopted by adoptPriorTrace.
  void setnewprob(const LocusRates& rates);
  void revertprob();
  double priorUnder(const LocusRates& rates, std::vector<std::string>* warnings);
  void adoptPriorTrace() { std::swap(trace_, proposedTrace_); }
  // The locus graph's prior as a function of the rates (RatePriorTerms), computed again when the
  // graph changed since (whether there is conversion at all never changes).
  const RatePriorTerms& rateTerms(bool conversion);
  // The alleles of tips, to be changed in place: their present alleles are kept until
  // settleTips, which puts them back and rederives the material above them when the change is
  // refused.
  std::vector<Node*> editTips(std::initializer_list<int> ids);
  // Rederives the material above the tips after their alleles changed (Graph::updatemavec).
  void updatemavec() {
    graph_->updatemavec();
    ++changes_;
  }
  void settleTips(bool kept);

  // The locus graph's log-likelihood under another theta, or after changes of the tip alleles at
  // the markers `changed` (one bit per marker), from the kept terms; adoptLikelihood makes the
  // terms computed the locus graph's.
  double likelihoodUnder(double theta, const double* statDist);
  double likelihoodAfterAlleles(double theta, const double* statDist,
                                const std::vector<std::uint64_t>& changed);
  void adoptLikelihood() { std::swap(likelihood_, proposedLikelihood_); }

 private:
  // How far the spare graph is in step with the locus graph. kMaterialInStep: it has the same
  // nodes and links, with the same material but at the ids materialDiffers_ lists, and the next
  // proposal copies only those nodes' arrays (and every node's other state). kInStep: those nodes
  // are the only ones that differ at all, and only they are copied. A breakpoint proposal, which
  // changes the nodes it redraws and updates alone, leaves the two graphs in step whether it is
  // adopted or not; a change of times or rate totals in place (the waiting-time redraw, a rate
  // refresh) leaves only the material in step, until its restore puts them back to the bit and
  // with them the step the spare was in. kHolding: after a topology proposal the graphs differ in
  // nodes and links, but holding_ names, by id of the locus graph's nodes, the spare's nodes that
  // hold their arrays (those of nodes the proposal changed no entry of); the next proposal copies
  // every other node in full. Any change of material in place (tip alleles, a graph replaced)
  // forgets all of it.
  enum Step : char { kOutOfStep = 0, kMaterialInStep = 1, kInStep = 2, kHolding = 3 };
  // The locus graph's times or totals change in place: the step to go back to on their restore.
  void changeInPlace() {
    stepBeforeChange_ = step_;
    if (step_ == kInStep) step_ = kMaterialInStep;
  }

  std::unique_ptr<Graph> graph_;  // OWNED: the locus graph
  std::unique_ptr<Graph> spare_;  // OWNED: where proposals are built
  std::unique_ptr<RateTotalsCache> totals_;  // OWNED
  // Every change of the locus graph's nodes, times or material counts one, so that rateTerms_
  // knows when it is out of date.
  std::uint64_t changes_ = 0;
  RatePriorTerms rateTerms_;
  std::uint64_t termsBeforeRedraw_ = 0;  // changes_ before the last waiting-time redraw
  Step step_ = kOutOfStep;
  Step stepBeforeChange_ = kOutOfStep;
  std::vector<int> materialDiffers_;
  std::vector<Node*> holding_;  // NOT OWNED: nodes of the spare
  std::vector<Node*> byId_;     // scratch
  // The likelihood terms and prior walk of the locus graph, and those of the last proposal or
  // change in place, which become the locus graph's when it is adopted.
  LikelihoodCache likelihood_;
  LikelihoodCache proposedLikelihood_;
  PriorTrace trace_;
  PriorTrace proposedTrace_;
  // The tips an allele change edits, with the alleles they had.
  std::vector<std::pair<Node*, std::vector<int>>> editedTips_;
};
