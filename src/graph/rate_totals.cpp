#include "graph/rate_totals.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "graph/check.h"

void ancsTotTerms(const MarkerTable& markers, const int* material, double meanTract, int start, int end,
                  std::vector<ConversionTerm>& terms) {
  terms.clear();
  if (end - start < 2) return;
  const TractTable& t = TractTable::forMean(meanTract);
  auto C = [&t](long d) { return t.cum(d); };
  const int* pos = markers.pos.data();
  const long n = ni(50 * meanTract);
  const long ps = pos[start];
  const long pe = pos[end - 1];

  // Starts left of the material must reach its first marker but not its last.
  terms.push_back({0, C(ps + n - 1) - C(pe + n - 1) + C(pe - 1)});
  // Neighbouring gaps share the table values at their common marker: each is looked up once
  // (the table is large, and its look-ups miss the cache), and every coefficient is the same
  // expression of the same values as ever.
  if (start > 0) {
    // Subtracting gamma[0] c is adding gamma[0] (-c), to the last bit.
    terms.push_back({0, -C(ps - 1)});
    double fromStart = C(ps - pos[0] - 1), fromEnd = C(pe - pos[0] - 1);
    for (int i = 0; i <= start - 2; ++i) {
      const double nextFromStart = C(ps - pos[i + 1] - 1), nextFromEnd = C(pe - pos[i + 1] - 1);
      terms.push_back({i, fromStart - nextFromStart - fromEnd + nextFromEnd});
      fromStart = nextFromStart;
      fromEnd = nextFromEnd;
    }
    // fromStart and fromEnd are now those of marker start - 1.
    terms.push_back({start - 1, fromStart - fromEnd + C(pe - ps - 1)});
  }
  // Starts inside the material need only reach the next ancestral marker.
  int last = start;
  for (int i = start + 1; i <= end - 1; ++i) {
    if (material[i] == kNotAncestral) continue;
    double toPrevious = C(pos[i] - pos[i - 1] - 1);
    terms.push_back({i - 1, toPrevious});
    for (int j = i - 1; j >= last + 1; --j) {
      const double further = C(pos[i] - pos[j - 1] - 1);
      terms.push_back({j - 1, further - toPrevious});
      toPrevious = further;
    }
    last = i;
  }
}

double replayAncsTot(const ConversionTerm* terms, std::size_t count, const double* gamma) {
  if (count == 0) return 0;
  double tacs = gamma[terms[0].gap] * terms[0].coef;
  for (std::size_t k = 1; k < count; ++k) tacs += gamma[terms[k].gap] * terms[k].coef;
  TESSAL_ASSERT(tacs > 0);
  return 1e-6 * tacs;
}

double ancs_tot(const MarkerTable& markers, const double* gamma, const int* material, double meanTract, int start,
                int end) {
  thread_local std::vector<ConversionTerm> terms;
  ancsTotTerms(markers, material, meanTract, start, end, terms);
  return replayAncsTot(terms.data(), terms.size(), gamma);
}

namespace {

// Patterns and coefficient terms a cache holds before it starts afresh: a few megabytes.
constexpr std::size_t kMaxEntries = 8192;
constexpr std::size_t kMaxTerms = 1 << 18;
constexpr int kMaxMemoSpan = 1024;  // markers up to which rho_tot values are kept by span

std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h ^= x + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xBF58476D1CE4E5B9ULL;
}

}  // namespace

RateTotalsCache::RateTotalsCache(const MarkerTable* markers, double meanTract)
    : markers_(markers), meanTract_(meanTract) {
  clear();
  if (markers_->snpcount <= kMaxMemoSpan) {
    const std::size_t spans = static_cast<std::size_t>(markers_->snpcount + 1) * (markers_->snpcount + 1);
    spanStamp_.assign(spans, 0);
    spanValue_.assign(spans, 0);
  }
}

void RateTotalsCache::clear() {
  // Chains run on several threads, each with caches of its own.
  static std::atomic<std::uint64_t> lastGeneration{0};
  generation_ = ++lastGeneration;
  entries_.clear();
  keys_.clear();
  terms_.clear();
  buckets_.assign(2 * kMaxEntries, -1);
}

