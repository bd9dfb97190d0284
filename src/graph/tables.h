// Marker tables, tract-length tables and the per-lineage rate totals built on them.
//
// A marker table gives the nodes of one locus the number of markers, their scaled positions and
// their integer base-pair offsets. There is one table per distinct set of markers (so one per
// locus), shared read-only by every graph of that locus in every chain.
//
// A tract-length table holds, for one mean tract length m, the tail q^d and the cumulative sums
// of the tail of the geometric tract length on 1, 2, ... (q = 1 - 1/m), so that conversion
// probabilities are look-ups. There is one table per distinct mean, sized to the longest
// distance the data needs; a distance past its end is computed in closed form.
//
// Both kinds are created while the chains are set up, before any parallel work, and only read
// afterwards: creating them is not thread-safe, reading them is.
#pragma once

#include <cmath>
#include <vector>

// The entry of a material array at a marker that is not ancestral on that branch.
constexpr int kNotAncestral = 999;

struct MarkerTable {
  int snpcount = 0;
  std::vector<double> scaled;  // positions scaled to [0, 1], strictly increasing
  std::vector<int> pos;        // pos[i] = ni(lengthBp * scaled[i]), so pos[0] = 0
  std::vector<double> logGapLength;  // log(scaled[i + 1] - scaled[i]), for the prior's breakpoints
  double lengthBp = 0;
  // How far past a scaled position a marker still counts as at it, when markers are placed
  // against conversion-tract ends: a millionth of the locus, but never as much as half a base
  // pair, since tracts start and end on whole base pairs and a marker one base past a tract end
  // must not count as inside it on a long locus.
  double tolerance = 1e-6;

  // The table for these markers, created on first request and shared afterwards.
  static const MarkerTable* obtain(int nsites, const double* scaledPos, double lengthBp);
};

class TractTable {
 public:
  // A table of `entries` distances for mean tract length `mean`.
  TractTable(double mean, long entries);

  double mn;  // the mean tract length in base pairs
  double q;   // 1 - 1/mn

  // P(L > d): q^d, and 1 for d < 0.
  double tail(long d) const {
    if (d < 0) return 1;
    if (d < static_cast<long>(lkup.size())) return lkup[d];
    return std::pow(q, static_cast<double>(d));
  }
  // The sum of tail(0) .. tail(d), and 0 for d < 0.
  double cum(long d) const {
    if (d < 0) return 0;
    if (d < static_cast<long>(cumul.size())) return cumul[d];
    return (1 - std::pow(q, static_cast<double>(d + 1))) / (1 - q);
  }
  long entries() const { return static_cast<long>(lkup.size()); }
  // Distances d < strictUpTo() have tails that are positive and fall strictly with d; for them,
  // tailBound(d) >= tail(d), read from a table small enough to stay in the cache.
  long strictUpTo() const { return strictUpTo_; }
  double tailBound(long d) const { return bounds_[static_cast<std::size_t>(d) >> kBoundShift]; }

  // The table for a mean within 1e-6 of `mean`; stops the program when there is none.
  static const TractTable& forMean(double mean);
  // Makes sure a table for `mean` exists and covers distances up to `maxDistance` (capped at
  // kMaxEntries; longer distances use the closed forms). Set-up only.
  static void prepare(double mean, long maxDistance);
  static int count();  // the number of tables made so far

  static constexpr long kMaxEntries = 1000000;

 private:
  void extend(long entries);
  static constexpr int kBoundShift = 5;
  std::vector<double> lkup;
  std::vector<double> cumul;
  long strictUpTo_ = 0;
  std::vector<double> bounds_;  // bounds_[c] = lkup[c << kBoundShift]
};

// Nearest integer, halves away from zero.
int ni(double x);
// How far, in base pairs, left of a lineage's material a conversion tract can start: 50 mean
// tract lengths.
inline long leftReach(double meanTract) { return ni(50 * meanTract); }
int maximum(int a, int b);
int minimum(int a, int b);

// The crossing-over rate over the span of markers a .. b-1: 1e-6 times the sum over its gaps of
// the base-pair length times the gap's rate, taken as the sum from the first marker to b-1 less
// the sum to a; 0 when the span holds fewer than two markers.
double rho_tot(const MarkerTable& markers, const double* rho, int a, int b);

// The conversion opportunity of a lineage's material on [start, end): the rate of conversion
// events whose tract would split the material (convert some but not all of its markers).
//
// Both are defined, with the cache that replays their parts, in rate_totals.cpp.
double ancs_tot(const MarkerTable& markers, const double* gamma, const int* material, double meanTract,
                int start, int end);
