#include "graph/rate_totals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph/check.h"

namespace {

// Markers up to which parts are kept by span and by pair (20 bytes per span, about 21 MB at the
// limit); longer loci compute them at each call.
constexpr int kMaxMemoSpan = 1024;
// Terms of parts kept before their store starts afresh: 16 MB.
constexpr std::size_t kMaxTerms = 1 << 20;
constexpr std::uint32_t kNoTerms = UINT32_MAX;

// Prefix sums of the crossing-over rows, from the first gap on: prefix[k] sums the gaps before
// marker k, the length of each times its rate. Fills prefix[0 .. upTo].
void fillCrossingPrefix(const MarkerTable& markers, const double* rho, int upTo, double* prefix) {
  const int* pos = markers.pos.data();
  prefix[0] = 0;
  for (int k = 0; k < upTo; ++k) prefix[k + 1] = prefix[k] + (pos[k + 1] - pos[k]) * rho[k];
}

// A gap's conversion term under a unit rate: tract starts in the gap that reach its right marker.
double gapCoefficient(const MarkerTable& markers, const TractTable& t, int gap) {
  return t.cum(markers.pos[gap + 1] - markers.pos[gap] - 1);
}

// Prefix sums of the conversion rows times the gaps' terms, as fillCrossingPrefix.
void fillConversionPrefix(const double* gamma, const double* coef, int upTo, double* prefix) {
  prefix[0] = 0;
  for (int k = 0; k < upTo; ++k) prefix[k + 1] = prefix[k] + gamma[k] * coef[k];
}

// The two parts of ancs_tot that are not read off the prefix sums are sums, in order, of
// gamma[gap] * coef over terms that depend on the markers alone.
double termSum(const PartTerm* terms, std::size_t count, const double* gamma) {
  double sum = gamma[terms[0].gap] * terms[0].coef;
  for (std::size_t k = 1; k < count; ++k) sum += gamma[terms[k].gap] * terms[k].coef;
  return sum;
}

// The rate (times 1e6) of tract starts left of the material's first marker, which must reach it
// but not its last marker: a function of the span [start, end) alone.
std::size_t outerCount(int start) { return start == 0 ? 1 : static_cast<std::size_t>(start) + 2; }

void outerTerms(const MarkerTable& markers, const TractTable& t, double meanTract, int start, int end,
                PartTerm* terms) {
  auto C = [&t](long d) { return t.cum(d); };
  const int* pos = markers.pos.data();
  const long n = ni(50 * meanTract);
  const long ps = pos[start];
  const long pe = pos[end - 1];
  // Starts left of the locus, at gap 0's rate.
  *terms++ = {0, C(ps + n - 1) - C(pe + n - 1) + C(pe - 1)};
  if (start == 0) return;
  *terms++ = {0, -C(ps - 1)};
  // Neighbouring gaps share the table values at their common marker: each is looked up once.
  double fromStart = C(ps - pos[0] - 1), fromEnd = C(pe - pos[0] - 1);
  for (int i = 0; i <= start - 2; ++i) {
    const double nextFromStart = C(ps - pos[i + 1] - 1), nextFromEnd = C(pe - pos[i + 1] - 1);
    *terms++ = {i, fromStart - nextFromStart - fromEnd + nextFromEnd};
    fromStart = nextFromStart;
    fromEnd = nextFromEnd;
  }
  // fromStart and fromEnd are now those of marker start - 1.
  *terms = {start - 1, fromStart - fromEnd + C(pe - ps - 1)};
}

// The rate (times 1e6) of tract starts between two ancestral markers a < b - 1 with only
// non-ancestral ones between them: a start need only reach b.
std::size_t holeCount(int a, int b) { return static_cast<std::size_t>(b - a); }

void holeTerms(const MarkerTable& markers, const TractTable& t, int a, int b, PartTerm* terms) {
  const int* pos = markers.pos.data();
  double toPrevious = t.cum(pos[b] - pos[b - 1] - 1);
  *terms++ = {b - 1, toPrevious};
  for (int j = b - 1; j >= a + 1; --j) {
    const double further = t.cum(pos[b] - pos[j - 1] - 1);
    *terms++ = {j - 1, further - toPrevious};
    toPrevious = further;
  }
}

// ancs_tot from its parts, added from left to right: `runs(visit)` calls visit(first, last) for
// every run of neighbouring ancestral markers in order (the material's first marker counts as
// ancestral), `prefix(k)` is the conversion prefix sum at marker k and `hole(a, b)` the sum
// between two runs.
template <class Runs, class Prefix, class Hole>
double assemble(double outer, Runs&& runs, Prefix&& prefix, Hole&& hole) {
  double sum = outer;
  int previous = -1;
  runs([&](int first, int last) {
    if (previous >= 0) sum += hole(previous, first);
    if (last > first) sum += prefix(last) - prefix(first);
    previous = last;
  });
  TESSAL_ASSERT(sum > 0);
  return 1e-6 * sum;
}

}  // namespace