void RateTotalsCache::newRows(const double* gamma, const double* rho) {
  ++stamp_;
  const std::size_t gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  stampGamma_.assign(gamma, gamma + gaps);
  stampRho_.assign(rho, rho + gaps);
  memo_ = true;
}

void RateTotalsCache::useRows(const double* gamma, const double* rho) {
  const std::size_t gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  // Compared as bits: equal doubles can differ in sign of zero, and NaN is never equal.
  const bool same = stampGamma_.size() == gaps && stampRho_.size() == gaps &&
                    std::memcmp(stampGamma_.data(), gamma, gaps * sizeof(double)) == 0 &&
                    std::memcmp(stampRho_.data(), rho, gaps * sizeof(double)) == 0;
  if (same) {
    memo_ = true;
  } else {
    newRows(gamma, rho);
  }
}

std::int32_t RateTotalsCache::find(std::uint64_t hash, const std::uint64_t* key, int words) const {
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t b = hash & mask;; b = (b + 1) & mask) {
    const std::int32_t e = buckets_[b];
    if (e < 0) return -1;
    const Entry& x = entries_[e];
    if (x.hash == hash && static_cast<int>(x.keyWords) == words &&
        std::equal(key, key + words, keys_.begin() + x.keyAt)) {
      return e;
    }
  }
}

bool RateTotalsCache::insert(std::uint64_t hash, const std::uint64_t* key, int words, const int* material, int start,
                             int end, bool mayClear) {
  ancsTotTerms(*markers_, material, meanTract_, start, end, scratchTerms_);
  if (entries_.size() >= kMaxEntries || terms_.size() + scratchTerms_.size() > kMaxTerms) {
    if (!mayClear) return false;
    clear();
  }
  Entry x{hash, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(words),
          static_cast<std::uint32_t>(terms_.size()), static_cast<std::uint32_t>(scratchTerms_.size()), 0, 0};
  keys_.insert(keys_.end(), key, key + words);
  terms_.insert(terms_.end(), scratchTerms_.begin(), scratchTerms_.end());
  const std::size_t mask = buckets_.size() - 1;
  std::size_t b = hash & mask;
  while (buckets_[b] >= 0) b = (b + 1) & mask;
  buckets_[b] = static_cast<std::int32_t>(entries_.size());
  entries_.push_back(x);
  return true;
}

std::uint64_t RateTotalsCache::patternKey(const std::uint64_t* mask, int start, int end, int& words) {
  // The key: the span, then one bit per marker of it, set where the material is ancestral.
  const int span = end - start;
  words = 1 + (span + 63) / 64;
  const int maskWords = (markers_->snpcount + 63) / 64;
  scratchKey_.resize(words);
  scratchKey_[0] = static_cast<std::uint64_t>(start) | static_cast<std::uint64_t>(end) << 32;
  for (int w = 0; w + 1 < words; ++w) {
    const int first = start + 64 * w;
    const int q = first / 64, r = first % 64;
    std::uint64_t v = mask[q] >> r;
    if (r != 0 && q + 1 < maskWords) v |= mask[q + 1] << (64 - r);
    const int left = span - 64 * w;
    if (left < 64) v &= (std::uint64_t{1} << left) - 1;
    scratchKey_[1 + w] = v;
  }
  std::uint64_t hash = 0;
  for (int w = 0; w < words; ++w) hash = mix(hash, scratchKey_[w]);
  // The buckets are picked by the low bits, which a multiplication leaves depending on the low
  // bits of the key alone: fold the high half in.
  return hash ^ hash >> 32;
}

double RateTotalsCache::ancsTot(const double* gamma, const int* material, const std::uint64_t* mask, int start,
                                int end, std::int32_t* entry) {
  if (entry != nullptr) *entry = -1;
  if (end - start < 2) return 0;
  int words;
  const std::uint64_t hash = patternKey(mask, start, end, words);
  std::int32_t e = find(hash, scratchKey_.data(), words);
  if (e < 0) {
    insert(hash, scratchKey_.data(), words, material, start, end, true);
    e = static_cast<std::int32_t>(entries_.size()) - 1;
  }
  if (entry != nullptr) *entry = e;
  Entry& x = entries_[e];
  if (memo_ && x.stamp == stamp_) return x.value;
  const double value = replayAncsTot(terms_.data() + x.termAt, x.termCount, gamma);
  if (memo_) {
    x.stamp = stamp_;
    x.value = value;
  }
  return value;
}

