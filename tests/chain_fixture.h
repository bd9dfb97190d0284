// The chain set-up every chain-level test shares: a data set given as the text of an input file
// and a chain on it with its own generators, seeded from one number, and the ways the tests set a
// state and a schedule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/chain.h"
#include "graph/rng.h"
#include "test_support.h"

struct ChainFixture {
  DataSet data;
  std::unique_ptr<Chain> chain;

  // The chain's generator is seeded with `seed`, its uniform stream with seed + 1; the settings
  // are the program's defaults unless given.
  explicit ChainFixture(const std::string& text, double beta = 1, std::uint64_t seed = 5,
                        const ChainSettings& settings = ChainSettings())
      : data(dataFromText(text)), chain(std::make_unique<Chain>(beta, data, settings, seed, seed + 1)) {}
  Chain& operator*() const { return *chain; }
  Chain* operator->() const { return chain.get(); }
  ChainState& state() const { return chain->state(); }
  Chain::Moves& moves() const { return chain->moves(); }
  const MoveTally& tally(MoveSlot slot) const { return chain->level().tallies[slot]; }

  // The state's parameters as `edit` changes them, every derived value computed again.
  template <class Edit>
  void setParameters(Edit&& edit) const {
    ChainState::Parameters p = state().parameters();
    edit(p);
    state().setParameters(p);
  }

  // A schedule that draws the moves given, with their probabilities, and runs the breakpoint and
  // rate moves in every cycle as the program's does.
  void setDrawn(std::vector<Schedule::Row> drawn) const {
    drawn.push_back({&moves().breakpoint, Schedule::kEveryCycle});
    drawn.push_back({&moves().rates, Schedule::kEveryCycle});
    chain->setSchedule(Schedule(std::move(drawn)));
  }

  // The next uniform draw of the chain's generator, without consuming it.
  double peek() const {
    RngPtr clone(gsl_rng_clone(state().rng()));
    return gsl_rng_uniform_pos(clone.get());
  }
};