double rho_tot(const MarkerTable& markers, const double* rho, int a, int b) {
  if (a >= b - 1) return 0;
  thread_local std::vector<double> prefix;
  prefix.resize(static_cast<std::size_t>(b));
  fillCrossingPrefix(markers, rho, b - 1, prefix.data());
  return 1e-6 * (prefix[b - 1] - prefix[a]);
}

double ancs_tot(const MarkerTable& markers, const double* gamma, const int* material, double meanTract, int start,
                int end) {
  if (end - start < 2) return 0;
  const TractTable& t = TractTable::forMean(meanTract);
  thread_local std::vector<double> coef, prefix;
  coef.resize(static_cast<std::size_t>(end));
  prefix.resize(static_cast<std::size_t>(end));
  for (int k = 0; k + 1 < end; ++k) coef[k] = gapCoefficient(markers, t, k);
  fillConversionPrefix(gamma, coef.data(), end - 1, prefix.data());
  auto runs = [&](auto&& visit) {
    int first = start, last = start;
    for (int i = start + 1; i < end; ++i) {
      if (material[i] == kNotAncestral) continue;
      if (i != last + 1) {
        visit(first, last);
        first = i;
      }
      last = i;
    }
    visit(first, last);
  };
  thread_local std::vector<PartTerm> terms;
  terms.resize(outerCount(start));
  outerTerms(markers, t, meanTract, start, end, terms.data());
  const double outer = termSum(terms.data(), terms.size(), gamma);
  auto hole = [&](int a, int b) {
    terms.resize(holeCount(a, b));
    holeTerms(markers, t, a, b, terms.data());
    return termSum(terms.data(), terms.size(), gamma);
  };
  return assemble(outer, runs, [&](int k) { return prefix[k]; }, hole);
}

RateTotalsCache::RateTotalsCache(const MarkerTable* markers, double meanTract)
    : markers_(markers), meanTract_(meanTract) {
  if (markers_->snpcount <= kMaxMemoSpan) {
    const std::size_t spans = static_cast<std::size_t>(markers_->snpcount + 1) * (markers_->snpcount + 1);
    rows_.parts.assign(spans, Part{});
    termsAt_.assign(spans, kNoTerms);
  }
}

void RateTotalsCache::newRows(const double* gamma, const double* rho) {
  RowsMemo& m = rows_;
  ++m.stamp;
  const int n = markers_->snpcount;
  const std::size_t gaps = n > 1 ? n - 1 : 0;
  m.gamma.assign(gamma, gamma + gaps);
  m.rho.assign(rho, rho + gaps);
  m.conversionPrefix.clear();  // made on first use: the tract tables may not be ready yet
  m.crossingPrefix.resize(gaps + 1);
  fillCrossingPrefix(*markers_, rho, static_cast<int>(gaps), m.crossingPrefix.data());
  memo_ = true;
}

