// One Markov chain of the Metropolis-coupled sampler: a state of the model (chain_state.h), the
// temperature level it runs at (level.h), its moves and the schedule that runs them.
//
// Every proposal goes through one accept site (Chain::run): the move proposes and returns the log
// of its acceptance value, the chain counts the try in its level, draws the uniform, accepts or
// refuses, counts the try in the move's width tuning, and has the move keep or undo its change.
// The temperature exchange between two chains is decided at the same site.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/allele_moves.h"
#include "chain/chain_state.h"
#include "chain/dataset.h"
#include "chain/genealogy_moves.h"
#include "chain/haplotypes.h"
#include "chain/hotspot_moves.h"
#include "chain/level.h"
#include "chain/move.h"
#include "chain/priors.h"
#include "chain/rate_moves.h"
#include "chain/schedule.h"
#include "chain/top_move.h"
#include "chain/tuning.h"
#include "graph/state_io.h"

// What a chain is built with, besides its data, temperature and seeds. The defaults are the
// program's.
struct ChainSettings {
  Priors priors;
  // The starting widths of the random-walk moves (the options -dTheta, -dRho and -dScale, and two
  // that only -autotune changes).
  double deltaTheta = 0.2;
  double deltaRhoBackg = 100;
  double deltaRhoBackgScale = 0.1;
  double deltaF1 = 0.5;
  double hotspotStep = 1;  // scales the windows of the local hotspot walk (100, 50 and 20)
  HotspotProposalShapes hotspotShapes;
  double timeStep = 0.4;  // the node-time proposal's first argument
  // The graphs' start: a coalescent tree, or a graph built from the data (-autotune).
  StartingGraph start = StartingGraph::kCoalescentTree;
  // How the genealogy moves draw: uniformly, or shaped by the graph's rates (-autotune).
  ProposalDraws draws = ProposalDraws::kUniform;
  // The breakpoint move's share of the drawn moves, the others' shares scaled to make room; 0 for
  // the program's schedule, which runs it in every cycle. It costs as much as a genealogy proposal,
  // and -autotune spends most of that on the genealogy moves instead.
  double breakpointShare = 0;
  // Whether the rate move also scales every background rate and the scale of their prior by one
  // factor, and a free f1 by its inverse (-autotune), and that factor's starting width on the log
  // scale. Under the gamma prior
  // of shape 100 the rates hold to their scale within about 10 %, and the scale to their mean
  // within about 1.5 %: the moves of either alone shift the level of the map by that much at a
  // time, while the genealogies would let it move by far more.
  bool backgroundLevel = false;
  double deltaRhoBackgLevel = 0.1;
  // Whether half of the theta proposals multiply theta by a factor (-autotune), and that factor's
  // starting width on the log scale: theta's posterior spreads over orders of magnitude.
  bool thetaLogScale = false;
  double deltaThetaLog = 1;
  // The share of the drawn moves that redraw the top of a graph from the prior (TopMove, with
  // -autotune), the others' shares scaled to make room; 0: never.
  double topShare = 0;
};

class Chain {
 public:
  // Builds an initialised chain: initial parameters drawn, one simulated graph per locus, cached
  // densities filled, the program's schedule for these data. The chain's generator and its
  // uniform stream (the graphs' tract draws and waiting-time redraws) are seeded with `rngSeed`
  // and `urngSeed`.
  Chain(double beta, const DataSet& data, const ChainSettings& settings, std::uint64_t rngSeed,
        std::uint64_t urngSeed);
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  double beta() const { return level_.beta; }
  const TemperatureLevel& level() const { return level_; }
  const ChainState& state() const { return state_; }
  // For a state set by hand (ChainState::setParameters, setGraph).
  ChainState& state() { return state_; }