std::int32_t RateTotalsCache::request(const int* material, const std::uint64_t* mask, int start, int end) {
  if (end - start < 2) {
    requests_.push_back(kNoMaterial);
    return -1;
  }
  int words;
  const std::uint64_t hash = patternKey(mask, start, end, words);
  std::int32_t e = find(hash, scratchKey_.data(), words);
  if (e < 0) {
    // A full cache is not cleared while requests hold its entries: a new pattern then waits
    // with its own terms, summed apart.
    if (!insert(hash, scratchKey_.data(), words, material, start, end, false)) {
      requests_.push_back(-kFirstDirect - static_cast<std::int32_t>(directAt_.size()));
      directAt_.push_back(static_cast<std::uint32_t>(directTerms_.size()));
      directTerms_.insert(directTerms_.end(), scratchTerms_.begin(), scratchTerms_.end());
      return -1;
    }
    e = static_cast<std::int32_t>(entries_.size()) - 1;
  }
  requests_.push_back(e);
  return e;
}

bool RateTotalsCache::holds(std::int32_t entry, const std::uint64_t* mask, int start, int end) {
  if (end - start < 2 || entry < 0 || static_cast<std::size_t>(entry) >= entries_.size()) return false;
  int words;
  const std::uint64_t hash = patternKey(mask, start, end, words);
  return find(hash, scratchKey_.data(), words) == entry;
}

void RateTotalsCache::runRequests(const double* gamma) {
  TESSAL_ASSERT(memo_);
  pending_.clear();
  for (std::int32_t e : requests_) {
    if (e >= 0 && entries_[e].stamp != stamp_) {
      entries_[e].stamp = stamp_;
      pending_.push_back(e);
    }
  }
  // Four sums at a time, term by term; each adds its own terms in its own order.
  constexpr std::size_t kLanes = 4;
  std::size_t k = 0;
  for (; k + kLanes <= pending_.size(); k += kLanes) {
    const ConversionTerm* t[kLanes];
    std::size_t count[kLanes];
    double sum[kLanes];
    std::size_t common = SIZE_MAX;
    for (std::size_t j = 0; j < kLanes; ++j) {
      const Entry& x = entries_[pending_[k + j]];
      t[j] = terms_.data() + x.termAt;
      count[j] = x.termCount;
      common = std::min(common, count[j]);
      sum[j] = gamma[t[j][0].gap] * t[j][0].coef;
    }
    for (std::size_t i = 1; i < common; ++i) {
      for (std::size_t j = 0; j < kLanes; ++j) sum[j] += gamma[t[j][i].gap] * t[j][i].coef;
    }
    for (std::size_t j = 0; j < kLanes; ++j) {
      for (std::size_t i = common; i < count[j]; ++i) sum[j] += gamma[t[j][i].gap] * t[j][i].coef;
      TESSAL_ASSERT(sum[j] > 0);
      entries_[pending_[k + j]].value = 1e-6 * sum[j];
    }
  }
  for (; k < pending_.size(); ++k) {
    Entry& x = entries_[pending_[k]];
    x.value = replayAncsTot(terms_.data() + x.termAt, x.termCount, gamma);
  }
  directValues_.resize(directAt_.size());
  for (std::size_t j = 0; j < directAt_.size(); ++j) {
    const std::size_t end = j + 1 < directAt_.size() ? directAt_[j + 1] : directTerms_.size();
    directValues_[j] = replayAncsTot(directTerms_.data() + directAt_[j], end - directAt_[j], gamma);
  }
}

double RateTotalsCache::rhoTot(const double* rho, int start, int end) {
  if (!memo_ || spanStamp_.empty() || start < 0 || end < 0) return rho_tot(*markers_, rho, start, end);
  const std::size_t k = static_cast<std::size_t>(start) * (markers_->snpcount + 1) + end;
  if (spanStamp_[k] != stamp_) {
    spanValue_[k] = rho_tot(*markers_, rho, start, end);
    spanStamp_[k] = stamp_;
  }
  return spanValue_[k];
}
