// The ancestral recombination graph of one locus in one chain: tips, coalescence and
// recombination nodes, and the root. The graph owns its nodes and keeps them in one list ordered
// by time (tips first, root last), with ids dense from 0 (tips 0 .. numTips-1).
//
// Nodes live in a pool owned by the graph: a node removed by a move goes back to the pool and
// is handed out again, material storage and all, so that a chain that copies a graph before
// every proposal allocates nothing once the pool has grown to the graph's size.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/node.h"
#include "graph/rates.h"
#include "graph/state_io.h"
#include "graph/tables.h"


// How the graph proposals draw. kUniform: as the program always has, times and branches uniform.
// kShaped: the draws follow the graph's own rates, so that the prior cancels most of a proposal's
// density and its acceptance is mostly the likelihood's: a new recombination goes where the
// lineages' recombination totals put it and its lineage rejoins after a waiting time drawn from
// the coalescence hazard (pair_moves.cpp), a moved coalescence node rejoins after one drawn from
// the hazard of the graph without it (node_moves.cpp), and new breakpoints fall in the gaps half
// the time by their rates (LocusRates::breakpointsByRate, which the caller sets with it).
enum class ProposalDraws { kUniform, kShaped };

// How a chain's graphs start: a coalescent tree without recombination, or a graph built from the
// data with the crossing-overs they need.
enum class StartingGraph { kCoalescentTree, kFromData };

// The branch from `dec` up to its ancestor `anc`.
struct decAnc {
  Node* dec;
  Node* anc;
};

// The branch from `dec` up its ancestor slot `dir`: 1 = anc1, 2 = anc2.
struct decAncdir {
  Node* dec;
  int dir;
};

// The state of the prior's walk entering each event of a graph, as the walk that scored it left
// it: a walk over a copy of that graph changed only from some event on can start there.
struct PriorTrace {
  struct State {
    double conversion;  // the totals of the current lineages
    double crossing;
    double result;      // the log density so far
    int lineages;
    bool mergedEarly;
    bool warned;  // whether an event before this one adds a warning
  };
  std::vector<State> states;  // by position in the node list; empty for no trace
  double total = 0;           // the walk's result
};

// The gap whose start rate a conversion tract starting at `start` takes, and the gap strictly
// around a crossing-over breakpoint (-1 or the last marker's index when outside them), both as
// the prior reads them.
int conversionGapOf(const MarkerTable& mt, double start);
int crossingGapOf(const MarkerTable& mt, double breakpoint);
// The rate at which the lineage up ancestor slot `slot` of `n` recombines, up to the factor 1/2
// the prior puts on every rate: its crossing-over (conversion, per unit f1) total, 0 when it
// carries fewer than two markers.
double lineageRate(const Node* n, int slot, bool conversion);

class Graph {
 public:
  // An empty graph. `rng` is the chain's generator and `urng` the chain's uniform stream; both
  // are borrowed and carried by copies.
  Graph(int numTips, int nsites, gsl_rng* rng, gsl_rng* urng);
  Graph(const Graph& source);
  Graph& operator=(const Graph&) = delete;
  ~Graph();

  int numTips;
  int nsites;
  Node* Root = nullptr;  // NOT OWNED: one of `nodes`
  int nrec = 0;
  int ncross = 0;
  int nconv = 0;
  int ninternal = 0;
  std::vector<Node*> nodes;  // NOT OWNED: the pool holds them
  gsl_rng* rng;              // NOT OWNED
  gsl_rng* urng;             // NOT OWNED
  const MarkerTable* markers = nullptr;  // NOT OWNED; set when the tips are created
  // A time no later than the earliest at which the last proposal that added, removed or moved
  // nodes changed the graph (0 when unknown). The events before it are those of the graph the
  // proposal was copied from, in the same order, with the same times, kinds, descendants and
  // totals: only the links up from them may differ. Scratch of the proposal, not graph state.
  double changedSince = 0;