void RateTotalsCache::useRows(const double* gamma, const double* rho) {
  const std::size_t gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  const RowsMemo& m = rows_;
  // Compared as bits: equal doubles can differ in sign of zero, and NaN is never equal.
  if (m.gamma.size() == gaps && std::memcmp(m.gamma.data(), gamma, gaps * sizeof(double)) == 0 &&
      std::memcmp(m.rho.data(), rho, gaps * sizeof(double)) == 0) {
    memo_ = true;
  } else {
    newRows(gamma, rho);
  }
}

const double* RateTotalsCache::conversionPrefix(const double* gamma) {
  if (memo_ && !rows_.conversionPrefix.empty()) return rows_.conversionPrefix.data();
  const int n = markers_->snpcount;
  const int gaps = n > 1 ? n - 1 : 0;
  if (tracts_ == nullptr) {
    tracts_ = &TractTable::forMean(meanTract_);
    gapCoef_.resize(gaps);
    for (int k = 0; k < gaps; ++k) gapCoef_[k] = gapCoefficient(*markers_, *tracts_, k);
  }
  // Under the rows of a scope, made once; outside one, made afresh for the rows given.
  std::vector<double>& prefix = memo_ ? rows_.conversionPrefix : scratchPrefix_;
  prefix.resize(gaps + 1);
  fillConversionPrefix(gamma, gapCoef_.data(), gaps, prefix.data());
  return prefix.data();
}

const double* RateTotalsCache::crossingPrefix(const double* rho) {
  if (memo_) return rows_.crossingPrefix.data();
  const int gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  scratchPrefix_.resize(gaps + 1);
  fillCrossingPrefix(*markers_, rho, gaps, scratchPrefix_.data());
  return scratchPrefix_.data();
}

const PartTerm* RateTotalsCache::partTerms(std::size_t place, std::size_t count, int a, int b, bool outer) {
  if (termsAt_[place] == kNoTerms) {
    if (terms_.size() + count > kMaxTerms) {
      terms_.clear();
      std::fill(termsAt_.begin(), termsAt_.end(), kNoTerms);
    }
    termsAt_[place] = static_cast<std::uint32_t>(terms_.size());
    terms_.resize(terms_.size() + count);
    writeTerms(a, b, outer, terms_.data() + termsAt_[place]);
  }
  return terms_.data() + termsAt_[place];
}

void RateTotalsCache::writeTerms(int a, int b, bool outer, PartTerm* terms) const {
  if (outer) {
    outerTerms(*markers_, *tracts_, meanTract_, a, b, terms);
  } else {
    holeTerms(*markers_, *tracts_, a, b, terms);
  }
}

double RateTotalsCache::part(const double* gamma, int a, int b, bool outer) {
  const std::size_t count = outer ? outerCount(a) : holeCount(a, b);
  if (termsAt_.empty()) {
    scratchTerms_.resize(count);
    writeTerms(a, b, outer, scratchTerms_.data());
    return termSum(scratchTerms_.data(), count, gamma);
  }
  const std::size_t stride = static_cast<std::size_t>(markers_->snpcount) + 1;
  const std::size_t place = outer ? a * stride + b : b * stride + a;
  if (!memo_) return termSum(partTerms(place, count, a, b, outer), count, gamma);
  Part& x = rows_.parts[place];
  if (x.stamp != rows_.stamp) {
    x.value = termSum(partTerms(place, count, a, b, outer), count, gamma);
    x.stamp = rows_.stamp;
  }
  return x.value;
}

double RateTotalsCache::ancsTot(const double* gamma, const std::uint64_t* mask, int start, int end) {
  if (end - start < 2) return 0;
  const double* prefix = conversionPrefix(gamma);
  // The runs of set bits from the mask's words, the first marker counted as set; a run that
  // reaches the end of a word is held back until the next word tells whether it goes on.
  auto runs = [&](auto&& visit) {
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
  };
  return assemble(part(gamma, start, end, true), runs, [prefix](int k) { return prefix[k]; },
                  [&](int a, int b) { return part(gamma, a, b, false); });
}

double RateTotalsCache::rhoTot(const double* rho, int start, int end) {
  if (start >= end - 1) return 0;
  const double* prefix = crossingPrefix(rho);
  return 1e-6 * (prefix[end - 1] - prefix[start]);
}
