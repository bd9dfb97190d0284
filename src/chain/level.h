// What a temperature level of the coupled sampler carries from chain to chain: its inverse
// temperature, the counts of every move's proposals and acceptances, and the widths of the
// random-walk moves with their tuning. A chain's moves count in its level and read their widths
// there; an exchange of temperatures swaps two chains' levels whole, so the counts and widths stay
// with their temperature while the states stay where they are.
#pragma once

#include <array>

#include "chain/tuning.h"

// The counter slots of the moves.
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
  kSlotRhoBackgLevel = 11,
  kSlotThetaLog = 12,
  kSlotTop = 13,
  kSlotExchange = 14,  // the exchange offered to the next warmer level
  kMoveSlots
};

// A move as the run's report names it, with the option that sets its width: null for a move
// without a width, empty for a width that only -autotune sets. A move that only some settings
// run (`optional`) is reported only when it was tried.
struct MoveName {
  MoveSlot slot;
  const char* name;
  const char* widthOption;
  bool optional = false;
};

// Every counted move but the exchange (which the driver reports by pair of levels), in the order
// of the report.
inline constexpr std::array<MoveName, 14> kMoveNames = {{
    {kSlotGenealogy, "genealogy", nullptr},
    {kSlotTree, "breakpoint", nullptr},
    {kSlotTop, "graph top", nullptr, true},
    {kSlotMissing, "missing data", nullptr},
    {kSlotHaplotype, "haplotype", nullptr},
    {kSlotRhoBackgRate, "background rate", "-dRho"},
    {kSlotRhoBackgScale, "background scale", "-dScale"},
    {kSlotRhoBackgLevel, "background level", "", true},
    {kSlotF1, "conversion ratio", ""},
    {kSlotHotspotChange, "hotspot change", ""},
    {kSlotHotspotInsert, "hotspot insertion", nullptr},
    {kSlotHotspotDelete, "hotspot deletion", nullptr},
    {kSlotTheta, "theta", "-dTheta"},
    {kSlotThetaLog, "theta (log scale)", "", true},
}};

// The proposals of one kind of move and how many were accepted.
struct MoveTally {
  int tried = 0;
  int accepted = 0;

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("tried", a.tried, b.tried);
    f("accepted", a.accepted, b.accepted);
  }
};

struct TemperatureLevel {
  double beta = 1;
  std::array<MoveTally, kMoveSlots> tallies{};
  std::array<TunedWidth, kTunedMoves> widths{};

  double width(TunedMove m) const { return widths[m].width; }

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("beta", a.beta, b.beta);
    f("tallies", a.tallies, b.tallies);
    f("widths", a.widths, b.widths);
  }
};