  // The graph's own values besides its nodes, listed once for copies and comparisons.
  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("numTips", a.numTips, b.numTips);
    f("nsites", a.nsites, b.nsites);
    f("nrec", a.nrec, b.nrec);
    f("ncross", a.ncross, b.ncross);
    f("nconv", a.nconv, b.nconv);
    f("ninternal", a.ninternal, b.ninternal);
    f("markers", a.markers, b.markers);
  }

  // Creates the tips and simulates a coalescent tree without recombination above them.
  void simuBNTree(const double* scaledPos, const std::vector<std::vector<int>>& seqs, const LocusRates& rates);
  void createTipNodes(const double* scaledPos, const std::vector<std::vector<int>>& seqs, const LocusRates& rates);
  // Creates the tips and builds above them a graph with the crossing-overs their alleles need
  // (starting_graph.cpp): a start that shortens the chain's burn-in.
  void buildFromData(const double* scaledPos, const std::vector<std::vector<int>>& seqs, const LocusRates& rates);

  // Splices `n` into the branch from `b` up its ancestor slot `w` (1 = anc1, else anc2).
  void insertNode(Node* n, Node* b, int w);
  // Splices `n` into the branch joining node1 and node2, one of which is the other's ancestor.
  void insertNodeBtTwoNodes(Node* node1, Node* node2, Node* n);
  // Splices `n` into the branch from `lower` up its ancestor slot `lowerSlot` to `upper`, like
  // insertNodeBtTwoNodes but naming the branch by its slot, which tells apart the two branches of
  // a loop (both join the same two nodes).
  void insertOnBranch(Node* lower, int lowerSlot, Node* upper, Node* n);
  Node* findNode(int id) const;

  // A node for this graph from the pool, as the Node constructor makes it; the caller puts it
  // into `nodes`.
  Node* createNode(int id, double coaltime, double rectime);
  // Returns a node that is no longer in `nodes` to the pool.
  void releaseNode(Node* node);
  double getTottimeGraph() const;

  // Branches alive at time t that carry at least two markers (where a recombination can go).
  void eligibleRecBranches(std::vector<decAncdir>& out, double t) const;
  // Every branch alive at time t.
  void eligibleCoalBranches(std::vector<decAncdir>& out, double t) const;
  // Crossing-over (conversion) nodes with an ancestor that is a coalescence other than the root.
  void eligiblePairRec(std::vector<decAncdir>& out) const;
  void eligiblePairConv(std::vector<decAncdir>& out) const;

  // Makes `target` an independent copy of `source`, node for node in the same order, reusing the
  // target's nodes.
  static void copyGraph(Graph& target, const Graph& source);
  // The same when `target` already has the nodes of `source` (by id, in the same order, with the
  // same links) with the same material arrays but at the nodes of ids `differsAt`: every node's
  // other state is copied, but only those nodes' arrays. With `onlyThoseDiffer`, the other nodes
  // are known to be equal in all their state, and only the listed nodes are copied.
  static void copyGraphExceptMaterial(Graph& target, const Graph& source, const std::vector<int>& differsAt,
                                      bool onlyThoseDiffer = false);
  // The same as copyGraph when `holding[id]` is, for a node of `source`, a node of `target` that
  // holds its material arrays already, or null: those take the rest of its state alone. Every
  // node it names must be one of target's, named once.
  static void copyGraphReusing(Graph& target, const Graph& source, const std::vector<Node*>& holding);
  // Returns every node to the pool.
  void destroy();

  // The material `node` passes up to its ancestor `anc`.
  static const std::vector<int>& transHap(const Node* node, const Node* anc) { return node->passedUpTo(anc); }

  // Log-likelihood of the alleles at every marker, and at one marker alone.
  double logllhGraph(double theta, const double* statDist) const;
  double logllhGraphSingleSite(double theta, const double* statDist, int site) const;

  // Log prior density of the graph under the rates. A breakpoint whose gap rate outweighs the
  // crossing-over rate of all lineages together (possible only with non-integer positions) adds
  // a line to `warnings` when given.
  // With `trace`, the walk's states are left there.
  double getlogprior(const LocusRates& rates, std::vector<std::string>* warnings = nullptr,
                     PriorTrace* trace = nullptr) const;
  // The same for a graph whose nodes before position `from` of the node list are, one for one,
  // those of the graph `before` traces, with the same times, kinds, descendants, totals and events
  // (the links up from them may differ): the walk starts at `from` from the state `before` holds
  // there, and gives the same bits as one from the start. It does start there when both graphs
  // have events at `from` and no event before it added a warning (which the walk would then miss).
  double getlogpriorFrom(const LocusRates& rates, const PriorTrace& before, std::size_t from,
                         std::vector<std::string>* warnings, PriorTrace* trace) const;
  // Gives every internal node a new time drawn from the prior (the old one goes to `oldtime`,
  // for revertwait) and returns the log density of the new times.
  double redrawWaitingTimes(const LocusRates& rates, PriorTrace* trace = nullptr);

  // In-place refresh of every node's cached rate totals for proposed rows, and its exact undo.
  void setnewprob(const LocusRates& rates);
  void revertprob();
  // Puts back the times saved by the last waiting-time resampling.
  void revertwait();
  // Rederives every internal node's material after tip alleles changed in place.
  void updatemavec();

  // Re-sorts `nodes` by time, keeping the relative order of equal times.
  void sortNodesByTime();

  // Graph proposals. Each changes the graph in place and returns its Hastings factor: the reverse
  // over the forward proposal density, times the ratios of the breakpoints and tracts redrawn
  // above the change. 0 means impossible; the graph is then unchanged only when no eligible branch
  // or pair existed, otherwise it must be discarded.
  // Adds a crossing-over and the coalescence where its second lineage rejoins the graph.
  double addRecCoal(const LocusRates& rates, ProposalDraws draws = ProposalDraws::kUniform);
  // Removes a crossing-over together with a coalescence it leads to (not the root).
  double deleteRecCoal(const LocusRates& rates, ProposalDraws draws = ProposalDraws::kUniform);
  // Adds a gene conversion and the coalescence where its tract lineage rejoins the graph.
  double addconvCoal(const LocusRates& rates, ProposalDraws draws = ProposalDraws::kUniform);
  // Removes a gene conversion together with a coalescence it leads to (not the root).
  double deleteconvCoal(const LocusRates& rates, ProposalDraws draws = ProposalDraws::kUniform);
  // Moves one, two or three internal nodes to new times and branches.
  double moveNode(double timeStep, const LocusRates& rates, ProposalDraws draws = ProposalDraws::kUniform);
  // Moves coalescence node `node`: one child stays, the node goes to a new time above it and onto a
  // branch alive then (possibly above the root).
  double changeCoal(Node* node, double timeStep, const LocusRates& rates,
                    ProposalDraws draws = ProposalDraws::kUniform);
  // Moves recombination node `node`: one ancestor stays, the node goes to a new time below it and
  // onto a branch alive then that carries at least two markers.
  double changeRec(Node* node, double timeStep, const LocusRates& rates);
  // Redraws the breakpoint or tract and the side of one recombination node; needs nrec > 0.
  // `changed`, when given, receives every node whose material the move changed: the move adds,
  // removes, relinks and moves no node.
  double changeBkpointFollow(const LocusRates& rates, std::vector<const Node*>* changed = nullptr);
  // The redraw of the graph's top (top_redraw.cpp). firstFallTo: the position in `nodes` of the
  // event at which the number of lineages first falls to k, or 0 when it never does (k below 1,
  // or no more tips than k).
  std::size_t firstFallTo(int k) const;
  // Every event after position `at` removed and new ones drawn from the prior given the lineages
  // alive just above it, conversion tracts as Node::setconv draws them; returns the log density
  // of the draw. The events up to `at` stay as they are. A draw that reaches more than
  // `maxEvents` events stops there and returns -infinity, the graph left unfinished.
  double redrawTop(std::size_t at, const LocusRates& rates, std::size_t maxEvents);
  // The sum, over the recombinations after position `at`, of the log of the prior's density of
  // their placement over that of redrawTop's draw.
  double topCorrection(std::size_t at, const LocusRates& rates) const;
  // The position in `nodes` of the first event at or after changedSince.
  std::size_t firstChangedEvent() const;
  // Sets mark -1 on every node, then 1 on `node` and on every node above it.
  void markWithAncestors(Node* node);
  // Brings the nodes from index `first` on up to date after a change below them, in time order
  // (updateAncLocs without a forced redraw); `factor` times the product of their redraw ratios,
  // or 0 as soon as a recombination node can no longer split what it receives.
  double updateNodesFrom(std::size_t first, const LocusRates& rates, double factor = 1);
  // The same after a change of nodes[first] alone (its material just derived, every other node as
  // it was): only the nodes above it that receive a changed array are updated. `changed`, when
  // given, receives the nodes whose material changed, nodes[first] included.
  double updateChangedAbove(std::size_t first, const LocusRates& rates, double factor,
                            std::vector<const Node*>* changed);

  // Every invariant of the graph, with the cached rate totals and the conversion nodes' tract
  // caches checked against `rates`. Returns an empty string when all hold, else what is wrong.
  std::string checkConsistency(const LocusRates& rates) const { return checkGraph(&rates); }
  // The same without the rate caches.
  std::string checkConsistency() const { return checkGraph(nullptr); }
  // Empty when `other` equals this graph node by node (ids, times, breakpoints, tracts, sides,
  // material, spans, cached totals and links by id, in the same order); else what differs.
  std::string differencesFrom(const Graph& other) const;
  // A readable dump of every node, for debugging.
  void printGraph(std::ostream& out) const;

  // The graph as an exact image (its values, then every node in order with its links by id), and
  // the graph rebuilt from one. A malformed image throws std::runtime_error; the graph is then
  // left empty.
  void writeState(StateWriter& w) const;
  void readState(StateReader& r);

 private:
  std::string checkGraph(const LocusRates* rates) const;

  // A node of the pool not in `nodes`, or a new one, with whatever state it holds.
  Node* spareOrNewNode();
  // Links the nodes of `target`, a copy of `source` whose byId_ maps ids to its nodes, as the
  // source's are linked.
  static void relinkCopy(Graph& target, const Graph& source);
  // copyGraph, and copyGraphReusing when `holding` is given.
  static void copyNodes(Graph& target, const Graph& source, const std::vector<Node*>* holding);

  std::vector<std::unique_ptr<Node>> pool_;  // OWNED: every node ever made for this graph
  std::vector<Node*> spare_;                 // NOT OWNED: the pool's nodes that are not in `nodes`
  std::vector<Node*> byId_;                  // scratch of the copy: the copied nodes by id
  std::vector<char> materialDiffers_;        // scratch of the copy: the ids whose arrays it copies
};