  // The chain's moves, to which the rows of its schedule refer.
  struct Moves {
    GenealogyMove genealogy;
    BreakpointMove breakpoint;
    MissingDataMove missingData;
    HaplotypeMove haplotype;
    RateMoves rates;
    HotspotMoves hotspots;
    ThetaMove theta;
    TopMove top;
  };
  Moves& moves() { return moves_; }
  const Schedule& schedule() const { return schedule_; }
  void setSchedule(Schedule schedule) { schedule_ = std::move(schedule); }
  // The program's schedule: the genealogy, the hotspots, theta and (for genotypes) the phase and
  // (with missing entries) the missing alleles drawn, the breakpoint and rate moves every cycle;
  // with a `breakpointShare`, the breakpoint move is drawn with that probability instead, and
  // with a `topShare` the redraw of a graph's top is drawn with that one.
  Schedule standardSchedule(double breakpointShare = 0, double topShare = 0);
  // The drawn probabilities of the schedule in the .log's line: genealogy, breakpoint, missing
  // data, haplotype, rates (two shares, the second always 0), hotspots, theta.
  void printMoveProbabilities(std::ostream& out) const;

  // While on, every try of a move with a width counts in that width's tuning (burn-in).
  void setTuning(bool on) { tune_ = on; }
  // Runs n cycles of the schedule.
  void modifyChain(int n);
  // One proposal of `move` through the accept site; returns whether it was accepted.
  bool run(Move& move) {
    return attempt(move, [&move] { return move.propose(); });
  }
  // The same with a proposal of one kind of a family of moves: run(moves().hotspots,
  // &HotspotMoves::changeHotspot, 0.5).
  template <class M, class... P, class... A>
  bool run(M& move, Proposal (M::*propose)(P...), A&&... args) {
    return attempt(move, [&] { return (move.*propose)(std::forward<A>(args)...); });
  }

  // Temperature exchange with the warmer chain `b`, decided at the accept site with this chain's
  // generator and counted in this chain's level before the levels are swapped; returns whether
  // it was accepted.
  bool swapChains(Chain& b);

  // Output: the chain's records in the sample files, as sample_format.h lays them out.
  void printRho(std::ostream& out, long long sweep) const;
  void printRhoBackg(std::ostream& out, long long sweep) const;
  void printRec(std::ostream& out, long long sweep) const;
  void printHotspots(std::ostream& out, long long sweep) const;
  // Appends the positions of every recombination event of the genealogies, and sorts the list.
  void recomGenealogy(std::vector<double>& list) const;
  void sampleHaplotypes(HaplotypeTallies& tallies) const;
  static int hapsAreSame(const int* a, const int* b, int n);
  void postHaplotypes(const HaplotypeTallies& tallies, std::ostream& out) const;
  // One .monitor row: the sweep, the chain's log prior, its log-likelihood and their sum.
  void monitor(std::ostream& out, long long sweep) const;
  double totalLogLik() const { return state_.totalLogLik(); }
  // The prior's warnings since the last call, for the driver to print.
  std::vector<std::string> takeWarnings() { return std::exchange(state_.warnings(), {}); }

  // The chain's whole state as an exact image (its level, then its state), and the chain set
  // back to one. A malformed or inconsistent image throws std::runtime_error.
  void writeState(StateWriter& w) const;
  void readState(StateReader& r);
  // Every cached value recomputed from the state (ChainState::checkState).
  std::string checkState() const { return state_.checkState(); }

 private:
  // The accept site, around one proposal made by `propose`; in the debug build, the state is
  // checked around it, and a proposal that was refused must leave it exactly as it was.
  template <class Propose>
  bool attempt(Move& move, Propose&& propose) {
#ifdef TESSAL_DEBUG_CHAIN
    const DebugCheck check(*this);
    const bool accepted = decide(move, propose());
    check.after(*this, accepted);
    return accepted;
#else
    return decide(move, propose());
#endif
  }
  bool decide(Move& move, const Proposal& p);

#ifdef TESSAL_DEBUG_CHAIN
  // The state checked before a proposal, and a snapshot of it to compare with after a refusal.
  class DebugCheck {
   public:
    explicit DebugCheck(const Chain& c);
    ~DebugCheck();
    void after(const Chain& c, bool accepted) const;

   private:
    struct Snapshot;
    std::unique_ptr<Snapshot> snapshot_;
  };
#endif

  ChainState state_;
  TemperatureLevel level_;
  Moves moves_;  // they act on state_ and read level_
  Schedule schedule_;
  bool tune_ = false;
};
