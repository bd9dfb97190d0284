// A graph's genealogy prior as a function of its locus's rate rows and f1, with the graph held.
//
// Every lineage's totals are linear in the rows: its crossing-over total sums the rates of the
// gaps its material spans, times their lengths, and its conversion total (per unit f1) sums every
// gap's rate times a coefficient set by the lineage's material (tract starts left of it, along its
// runs of ancestral markers, in its holes). The prior charges each lineage its totals times its
// length in time, and each event the log of its gap's rate. So, given the graph,
//
//   log prior = const - 1/2 1e-6 sum_g rho_g (C_g + f1 V_g) + sum_g n_g log rho_g + nconv log f1,
//
// with C_g and V_g the gap's crossing-over and conversion weights summed over the lineages (each
// times its length in time) and n_g the events in gap g. A rate proposal is then scored from
// these weights in time linear in the gaps, without refreshing every node's totals or walking
// the events. The result agrees with the difference of two walks to rounding (the weights add the
// same terms in another order), not to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Graph;
class RateTotalsCache;
struct MarkerTable;

class RatePriorTerms {
 public:
  // The weights and event counts of g, with the tract tables of its locus's rate-total cache;
  // `conversion` false (f1 fixed at 0) leaves the conversion weights out.
  void compute(const Graph& g, RateTotalsCache& totals, bool conversion);
  // log prior under (newRows, newF1) less that under (rows, f1), for the graph last computed:
  // both row arrays hold one rate per gap, the same for crossing-over and conversion.
  double change(const double* rows, double f1, const double* newRows, double newF1) const;

  // The graph the weights are for, as its owner counts its changes; ~0 for none.
  std::uint64_t computedAt = ~std::uint64_t{0};

 private:
  bool conversionOn_ = true;
  std::vector<double> crossing_;    // C_g
  std::vector<double> conversion_;  // V_g
  std::vector<int> events_;         // n_g, crossing-overs and conversions
  int conversions_ = 0;
  // Scratch: difference arrays and the decayed weights, by gap.
  std::vector<double> crossingDiff_, runDiff_, leftDecayed_, holeEnds_, holeStarts_;

  // For the markers last met, the sums of the logs of the gaps' chances of being crossed by a tract
  // (`decay`, from the locus's rate-total cache), and the count of those that are 0, over the gaps
  // before each marker.
  void prepare(const MarkerTable& mt, const double* decay);
  const MarkerTable* table_ = nullptr;
  std::vector<double> logDecayBefore_;
  std::vector<int> zerosBefore_;
};
