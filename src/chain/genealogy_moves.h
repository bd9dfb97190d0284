// The chain's genealogy moves on one locus graph: a redraw of every waiting time from the prior
// (in place, undone by revertwait) or a topology proposal (on the spare graph, which becomes the
// locus graph when accepted), and the redraw of one breakpoint or tract with its consequences.
// With several loci each proposal acts on one locus drawn uniformly.
#pragma once

#include <cstddef>
#include <vector>

#include "chain/chain_state.h"
#include "chain/level.h"
#include "chain/move.h"

// modifyGenealogy: new waiting times or a new topology of one locus graph.
class GenealogyMove : public Move {
 public:
  // `timeStep` is the first argument of every node-time proposal (Graph::moveNode); `draws` says
  // how the proposals draw (ProposalDraws).
  GenealogyMove(ChainState& state, const TemperatureLevel& level, double timeStep,
                ProposalDraws draws = ProposalDraws::kUniform)
      : Move(state, level), timeStep_(timeStep), draws_(draws) {}
  Proposal propose() override;
  void accept() override;
  void reject() override;

  static constexpr int kMaxEvents = 100000;  // crossing-overs, and conversions, per graph
  enum class Topology { kMoveNode, kAddCrossing, kAddConversion, kDeleteCrossing, kDeleteConversion };
  // The topology proposal chosen by u1 in [0.2, 1) given the numbers of events of each kind.
  // Without `conversion` (f1 fixed at 0) no conversion is added or deleted, and the node moves take
  // their share; the crossing-over proposals keep theirs, and with it their selection factors.
  static Topology topologyKind(double u1, int ncross, int nconv, bool conversion);
  // The reverse kind's selection probability over the chosen kind's, with n events of its kind.
  static double selectionFactor(Topology kind, int n);

 private:
  const double timeStep_;
  const ProposalDraws draws_;
  // The proposal to settle: new waiting times or a new topology, of one locus, with its densities.
  bool waiting_ = false;
  int locus_ = 0;
  double lp_ = 0, ll_ = 0;
};

// modifyTree: one breakpoint or tract redrawn, and the material above it brought up to date.
class BreakpointMove : public Move {
 public:
  // With shaped draws the redrawn breakpoint falls in a gap half the time by the gap's rate.
  BreakpointMove(ChainState& state, const TemperatureLevel& level, ProposalDraws draws = ProposalDraws::kUniform)
      : Move(state, level), draws_(draws) {}
  // Gives up on a graph without recombination nodes.
  Proposal propose() override;
  void accept() override;
  void reject() override;

 private:
  const ProposalDraws draws_;
  int locus_ = 0;
  double lp_ = 0, ll_ = 0;
  std::vector<const Node*> changedNodes_;  // scratch: the nodes the proposal changed
};
