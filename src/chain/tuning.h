// The proposal widths of the chain's random-walk moves and their tuning during burn-in.
//
// Every temperature level adapts its widths to its own data and temperature: after every batch of
// tries of a move, the log of its width moves towards an acceptance rate of about 0.3, by a step
// that shrinks as one over the square root of the number of batches. The driver allows it during
// burn-in only, so the widths are fixed while samples are drawn and the chain is an ordinary
// Metropolis-Hastings chain then. The widths and their batch counters belong to the temperature
// level (see level.h).
#pragma once

#include <array>

enum TunedMove {
  kTuneTheta = 0,
  kTuneRhoBackg,       // the background rates' window
  kTuneRhoBackgScale,  // the scale of their prior
  kTuneF1,             // the conversion ratio's window
  kTuneHotspotStep,    // the local walk of a hotspot's ends and heat
  kTuneRhoBackgLevel,  // the log of the factor that scales every background rate and their scale
  kTuneThetaLog,       // the log of the factor that scales theta
  kTunedMoves
};

// Tries per batch, the acceptance rate aimed at, and the bounds no width leaves.
constexpr int kTuningBatch = 50;
constexpr double kTargetAcceptance = 0.3;
struct WidthBounds {
  double lo, hi;
};
// By move: theta lives on [0, ~10], background rates and their scale on their prior's range, f1 on
// [0, 1000]; the hotspot step scales windows of 100, 50 and 20; the factors of the level and of
// theta are e^x, x within the width either way.
constexpr std::array<WidthBounds, kTunedMoves> kWidthBounds = {
    {{1e-6, 10}, {1e-3, 1e5}, {1e-6, 100}, {1e-4, 1000}, {1e-2, 100}, {1e-4, 5}, {1e-3, 10}}};

// The width after a finished batch with acceptance rate `rate`, the `batches`-th.
double adaptWidth(double width, double rate, int batches, const WidthBounds& bounds);

// One move's width, with the tries and acceptances of its current batch and the number of
// batches that have passed.
struct TunedWidth {
  double width = 0;
  int tries = 0;
  int accepts = 0;
  int batches = 0;

  // Counts a try of move `move`; one that ends a batch adapts the width.
  void recordTry(TunedMove move, bool accepted);

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("width", a.width, b.width);
    f("tries", a.tries, b.tries);
    f("accepts", a.accepts, b.accepts);
    f("batches", a.batches, b.batches);
  }
};
