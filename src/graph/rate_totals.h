// The rate totals of a lineage's material (ancs_tot, rho_tot) as sums of parts in a fixed order,
// and a per-locus cache of the parts.
//
// rho_tot of a span is the difference of two prefix sums of the crossing-over rows. ancs_tot
// (the rate of conversions whose tract would split the material) adds, from left to right: the
// rate of tract starts left of the material's first marker, a function of its span; then, along
// the ancestral markers, for every run of neighbouring ones the difference of two prefix sums of
// per-gap terms, and for every two ancestral markers with non-ancestral ones between them the sum
// of the terms of the gaps between them. Materials differ in their patterns but share spans,
// prefixes and pairs: under the same rows the cache computes each part once, and a material's
// totals cost a few additions. Cached and fresh totals add the same parts in the same order, so
// they agree to the last bit.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/rates.h"
#include "graph/tables.h"

// A term of a part of ancs_tot: gamma[gap] times coef.
struct PartTerm {
  int gap;
  double coef;
};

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

 private:
  // A part kept under the rows of `stamp`.
  struct Part {
    std::uint64_t stamp = 0;
    double value = 0;
  };
  // The rows of the memo, their prefix sums and the parts summed under them.
  struct RowsMemo {
    std::uint64_t stamp = 0;
    std::vector<double> gamma, rho;
    std::vector<double> conversionPrefix, crossingPrefix;
    std::vector<Part> parts;  // by span and by pair, see below
  };
  // The prefix sums for these rows, into the scratch rows when they are not the current ones.
  const double* conversionPrefix(const double* gamma);
  const double* crossingPrefix(const double* rho);
  // The part for span [a, b) (`outer`) or for ancestral markers a < b - 1 with only
  // non-ancestral ones between them, and its terms, kept at `place` whatever the rows.
  double part(const double* gamma, int a, int b, bool outer);
  const PartTerm* partTerms(std::size_t place, std::size_t count, int a, int b, bool outer);
  void writeTerms(int a, int b, bool outer, PartTerm* terms) const;

  const MarkerTable* markers_;
  double meanTract_;
  const TractTable* tracts_ = nullptr;  // looked up on first use, when the tables are ready
  std::vector<double> gapCoef_;         // each gap's term under a unit rate
  bool memo_ = false;
  // Parts are kept by span (start * (markers + 1) + end) and by pair (b * (markers + 1) + a for
  // a < b, a place no span takes).
  RowsMemo rows_;
  std::vector<double> scratchPrefix_;
  // The terms of the parts by place, whatever the rows: where they start in terms_, or kNoTerms.
  std::vector<std::uint32_t> termsAt_;
  std::vector<PartTerm> terms_;
  std::vector<PartTerm> scratchTerms_;
};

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
