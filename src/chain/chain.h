// One Markov chain of the Metropolis-coupled sampler: a complete state of the model for the whole
// data set (one graph per locus, background rates, hotspots and the rate rows derived from them,
// theta, the conversion ratio f1), the cached log prior and log-likelihood of every locus graph,
// the chain's inverse temperature, the tuning of its moves and their counters.
#pragma once

#include <array>
#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gsl/gsl_rng.h>

#include "chain/dataset.h"
#include "chain/haplotypes.h"
#include "chain/tuning.h"
#include "graph/graph.h"
#include "graph/proposal_graph.h"
#include "graph/rate_totals.h"
#include "graph/rng.h"

// A stretch [X1, X2] of physical position whose crossing-over rate is raised by `heat`.
struct Hotspot {
  double X1;
  double X2;
  double heat;

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("X1", a.X1, b.X1);
    f("X2", a.X2, b.X2);
    f("heat", a.heat, b.heat);
  }
};

// Counter slots of nTried and nAccepted.
enum MoveSlot {
  kSlotGenealogy = 0,
  kSlotTree = 1,
  kSlotMissing = 2,
  kSlotHaplotype = 3,
  kSlotF1 = 4,
  kSlotRhoBackgScale = 5,
  kSlotRhoBackgRate = 6,
  kSlotHotspotChange = 7,
  kSlotHotspotInsert = 8,
  kSlotHotspotDelete = 9,
  kSlotTheta = 10,
  kSlotExchange = 11,
};

class Chain {
 public:
  // Builds an initialised chain: initial parameters drawn, one simulated graph per locus, cached
  // densities filled. The chain's generator and its uniform stream (the graphs' tract draws and
  // waiting-time redraws) are seeded with `rngSeed` and `urngSeed`.
  Chain(double beta, const DataSet& data, std::uint64_t rngSeed, std::uint64_t urngSeed);
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  ~Chain();

  double beta;
  int nloci;
  const std::vector<int>& nseqs;                                // borrowed from the data set
  const std::vector<int>& nmarkers;                             // borrowed
  const std::vector<std::vector<double>>& positions;            // borrowed
  const std::vector<std::vector<double>>& scaledPos;            // borrowed
  const std::vector<std::vector<std::vector<int>>>& seqs;       // borrowed
  const std::vector<double>& lengths;                           // borrowed
  double startInterv;
  double endInterv;
  const double* statDist;                                       // borrowed
  const std::vector<missSnp>* missing;                          // borrowed
  const std::vector<std::vector<std::array<int, 2>>>& SNPs;     // borrowed
  // The tip that holds each missing entry (by its index in `missing`): its row at the start. An
  // entry whose individual's other allele was typed (a half-missing genotype) moves to the other
  // haplotype whenever the phase move exchanges the alleles at its marker, so that the missing-data
  // move always changes the missing allele and never the observed one.
  std::vector<int> missingTip;
  std::vector<std::vector<double>> rho;       // per locus, per gap: background plus hotspots
  std::vector<std::vector<double>> rhoBackg;  // per locus, per gap
  double rhoBackgScale = 0;
  std::vector<Hotspot> hotspots;              // sorted by position, not overlapping
  double theta = 0;
  double widthPropRate = 0.002;
  double heatPropRate = 0.0002;
  double timeStep = 0.4;
  double heatLogMean = 9;
  double heatLogSd = 1;
  double hotspGapRate = 2e-5;
  double hotspWidthRate = 0.001;
  double rhoBackgShape = 100;
  double rhoBackgScaleRate = 0.01;
  double thetaShape = 0.25;
  double thetaScale = 2;
  double deltaTheta = 0;
  double deltaRhoBackg = 0;
  double deltaRhoBackgScale = 0;
  double deltaGamma = 0;
  double deltaF1 = 0.5;     // half-width of the conversion ratio's window
  double hotspotStep = 1;   // scales the windows of the local hotspot walk (100, 50 and 20)
  // The tuning of the widths above during burn-in; it travels with them between chains.
  std::array<WidthTuning, kTunedMoves> tuning{};
  bool tune = false;  // set by the driver while the widths may adapt
  // Draw half of the centres of new hotspots from the gaps where the genealogies put more
  // breakpoints than the background rate explains (see informed_insertion.cpp).
  bool informedInsertion = false;
  double pGenealogy = 0;
  double pTree = 0;
  double pMissing = 0;
  double pHaplotype = 0;
  double pRhoBackg1 = 0;
  double pRhoBackg2 = 0;
  double pHotspot = 0;
  double pTheta = 0;
  std::array<int, 12> nTried{};
  std::array<int, 12> nAccepted{};
  RngPtr rngOwner;   // OWNED: the chain's generator
  RngPtr urngOwner;  // OWNED: the chain's uniform stream
  gsl_rng* rng;      // NOT OWNED: rngOwner's generator, the source of every draw of the moves
  gsl_rng* urng;     // NOT OWNED: urngOwner's stream, used by the graphs
  std::vector<double> meanTract;  // per locus
  std::vector<double> logPrior;   // per locus
  std::vector<double> logLik;     // per locus
  double f1 = 1;
  // Warnings of the genealogy prior, gathered here by the worker thread that advances the chain
  // and printed by the driver between sweeps.
  std::vector<std::string> warnings;

