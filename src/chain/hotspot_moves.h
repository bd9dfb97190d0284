// Hotspot moves: insertion and deletion (a reversible jump between list sizes), a local random
// walk of one hotspot, a redraw of one hotspot within the room between its neighbours, and a
// change of widths at constant heat times width. Every move but the last recomputes the rate rows
// of every locus and the graph priors under them, and restores the graphs on rejection.
#pragma once

#include <cstddef>
#include <vector>

#include "chain/chain_state.h"
#include "chain/level.h"
#include "chain/move.h"

// The shapes of the proposals of new hotspots, and whether their centres are informed by the
// genealogies.
struct HotspotProposalShapes {
  double widthPropRate = 0.002;  // rate of the exponential proposal of a half-width
  double heatPropRate = 0.0002;  // rate of the exponential proposal of a new hotspot's heat
  // Draw half of the centres of new hotspots from the gaps where the genealogies put more
  // breakpoints than the background rate explains (see informed_insertion.cpp).
  bool informedInsertion = false;
};

class HotspotMoves : public Move {
 public:
  HotspotMoves(ChainState& state, const TemperatureLevel& level, const HotspotProposalShapes& shapes)
      : Move(state, level), shapes_(shapes) {}
  // modifyHotspot: one of the moves below, drawn with probabilities that depend on the current
  // list; each of the others receives the probability with which it was chosen.
  Proposal propose() override;
  Proposal changeHotspAreaConst();
  Proposal changeHotspot(double pC);
  Proposal changeHotspotGlobal(double pC);
  Proposal insertHotspot(double pI);
  Proposal deleteHotspot(double pD);
  void accept() override;
  void reject() override;

  // The probabilities of choosing (change, insert, delete) with the list `list`.
  void getProposalProb(const std::vector<Hotspot>& list, double out[3]) const;
  // The proposal part of the acceptance value of inserting after[k] into the list without it
  // (`after` is the list with it, pI the probability of choosing an insertion before), and of
  // deleting the hotspot `removed` from position j (`after` is the list without it, pD the
  // probability of choosing a deletion before). Each mirrors the other.
  double insertionHastings(const std::vector<Hotspot>& after, std::size_t k, double pI) const;
  double deletionHastings(const std::vector<Hotspot>& after, std::size_t j, const Hotspot& removed,
                          double pD) const;
  // Insertion slots of a list (no slot after a hotspot open at the end) and deletion candidates
  // (not a last hotspot open at the end, unless it is alone).
  std::size_t insertionSlots(const std::vector<Hotspot>& list) const;
  std::size_t deletionCandidates(const std::vector<Hotspot>& list) const;
  // The centre of a new hotspot in the free stretch (left, right), and its log density.
  double drawCentre(double left, double right);
  double centreLogDensity(double c, double left, double right) const;
  // Log density of drawing hotspot h by a global redraw in the room (lo, hi); `last` when it is
  // the last hotspot, which may then be drawn open at the end of the region.
  double globalRedrawLogDensity(const Hotspot& h, double lo, double hi, bool last) const;
  // Fills `proposal` with the current list, some hotspots redrawn within their marker gap at
  // constant heat times width; returns the Hastings factor.
  double proposeHotspots(std::vector<Hotspot>& proposal, const std::vector<Hotspot>& current);

  // What the last proposal of one hotspot proposed, for tests and debugging.
  struct Last {
    Hotspot before{0, 0, 0};
    Hotspot proposed{0, 0, 0};
    double logForward = 0;  // log density of the forward proposal (global redraw)
    double logRatio = 0;
  };
  const Last& last() const { return last_; }

 private:
  // Draws one hotspot for a change, with the room between its neighbours.
  struct Room {
    std::size_t j;
    double lo;
    double hi;
  };
  Room pickHotspot();
  // Log density of proposing h in the free stretch (left, right).
  double slotLogDensity(const Hotspot& h, double left, double right) const;
  // Every gap of every locus with its excess of breakpoints over the background's share, per bp:
  // the informed insertion's weights, recomputed from the graphs for every hotspot move.
  struct GapExcess {
    double a, b;     // the gap's ends
    double density;  // the excess of breakpoints per bp, at least 0
  };
  void computeBreakpointExcess() const;
  double excessMass(double left, double right) const;

  const HotspotProposalShapes shapes_;
  // The proposal to settle: which kind, the position it changed, what was there, whether the
  // rates were proposed for it, and the list of a constant-area change.
  enum class Kind { kAreaConst, kChange, kInsertion, kDeletion };
  Kind kind_ = Kind::kChange;
  std::size_t at_ = 0;
  Hotspot saved_{0, 0, 0};
  bool ratesProposed_ = false;
  std::vector<Hotspot> proposal_;
  Last last_;
  mutable std::vector<GapExcess> excess_;
};
