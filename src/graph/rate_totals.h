// The rate totals of a lineage's material (ancs_tot, rho_tot) as sums of parts in a fixed order,
// and a per-locus cache of the parts.
//
// rho_tot of a span is the difference of two prefix sums of the crossing-over rows. ancs_tot
// (the rate of conversions whose tract would split the material) adds, from left to right: the
// rate of tract starts left of the material's first marker, from a per-marker sum of the rows
// decayed along the locus and values of the span; then, along the ancestral markers, for every
// run of neighbouring ones the difference of two prefix sums of per-gap terms, and for every two
// ancestral markers with non-ancestral ones between them (a hole) the sum of the terms of the gaps
// between them. Materials differ in their patterns but share spans, prefixes and holes: under the
// same rows the cache computes each sum and each hole once, and a material's totals cost a few
// additions. Cached and fresh totals add the same parts in the same order, so they agree to the
// last bit.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/rates.h"
#include "graph/tables.h"

class RateTotalsCache {
 public:
  RateTotalsCache(const MarkerTable* markers, double meanTract);

  // ancs_tot and rho_tot, to the last bit. `mask` is the material's ancestry, one bit per marker,
  // [start, end) its span.
  double ancsTot(const double* gamma, const std::uint64_t* mask, int start, int end);
  double rhoTot(const double* rho, int start, int end);
  // The next calls, until endRows, are made with these rows (one entry per gap): a part met again
  // reuses its value under them. newRows starts afresh; useRows keeps the values of the last rows
  // when they are these, bit for bit, so that a graph proposal made after a refresh, under the
  // rows that refresh set, finds the parts the refresh summed.
  void newRows(const double* gamma, const double* rho);
  void useRows(const double* gamma, const double* rho);
  // The next calls may use other rows without saying: no value is reused until newRows or
  // useRows.
  void endRows() { memo_ = false; }

  // The locus's tables that hold whatever the rows (made on first use, when the tract tables are
  // ready): the tract table, each gap's conversion term under a unit rate and the chance that a
  // tract crosses it, and by marker the sums C(pos + reach - 1) and C(pos - 1) of the tract table.
  struct GapTables {
    const TractTable* tracts;
    const double* coef;
    const double* decay;
    const double* reachedFromLeft;
    const double* before;
  };
  GapTables gapTables();

 private:
  // A hole's part kept under the rows of `stamp`.
  struct Part {
    std::uint64_t stamp = 0;
    double value = 0;
  };
  // The rows of the memo, their sums and the holes' parts summed under them.
  struct RowsMemo {
    std::uint64_t stamp = 0;
    std::vector<double> gamma, rho;
    std::vector<double> conversionPrefix, decayed, crossingPrefix;
    std::vector<Part> holes;  // by pair, a * (markers + 1) + b
  };
  struct ConversionSums {
    const double* prefix;   // prefix sums of the gaps' conversion terms
    const double* decayed;  // by marker, the rate of starts left of it that reach it
  };
  // The sums for these rows, into the scratch rows when they are not the current ones.
  ConversionSums conversionSums(const double* gamma);
  ConversionSums makeConversionSums(const double* gamma);
  void makeGapTables();
  const double* crossingPrefix(const double* rho);
  // The part for ancestral markers a < b - 1 with only non-ancestral ones between them.
  double hole(const double* gamma, int a, int b);
  // q^(pe - ps) for the span [start, end), kept by pair: a look-up in the long tract table
  // misses the cache.
  double spanTail(int start, int end);

  const MarkerTable* markers_;
  double meanTract_;
  const TractTable* tracts_ = nullptr;  // looked up on first use, when the tables are ready
  // Whatever the rows: each gap's term under a unit rate and the chance that a tract crosses it;
  // by marker, the sums C(pos + reach - 1) and C(pos - 1) of the tract table.
  std::vector<double> gapCoef_, gapDecay_;
  std::vector<double> reachedFromLeft_, before_;
  std::vector<double> spanTails_;  // by pair, start * (markers + 1) + end; -1 until looked up
  bool memo_ = false;
  RowsMemo rows_;
  std::vector<double> scratchPrefix_, scratchDecayed_;
};

// Calls visit(first, last) for every run of neighbouring ancestral markers of a material in order
// (mask: its ancestry, one bit per marker; [start, end) its span), its first marker counted as
// ancestral: the runs the conversion total adds up. A run that reaches the end of a word is held
// back until the next word tells whether it goes on.
template <class Visit>
void forEachAncestralRun(const std::uint64_t* mask, int start, int end, Visit&& visit) {
  int heldFirst = -1, heldLast = -1;
  const int firstWord = start / 64, lastWord = (end - 1) / 64;
  for (int w = firstWord; w <= lastWord; ++w) {
    std::uint64_t bits = mask[w];
    if (w == firstWord) bits = (bits & (~std::uint64_t{0} << (start % 64))) | std::uint64_t{1} << (start % 64);
    if (w == lastWord && end % 64 != 0) bits &= (std::uint64_t{1} << (end % 64)) - 1;
    while (bits != 0) {
      const int b = __builtin_ctzll(bits);
      const std::uint64_t ones = ~(bits >> b);
      const int length = ones == 0 ? 64 - b : __builtin_ctzll(ones);
      const int first = 64 * w + b, last = first + length - 1;
      if (heldLast >= 0 && first == heldLast + 1) {
        heldLast = last;
      } else {
        if (heldLast >= 0) visit(heldFirst, heldLast);
        heldFirst = first;
        heldLast = last;
      }
      bits = b + length >= 64 ? 0 : bits & (~std::uint64_t{0} << (b + length));
    }
  }
  visit(heldFirst, heldLast);
}

// For the length of a scope (one proposal), the locus's cache reuses the parts it sums under the
// locus's rows: a scope in which every call is made with those rows. Rates without a cache leave
// nothing to do.
class RowsInUse {
 public:
  explicit RowsInUse(const LocusRates& rates) : cache_(rates.totals) {
    if (cache_ != nullptr) cache_->useRows(rates.gamma, rates.rho);
  }
  ~RowsInUse() {
    if (cache_ != nullptr) cache_->endRows();
  }
  RowsInUse(const RowsInUse&) = delete;
  RowsInUse& operator=(const RowsInUse&) = delete;

 private:
  RateTotalsCache* cache_;  // NOT OWNED
};