  // The chain's state besides its graphs and generators, listed once for the debug snapshot, its
  // comparison and checkpoints: f(name, a.field, b.field) for every field.
  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("beta", a.beta, b.beta);
    f("rho", a.rho, b.rho);
    f("rhoBackg", a.rhoBackg, b.rhoBackg);
    f("rhoBackgScale", a.rhoBackgScale, b.rhoBackgScale);
    f("hotspots", a.hotspots, b.hotspots);
    f("theta", a.theta, b.theta);
    f("meanTract", a.meanTract, b.meanTract);
    f("logPrior", a.logPrior, b.logPrior);
    f("logLik", a.logLik, b.logLik);
    f("f1", a.f1, b.f1);
    f("nTried", a.nTried, b.nTried);
    f("nAccepted", a.nAccepted, b.nAccepted);
    f("deltaTheta", a.deltaTheta, b.deltaTheta);
    f("deltaRhoBackg", a.deltaRhoBackg, b.deltaRhoBackg);
    f("deltaRhoBackgScale", a.deltaRhoBackgScale, b.deltaRhoBackgScale);
    f("deltaF1", a.deltaF1, b.deltaF1);
    f("hotspotStep", a.hotspotStep, b.hotspotStep);
    f("tuning", a.tuning, b.tuning);
    f("missingTip", a.missingTip, b.missingTip);
  }

  // The width of tuned move `move` (TunedMove), and the record of one of its tries, which adapts
  // the width at the end of a batch while `tune` is set.
  double& width(int move);
  double width(int move) const { return const_cast<Chain*>(this)->width(move); }
  void recordTry(int move, bool accepted);

  // The rates of locus i as the genealogy code consumes them.
  LocusRates ratesOf(int i) const {
    return {rho[i].data(), rho[i].data(), lengths[i], meanTract[i], loci_[i].totals(), f1};
  }
  // The graph of locus i, and a graph set in its place (scored under the chain's rates).
  const Graph& graph(int i) const { return loci_[i].graph(); }
  void setGraph(int i, const Graph& g);

 private:
  // The log prior density of the current background rate of gap j of a locus under the current
  // scale, kept with the rate, scale and shape it was computed for: the background moves change a
  // few rates, or the scale alone, and read every gap's density.
  struct GapDensity {
    double rate, scale, shape, value;
  };
  std::vector<std::vector<GapDensity>> backgDensity_;
  double backgLogDensity(int locus, int j);
  // logPriorRhoBackg(rhoBackg, rhoBackgScale), to the bit, from those densities.
  double currentLogPriorRhoBackg();
  // Rate rows proposed by a rate move for one locus or all, with the graph priors under them.
  struct RateProposal {
    bool open = false;
    bool f1Only = false;
    int first = 0, last = -1;  // the loci it covers
    std::vector<std::vector<double>> rho;
    std::vector<double> lp;
  };
  double slotLogDensity(const Hotspot& h, double left, double right) const;
  // Draws one hotspot for a change, with the room between its neighbours.
  struct HotspotRoom {
    std::size_t j;
    double lo;
    double hi;
  };
  HotspotRoom pickHotspot();
  RateProposal proposed_;
  // Every gap of every locus with its excess of breakpoints over the background's share, per bp:
  // the informed insertion's weights, recomputed from the graphs for every hotspot move.
  struct GapExcess {
    double a, b;     // the gap's ends
    double density;  // the excess of breakpoints per bp, at least 0
  };
  mutable std::vector<GapExcess> excess_;
  void computeBreakpointExcess() const;
  double excessMass(double left, double right) const;
  // The locus whose tips an allele move changes.
  int editedLocus_ = -1;
  // Per locus and individual, the half-missing entries (indices in `missing`): the ones a phase
  // exchange carries along. Empty for haplotype data.
  std::vector<std::vector<std::vector<int>>> halfMissing_;
  bool genotypes_ = false;  // tips 2i and 2i+1 are the two haplotypes of individual i
  // Every observed allele on a tip of its individual, every missing entry on a tip of its own:
  // empty when that holds, else what breaks it.
  std::string checkObservedAlleles() const;
  std::vector<int> carried_;  // the entries the last phase proposal carried to the other tip
  std::vector<std::uint64_t> changedMarkers_;  // scratch: the markers an allele move changed
  // Puts back the tips' alleles (and the missing entries they carried) when the move is rejected.
  void settleTips(bool accepted);
  long long acceptedMoves_ = 0;  // every accepted proposal, counted or not
  // Runs one move; in the debug build, checks the state around it.
  void runMove(void (Chain::*move)());
  // Scores the proposal graph of the locus after a proposal that returned the factor h (0:
  // impossible), counts the proposal in `slot` and makes it the locus graph when accepted; returns
  // whether it was. A copy with no prior density is rejected without its likelihood, and so is one
  // whose log prior is exactly 0 when `zeroPriorRejects`. `changedNodes`, when given, are the only
  // nodes the proposal changed, in their material alone (see LikelihoodCache::update). `priorFrom`,
  // when not 0, is the position of the first event the proposal changed, the events before it being
  // those of the locus graph (see Graph::getlogpriorFrom): the prior's walk starts there.
  bool acceptCopy(int slot, int locus, double h, bool zeroPriorRejects,
                  const std::vector<const Node*>* changedNodes = nullptr, std::size_t priorFrom = 0);
  std::vector<ProposalGraph> loci_;        // OWNED: one graph per locus, with its spare and caches
  std::vector<const Node*> changedNodes_;  // scratch of the breakpoint move

 public:

  static constexpr int kMaxHotspots = 10000;
  static constexpr int kAllLoci = -1;

  // Setting new rates and rescoring. proposeRates recomputes the rate rows of `locus` (or of every
  // locus) from the background rows (`backg` instead for that one locus, when given), the hotspot
  // list and f1, refreshes the graphs' cached totals under them and scores the graphs; it returns
  // the change of the summed log prior. With `f1Only` only f1 changed: the crossing-over rows stay
  // and the graphs' totals, kept per unit f1, need no refresh. settleRates adopts the new rows and
  // priors, or puts every graph's totals back.
  double proposeRates(int locus, const std::vector<double>* backg, bool f1Only);
  double proposedLogPrior(int locus) const { return proposed_.lp[locus]; }
  const std::vector<double>& proposedRho(int locus) const { return proposed_.rho[locus]; }
  void settleRates(bool accepted);
  // Recomputes every rate row from the background rows, the hotspots and f1, and every graph's
  // totals and log prior under them: for a state set by hand.
  void rescoreRates();
  // Recomputes every locus's log-likelihood from scratch: for graphs or theta set by hand.
  void rescoreLikelihood();

  void initializeChain();
  void simulateGenealogy();
  void setupMixingPar(double deltaTheta, double deltaRhoBackg, double deltaRhoBackgScale, double deltaGamma);
  void setupProb(double pGenealogy, double pTree, double pMissing, double pHaplotype, double pRhoBackg1,
                 double pRhoBackg2, double pHotspot, double pTheta);
  // Runs n cycles of the move schedule.
  void modifyChain(int n);

  // Rate map and hotspot prior.
  // The crossing-over rates of the gaps of one locus with n markers at positions phyDis_: its
  // background rates plus the heat of every hotspot over the share of each gap it covers. The
  // conversion-initiation rates are f1 times these, as the graphs and the .rho file take them.
  static void updateRho(double* rhoOut, const double* backg, const std::vector<Hotspot>& list,
                        const double* phyDis_, int n);
  double logPriorRhoBackg(const std::vector<std::vector<double>>& backg, double scale) const;
  double logPriorHotspots(const std::vector<Hotspot>& list) const;
  static void copyHotspots(std::vector<Hotspot>& dest, const std::vector<Hotspot>& src) { dest = src; }
  static void clearHotspots(std::vector<Hotspot>& list) { list.clear(); }

  // Hotspot moves. Each proposal receives the probability with which modifyHotspot chose it.
  void modifyHotspot();
  void getProposalProb(double out[3]) const;  // (change, insert, delete) for the current list
  void getProposalProb(const std::vector<Hotspot>& list, double out[3]) const;
  void insertHotspot(double pI);
  void deleteHotspot(double pD);
  void changeHotspot(double pC);
  void changeHotspotGlobal(double pC);
  void changeHotspAreaConst();
  // Fills `proposal` with the current list, some hotspots redrawn within their marker gap at
  // constant heat times width; returns the Hastings factor.
  double proposeHotspots(std::vector<Hotspot>& proposal, const std::vector<Hotspot>& current);
  // The proposal part of the acceptance value of inserting after[k] into the list without it
  // (`after` is the list with it, pI the probability of choosing an insertion before), and of
  // deleting the hotspot `removed` from position j (`after` is the list without it, pD the
  // probability of choosing a deletion before). Each mirrors the other.
  double insertionHastings(const std::vector<Hotspot>& after, std::size_t k, double pI) const;
  double deletionHastings(const std::vector<Hotspot>& after, std::size_t j, const Hotspot& removed, double pD) const;
  // Insertion slots of a list (no slot after a hotspot open at the end) and deletion candidates
  // (not a last hotspot open at the end, unless it is alone).
  std::size_t insertionSlots(const std::vector<Hotspot>& list) const;
  std::size_t deletionCandidates(const std::vector<Hotspot>& list) const;
  // The f1 step reflected at 0 and at 1000.
  static double reflectF1(double x) { return 1000 - std::fabs(std::fabs(x) - 1000); }
  // The centre of a new hotspot in the free stretch (left, right), and its log density.
  double drawCentre(double left, double right);
  double centreLogDensity(double c, double left, double right) const;
  // Log density of drawing hotspot h by a global redraw in the room (lo, hi); `last` when it is
  // the last hotspot, which may then be drawn open at the end of the region.
  double globalRedrawLogDensity(const Hotspot& h, double lo, double hi, bool last) const;

  // What the last hotspot move proposed, for tests and debugging.
  struct HotspotProposal {
    Hotspot before{0, 0, 0};
    Hotspot proposed{0, 0, 0};
    double logForward = 0;  // log density of the forward proposal (global redraw)
    double acceptance = 0;
  };
  HotspotProposal lastHotspotProposal;

  // Background rates, their prior scale, the conversion ratio and theta.
  void modifyRhoBackg();
  void changeRhoBackgRate();
  void changeRhoBackgScale();
  void changef1();
  void modifyTheta();

  // Genealogy moves: redraw of all waiting times, or a topology proposal on a copy of the graph;
  // and the redraw of one breakpoint or tract with its consequences.
  void modifyGenealogy();
  void modifyTree();
  // Phase of one individual, and the allele of one missing entry.
  void modifyHaplotype();
  void modifyMissingData();

  static constexpr int kMaxEvents = 100000;  // crossing-overs, and conversions, per graph
  enum class Topology { kMoveNode, kAddCrossing, kAddConversion, kDeleteCrossing, kDeleteConversion };
  // The topology proposal chosen by u1 in [0.2, 1) given the numbers of events of each kind.
  static Topology topologyKind(double u1, int ncross, int nconv);
  // The reverse kind's selection probability over the chosen kind's, with n events of its kind.
  static double selectionFactor(Topology kind, int n);

  // Temperature exchange with the warmer chain `b`; returns whether it was accepted.
  bool swapChains(Chain& b);
  static void exchangeVariablesChains(Chain& a, Chain& b);

  // Output: the headers and records of the sample files.
  static void printMonitorHeader(std::ostream& out);
  // The header of .rho and .rhoBackg: the midpoint of every gap, locus by locus.
  static void printGapMidpoints(std::ostream& out, const DataSet& data);
  void printRho(std::ostream& out, long long sweep) const;
  void printRhoBackg(std::ostream& out, long long sweep) const;
  void printRec(std::ostream& out, long long sweep) const;
  void printHotspots(std::ostream& out, long long sweep) const;
  void recomGenealogy(std::vector<double>& list) const;
  void sampleHaplotypes(HaplotypeTallies& tallies) const;
  static int hapsAreSame(const int* a, const int* b, int n);
  void postHaplotypes(const HaplotypeTallies& tallies, std::ostream& out) const;
  // One .monitor row: the sweep, the chain's log prior, its log-likelihood and their sum.
  void monitor(std::ostream& out, long long sweep) const;
  // Genealogy prior plus background-rate prior plus hotspot prior.
  double totalLogPrior() const;
  double totalLogLik() const;

  // The locus a single-locus move acts on: 0 with one locus (no draw), else drawn uniformly.
  int drawLocus();
  // Counts a proposal in `slot` (none when negative), draws u and accepts when a > u.
  bool acceptMove(int slot, double a);

  // The chain's whole state as an exact image (its values, generators and graphs), and the chain
  // set back to one: the likelihood terms are recomputed, and the result must pass checkState.
  // A malformed or inconsistent image throws std::runtime_error.
  void writeState(StateWriter& w) const;
  void readState(StateReader& r);

  // Every cached value recomputed from the state: rate rows, graph invariants and caches,
  // logPrior, logLik and the hotspot list. Empty when all agree, else what differs.
  std::string checkState() const;
};
