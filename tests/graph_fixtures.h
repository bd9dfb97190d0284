// Loci, simulated graphs and hand-built graphs for the graph tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/rng.h"

// The data of one locus as a graph sees it.
struct Locus {
  std::vector<double> positions;
  std::vector<double> scaled;
  double lengthBp = 0;
  std::vector<std::vector<int>> seqs;  // one allele array per tip
  std::vector<double> gamma;           // per gap, per unit f1
  std::vector<double> rho;             // per gap
  double meanTract = 125;
  double f1 = 1;                       // the conversion rates are f1 times `gamma`

  LocusRates rates() const { return {gamma.data(), rho.data(), lengthBp, meanTract, nullptr, f1}; }
  // The graph checker with the caches checked against these rates.
  std::string check(const Graph& g) const { return g.checkConsistency(rates()); }
};

// A locus with the given positions, `nTips` random biallelic tips and random per-gap rates.
Locus makeLocus(int nTips, const std::vector<double>& positions, unsigned long seed);

// A locus, the generators, and a graph simulated on it.
struct World {
  Locus locus;
  RngPtr rng;
  RngPtr urng;
  std::unique_ptr<Graph> graph;

  std::string check(const Graph& g) const { return locus.check(g); }
};
World simulatedWorld(int nTips, const std::vector<double>& positions, unsigned long seed);

// Builds a graph node by node. Ids follow creation order after the tips; finish() sorts the
// nodes, sets the root and counters, and derives material and rate totals bottom-up.
class GraphBuilder {
 public:
  GraphBuilder(const Locus& locus, gsl_rng* rng, gsl_rng* urng);
  Node* tip(int i) { return graph_->nodes[i]; }
  // A coalescence at time t of a and b (each joined through its first free ancestor slot); with
  // a == b, a loop over both branches of recombination node a.
  Node* coal(double t, Node* a, Node* b);
  Node* cross(double t, Node* child, double bkpoint, SplitSide splitSide);
  // A conversion whose tract converts base pairs startBp+1 .. startBp+lengthBp (from the first
  // marker); prob and tractprob are set to the split probability of the start and the
  // probability of the length given the split, and totancs to the normaliser of the start draw.
  Node* conv(double t, Node* child, long startBp, long lengthBp, SplitSide splitSide);
  std::unique_ptr<Graph> finish();

 private:
  void attach(Node* child, Node* parent);
  const Locus& locus_;
  std::unique_ptr<Graph> graph_;
  int nextId_;
  struct ConvDraw {
    Node* node;
    long startBp;
    long lengthBp;
  };
  std::vector<ConvDraw> convs_;
};

const std::vector<double> kSixMarkers = {0, 1000, 2000, 3000, 4000, 5000};

/* Four tips, six markers (scaled 0, 0.2, ..., 1); times in brackets.

                          c12 (2.0, root)
                        /                 \
                c11 (1.6)                  c10 (1.3)
               /         \                /         \
         c9 (1.1)         c8 (0.9)       |           |      c8 is a loop over both branches of r7
         /      \           ||           |           |
        |     c6 (0.6)    r7 (0.7)       |           |      r7: crossing-over at 0.3, side 4
        |     /     \       |            |           |
        |    |     tip2   tip3           |           |
        |  r4 (0.3) ---------------------'           |      r4: crossing-over at 0.5, side 3
        |    |                                       |
      r5 (0.4) --------------------------------------'      r5: conversion of bp 1501..2500
        |    |                                                  (marker 2 only), side 3
      tip1  tip0
*/
struct ExampleArg {
  Locus locus;
  RngPtr rng;
  RngPtr urng;
  std::unique_ptr<Graph> graph;
  Node* r4;
  Node* r5;
  Node* r7;

  ExampleArg();
  std::string check(const Graph& g) const { return locus.check(g); }
};

// Expects two graphs to be equal node by node: ids, kinds, times, breakpoints, tracts, sides,
// material, spans, cached totals and links (by id), in the same order.
void expectSameGraph(const Graph& a, const Graph& b);

// All node times in `nodes` order.
std::vector<double> nodeTimes(const Graph& g);

// A generator that hands out the given uniforms in order and then goes on with a taus2 stream, so
// that a test can force the draws of a proposal. gsl_rng_uniform and gsl_rng_uniform_pos return
// the values as given (uniform_pos skips zeros); gsl_rng_uniform_int(r, n) turns v into floor(v n),
// so pass pick(i, n) to draw i; gsl_ran_flat(r, a, b) gives a + (b - a) v.
class ScriptedRng {
 public:
  explicit ScriptedRng(std::vector<double> script = {}, unsigned long seed = 1);
  ~ScriptedRng();
  ScriptedRng(const ScriptedRng&) = delete;
  ScriptedRng& operator=(const ScriptedRng&) = delete;

  gsl_rng* get() const { return rng_; }
  // How many scripted values have not been drawn yet.
  std::size_t remaining() const { return script_.size() - next_; }
  double next();

  // The uniform that makes gsl_rng_uniform_int(r, n) return i.
  static double pick(int i, int n) { return (i + 0.5) / n; }

 private:
  gsl_rng* rng_;
  RngPtr fallback_;
  std::vector<double> script_;
  std::size_t next_ = 0;
};
