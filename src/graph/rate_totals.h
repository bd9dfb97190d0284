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

  // ancs_tot of many materials under the current rows at once, for a refresh of every node: each
  // request() is answered, after runRequests(gamma), by requested(k) in the order of the requests,
  // to the last bit as ancsTot would. Each distinct pattern is summed once, and several patterns'
  // sums (each in its own order) run side by side, which hides the latency of the additions.
  void clearRequests() {
    requests_.clear();
    directAt_.clear();
    directTerms_.clear();
  }
  void request(const int* material, const std::uint64_t* mask, int start, int end);
  void runRequests(const double* gamma);
  double requested(std::size_t k) const {
    const std::int32_t e = requests_[k];
    return e >= 0 ? entries_[e].value : e == kNoMaterial ? 0.0 : directValues_[-e - kFirstDirect];
  }

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t keyAt, keyWords;
    std::uint32_t termAt, termCount;
    std::uint64_t stamp;
    double value;
  };
  static constexpr std::int32_t kNoMaterial = -1;  // a request for fewer than two markers: 0
  static constexpr std::int32_t kFirstDirect = 2;  // request -2 - j: summed apart, directValues_[j]
  // The key of a pattern in scratchKey_; returns its hash and sets its length in words.
  std::uint64_t patternKey(const std::uint64_t* mask, int start, int end, int& words);
  std::int32_t find(std::uint64_t hash, const std::uint64_t* key, int words) const;
  // Adds a pattern; a full cache is cleared first when `mayClear`, else nothing is added and the
  // result is false (the pattern's terms are then in scratchTerms_).
  bool insert(std::uint64_t hash, const std::uint64_t* key, int words, const int* material, int start, int end,
              bool mayClear);
  void clear();

  const MarkerTable* markers_;
  double meanTract_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> keys_;
  std::vector<ConversionTerm> terms_;
  std::vector<std::int32_t> buckets_;  // open addressing, -1 for empty
  std::vector<std::uint64_t> scratchKey_;
  std::vector<ConversionTerm> scratchTerms_;
  std::vector<std::int32_t> requests_;  // entries, or kNoMaterial, or a direct value's code
  std::vector<std::uint32_t> directAt_;  // the terms of the requests summed apart
  std::vector<ConversionTerm> directTerms_;
  std::vector<double> directValues_;
  std::vector<std::int32_t> pending_;   // the entries runRequests sums
  std::uint64_t stamp_ = 1;
  bool memo_ = false;
  // rho_tot by span, for the current rows.
  std::vector<std::uint64_t> spanStamp_;
  std::vector<double> spanValue_;
};
