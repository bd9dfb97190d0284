// The conversion opportunity of a lineage's material (ancs_tot) as a fixed sum of per-gap
// conversion rates times coefficients that depend only on the material's pattern of ancestral
// markers, and a per-locus cache of those coefficients.
//
// The rate moves refresh every node's totals under new rates again and again, while a locus
// holds only a few hundred distinct patterns: replaying a pattern's cached coefficients in their
// fixed order gives the very same sum as computing it afresh, without the table look-ups, and
// within one refresh a pattern met twice is summed once.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/tables.h"

// One term of a conversion opportunity: gamma[gap] times coef, added in order (the first one
// starts the sum).
struct ConversionTerm {
  int gap;
  double coef;
};

// The terms of ancs_tot for `material` on [start, end), in the order of the sum.
void ancsTotTerms(const MarkerTable& markers, const int* material, double meanTract, int start, int end,
                  std::vector<ConversionTerm>& terms);
// Their sum under `gamma`: 1e-6 times the sum of gamma[gap] * coef, term by term.
double replayAncsTot(const ConversionTerm* terms, std::size_t count, const double* gamma);

class RateTotalsCache {
 public:
  RateTotalsCache(const MarkerTable* markers, double meanTract);

  // ancs_tot and rho_tot, to the last bit. `mask` is the material's ancestry, one bit per marker.
  double ancsTot(const double* gamma, const int* material, const std::uint64_t* mask, int start, int end);
  double rhoTot(const double* rho, int start, int end);
  // The rows the next calls are made with differ from the last ones: from here until the next
  // call of newRows, a pattern or span met again reuses its value under these rows.
  void newRows();
  // Forgets the values of the current rows (the next calls may use other rows without saying).
  void endRows() { memo_ = false; }

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t keyAt, keyWords;
    std::uint32_t termAt, termCount;
    std::uint64_t stamp;
    double value;
  };
  std::int32_t find(std::uint64_t hash, const std::uint64_t* key, int words) const;
  void insert(std::uint64_t hash, const std::uint64_t* key, int words, const int* material, int start, int end);
  void clear();

  const MarkerTable* markers_;
  double meanTract_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> keys_;
  std::vector<ConversionTerm> terms_;
  std::vector<std::int32_t> buckets_;  // open addressing, -1 for empty
  std::vector<std::uint64_t> scratchKey_;
  std::vector<ConversionTerm> scratchTerms_;
  std::uint64_t stamp_ = 1;
  bool memo_ = false;
  // rho_tot by span, for the current rows.
  std::vector<std::uint64_t> spanStamp_;
  std::vector<double> spanValue_;
};
