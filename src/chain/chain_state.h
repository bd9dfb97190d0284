// One complete state of the model for the whole data set, as a chain holds it: one graph per locus
// (with its spare graph and caches), the background rates and their prior's scale, the hotspots,
// theta, the conversion ratio f1, which tip holds each missing allele, and the values derived from
// them and kept: the crossing-over rate rows, the log prior and log-likelihood of every locus
// graph. Also the chain's two generators, which its moves and graphs draw from.
//
// The state keeps its derived values true: a move changes it only through the operations below,
// each of which says what it keeps. Between moves, for every locus, the rows are what updateRho
// makes of the background rates and hotspots, the graph's rate totals are those of the rows, and
// logPrior and logLik are the graph's prior and likelihood (checkState says where they are not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "chain/dataset.h"
#include "chain/priors.h"
#include "chain/ratemap.h"
#include "graph/proposal_graph.h"
#include "graph/rng.h"
#include "graph/state_io.h"

class ChainState {
 public:
  // Draws the initial state: background rates, theta and the scale from their starting ranges, no
  // hotspots, f1 = 1 (or the value the prior fixes), and a simulated graph per locus, all scored.
  ChainState(const DataSet& data, const Priors& priors, std::uint64_t rngSeed, std::uint64_t urngSeed,
             StartingGraph start = StartingGraph::kCoalescentTree);
  ChainState(const ChainState&) = delete;
  ChainState& operator=(const ChainState&) = delete;

  const DataSet& data() const { return data_; }
  const Priors& priors() const { return priors_; }
  int nloci() const { return data_.nloci; }
  // The chain's generator, the source of every draw of its moves (the graphs draw tracts and
  // waiting times from the chain's uniform stream, which they hold).
  gsl_rng* rng() const { return rng_.get(); }
  // The locus a move of one locus acts on: 0 with one locus (no draw), else drawn uniformly.
  int drawLocus() const;

  // The parameters.
  double theta() const { return theta_; }
  double f1() const { return f1_; }
  double rhoBackgScale() const { return rhoBackgScale_; }
  const std::vector<std::vector<double>>& rhoBackg() const { return rhoBackg_; }
  const std::vector<Hotspot>& hotspots() const { return hotspots_; }
  // The tip that holds missing entry k (by its index in the data set's list): its row at the
  // start. An entry whose individual's other allele was typed (a half-missing genotype) moves to
  // the other haplotype whenever the phase move exchanges the alleles at its marker, so that the
  // missing-data move changes the missing allele and never the observed one.
  int missingTip(std::size_t k) const { return missingTip_[k]; }
  // The half-missing entries of an individual of a locus (empty for haplotype data).
  const std::vector<int>& halfMissing(int locus, int individual) const {
    return halfMissing_[locus][individual];
  }

  // The values derived from them.
  const std::vector<std::vector<double>>& rho() const { return rho_; }
  // The rates of a locus as its graph takes them.
  LocusRates ratesOf(int locus) const;
  double logPrior(int locus) const { return logPrior_[locus]; }
  double logLik(int locus) const { return logLik_[locus]; }
  // The genealogy prior of every locus plus the background-rate, hotspot and f1 priors.
  double totalLogPrior() const;
  double totalLogLik() const;
  // The log prior density of the current background rate of gap j of a locus, kept with the
  // rate, scale and shape it was computed for: the background moves change a few rates, or the
  // scale alone, and read every gap's density.
  double backgLogDensity(int locus, int j) const;
  // logPriorRhoBackg of the current rates and scale, to the bit, from those densities.
  double currentLogPriorRhoBackg() const;

  const Graph& graph(int locus) const { return loci_[locus].graph(); }
  // A locus graph with its spare and caches, for the moves that reshape it or change it in place.
  ProposalGraph& locus(int i) { return loci_[i]; }

  // Moves that change the rate map edit one of its parameters (hotspots, f1, a locus's background
  // rates, which proposeRates takes as `backg`), then proposeRates recomputes the rows of `locus`
  // (or of every locus with kAllLoci) and scores the graphs from their rate terms: it returns the
  // change of the summed log prior. With `f1Only` only f1 changed and the rows stay. settleRates
  // adopts the rows, the background rates `backg` (taking its contents) and the graphs' totals
  // and priors under them, or leaves all as it was (the move puts its edit back itself).
  static constexpr int kAllLoci = -1;
  double proposeRates(int locus, std::vector<double>* backg, bool f1Only);
  // The same for new background rates of every locus, `rows` (taken by settleRates), under the
  // hotspots and the f1 the state holds.
  double proposeBackgroundRows(std::vector<std::vector<double>>* rows);
  double proposedLogPrior(int locus) const { return proposed_.lp[locus]; }
  void settleRates(bool accepted);
  void insertHotspotAt(std::size_t k, const Hotspot& h);
  void eraseHotspotAt(std::size_t k);
  void setHotspot(std::size_t k, const Hotspot& h);
  void setF1(double f1) { f1_ = f1; }
  // A new f1 for the rate proposal that follows (proposeRates or proposeBackgroundRows), which is
  // scored from the f1 it replaces; the move puts that back itself when the proposal is refused.
  void proposeF1(double f1) {
    proposed_.f1Before = f1_;
    proposed_.f1Set = true;
    f1_ = f1;
  }
  // A new hotspot list that leaves every rate row as it is (the hotspots moved inside their marker
  // gaps at constant heat times width): neither rows nor graphs change.
  void setHotspotsKeepingRows(const std::vector<Hotspot>& list) { hotspots_ = list; }
  // A new scale of the background rates' prior, which enters no graph.
  void setRhoBackgScale(double scale) { rhoBackgScale_ = scale; }
  // A new theta, with every locus's log-likelihood under it computed into its graph's proposal
  // terms (ProposalGraph::likelihoodUnder).
  void adoptTheta(double theta, const std::vector<double>& logLiks);
  // A locus graph changed by a proposal, a waiting-time redraw or tip alleles, with its log prior
  // and log-likelihood: the proposal adopted (ProposalGraph::adoptProposal), the new times kept,
  // the terms of the new alleles adopted.
  void adoptProposal(int locus, double lp, double ll);
  void keepWaitingTimes(int locus, double lp, double ll);
  void adoptAlleles(int locus, double ll);
  // A phase exchange carries missing entry k to the other haplotype of its individual, or back.
  void carryMissingEntry(std::size_t k) { missingTip_[k] ^= 1; }

