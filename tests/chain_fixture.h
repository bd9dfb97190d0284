// The chain set-up every chain-level test shares: a data set given as the text of an input file
// and a chain on it with its own generators, seeded from one number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/chain.h"
#include "graph/rng.h"
#include "test_support.h"

struct ChainFixture {
  DataSet data;
  std::unique_ptr<Chain> chain;

  // The chain's generator is seeded with `seed`, its uniform stream with seed + 1; the mixing
  // parameters are the program's defaults.
  explicit ChainFixture(const std::string& text, double beta = 1, std::uint64_t seed = 5)
      : data(dataFromText(text)), chain(std::make_unique<Chain>(beta, data, seed, seed + 1)) {
    chain->setupMixingPar(0.2, 100, 0.1, 100);
  }
  Chain& operator*() const { return *chain; }
  Chain* operator->() const { return chain.get(); }

  // The next uniform draw of the chain's generator, without consuming it.
  double peek() const {
    RngPtr clone(gsl_rng_clone(chain->rng));
    return gsl_rng_uniform_pos(clone.get());
  }
};
