// A direct simulator of the coalescent with crossing-over and gene conversion, backward in time
// from the tips until one lineage remains, written independently of the sampler's proposals.
//
// Each lineage coalesces with each other at rate 1, crosses over at half its crossing-over total
// (breakpoints uniform within a gap, gaps in proportion to length times rate) and converts at half
// its conversion opportunity times f1 (start in proportion to the start rate times the chance of a
// split, length geometric given the split; never with f1 = 0). The simulator also returns the log
// density of the path it drew, which the graph prior must reproduce.
#pragma once

#include <memory>

#include "graph/graph.h"
#include "graph_fixtures.h"

struct SimulatedArg {
  std::unique_ptr<Graph> graph;
  double logDensity = 0;
};

// `rateScale` multiplies both rate rows of the locus for the simulation (the graph's caches are
// set for the scaled rows, which are returned in `scaledLocus` when given).
SimulatedArg simulateArg(const Locus& locus, gsl_rng* rng, gsl_rng* urng, double rateScale = 1,
                         Locus* scaledLocus = nullptr);