  // Warnings of the genealogy prior, gathered by the worker thread that advances the chain and
  // printed by the driver between sweeps.
  std::vector<std::string>& warnings() { return warnings_; }

  // A state set by hand (tests and tools): its parameters and graphs replaced, every derived value
  // computed again.
  struct Parameters {
    std::vector<std::vector<double>> rhoBackg;
    double rhoBackgScale;
    std::vector<Hotspot> hotspots;
    double theta;
    double f1;
  };
  Parameters parameters() const;
  void setParameters(const Parameters& p);
  void setGraph(int locus, const Graph& g);

  // The state's own values (not its graphs or generators), listed once for the debug snapshot,
  // its comparison and checkpoints: f(name, a.field, b.field) for every field.
  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("rho", a.rho_, b.rho_);
    f("rhoBackg", a.rhoBackg_, b.rhoBackg_);
    f("rhoBackgScale", a.rhoBackgScale_, b.rhoBackgScale_);
    f("hotspots", a.hotspots_, b.hotspots_);
    f("theta", a.theta_, b.theta_);
    f("logPrior", a.logPrior_, b.logPrior_);
    f("logLik", a.logLik_, b.logLik_);
    f("f1", a.f1_, b.f1_);
    f("missingTip", a.missingTip_, b.missingTip_);
  }

  // The whole state as an exact image (its values, generators and graphs), and the state set
  // back to one: the likelihood terms are recomputed, and the result must pass checkState. A
  // malformed or inconsistent image throws std::runtime_error.
  void writeState(StateWriter& w) const;
  void readState(StateReader& r);
  // Every kept value recomputed from the state: rate rows, graph invariants and caches,
  // logPrior, logLik, the hotspot list and the tips' alleles. Empty when all agree, else what
  // differs.
  std::string checkState() const;

  static constexpr int kMaxHotspots = 10000;

 private:
  void simulateGenealogy(StartingGraph start);
  // The rows of a locus of genotypes in a starting phase (startingPhase), the missing entries
  // carried with their alleles.
  std::vector<std::vector<int>> phasedRows(int locus);
  // Recomputes every rate row, every graph's totals and log prior, and every log-likelihood.
  void rescore();
  // Every observed allele on a tip of its individual, every missing entry on a tip of its own:
  // empty when that holds, else what breaks it.
  std::string checkObservedAlleles() const;

  const DataSet& data_;  // NOT OWNED
  const Priors priors_;
  RngPtr rng_;                                 // OWNED
  RngPtr urng_;                                // OWNED
  std::vector<ProposalGraph> loci_;            // OWNED: one graph per locus, with its spare and caches
  std::vector<std::vector<double>> rho_;       // per locus, per gap: background plus hotspots
  std::vector<std::vector<double>> rhoBackg_;  // per locus, per gap
  double rhoBackgScale_ = 0;
  std::vector<Hotspot> hotspots_;  // sorted by position, not overlapping
  double theta_ = 0;
  double f1_ = 1;
  std::vector<double> logPrior_;  // per locus
  std::vector<double> logLik_;    // per locus
  std::vector<int> missingTip_;   // by missing entry
  // Per locus and individual, the half-missing entries (indices in the data set's list).
  std::vector<std::vector<std::vector<int>>> halfMissing_;
  std::vector<std::string> warnings_;

  // The background-rate densities of backgLogDensity: a memo, not state.
  struct GapDensity {
    double rate, scale, shape, value;
  };
  mutable std::vector<std::vector<GapDensity>> backgDensity_;
  // The rows and priors a rate proposal computed for the loci it covers.
  struct RateProposal {
    bool open = false;
    bool f1Only = false;
    int first = 0, last = -1;
    std::vector<double>* backg = nullptr;  // NOT OWNED: new background rates of one locus
    std::vector<std::vector<double>>* rows = nullptr;  // NOT OWNED: or of every locus
    std::vector<std::vector<double>> rho;
    std::vector<double> lp;
    double f1Before = 0;  // the f1 the graphs' log priors are for
    bool f1Set = false;   // by proposeF1
  };
  RateProposal proposed_;
  // Scores the rows of the loci proposed_ names, set up by proposeRates or proposeBackgroundRows.
  double scoreProposedRates();
  // The proposed crossing-over rows of locus i (into proposed_.rho), from the proposal's
  // background rates and the hotspots the state holds.
  const double* makeProposedRows(int i);
};
