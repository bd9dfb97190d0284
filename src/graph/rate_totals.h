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

#include "graph/check.h"
#include "graph/rates.h"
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
  // `entry`, when given, receives the pattern's entry (see generation), or -1.
  double ancsTot(const double* gamma, const int* material, const std::uint64_t* mask, int start, int end,
                 std::int32_t* entry = nullptr);
  double rhoTot(const double* rho, int start, int end);
  // The next calls, until endRows, are made with these rows (one entry per gap): a pattern or
  // span met again reuses its value under them. newRows starts afresh; useRows keeps the values
  // of the last rows when they are these, bit for bit, so that a graph proposal made after a
  // refresh, under the rows that refresh set, finds the totals the refresh summed.
  void newRows(const double* gamma, const double* rho);
  void useRows(const double* gamma, const double* rho);
  // The next calls may use other rows without saying: no value is reused until newRows or
  // useRows.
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
  // Returns the pattern's entry (see generation), or -1.
  std::int32_t request(const int* material, const std::uint64_t* mask, int start, int end);
  // A request for a pattern known to be `entry` of the current generation: no key, no look-up.
  void requestEntry(std::int32_t entry) {
    TESSAL_ASSERT(entry >= 0 && static_cast<std::size_t>(entry) < entries_.size());
    requests_.push_back(entry);
  }
  void runRequests(const double* gamma);
  // Names the entries the cache holds: clearing it takes a new number, and no two caches ever
  // share one. An entry kept by a caller stays the same pattern while the number is unchanged,
  // so a node that keeps its patterns' entries skips their keys and look-ups at every refresh.
  std::uint64_t generation() const { return generation_; }
  // Whether `entry` of the current generation is the pattern of that material (for the checks).
  bool holds(std::int32_t entry, const std::uint64_t* mask, int start, int end);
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
  std::uint64_t generation_ = 0;
  bool memo_ = false;
  std::vector<double> stampGamma_, stampRho_;  // the rows of stamp_
  // rho_tot by span, for the current rows.
  std::vector<std::uint64_t> spanStamp_;
  std::vector<double> spanValue_;
};

// For the length of a scope (one proposal), the locus's cache reuses the totals it sums under the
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
