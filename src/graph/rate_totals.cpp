#include "graph/rate_totals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph/check.h"

namespace {

// Markers up to which holes and spans' tails are kept by pair (24 bytes per pair, about 25 MB at
// the limit); longer loci compute them at each call.
constexpr int kMaxMemoSpan = 1024;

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

// The rate (times 1e6) of tract starts left of the material's first marker, which must reach it
// but not its last marker. Starts left of the locus, all at gap 0's rate, come first: with
// a = C(ps + n - 1), b = C(pe + n - 1), c = C(pe - 1) and d = C(ps - 1) (0 for the first marker of
// the locus), gap 0's rate times a - b + c - d. A start in a gap of the locus reaches a base x
// right of it with chance q^(x - start - 1), so those that reach the last marker are q^(pe - ps) of
// those that reach the first: the second part is 1 - q^(pe - ps) times `decayed`, the rate of
// starts in the locus left of the material that reach its first marker.
double outerPart(double gamma0, double a, double b, double c, double d, double spanTail, double decayed) {
  return gamma0 * (a - b + c - d) + (1 - spanTail) * decayed;
}

// decayed[k], the rate of starts in the gaps left of marker k that reach it, for k = 0 .. upTo:
// those of gap k - 1 (its rate times C(length - 1)) and those of the gaps before, which had to
// reach marker k - 1 and then cross gap k - 1 (q^length, `decay`).
void fillDecayed(const double* gamma, const double* coef, const double* decay, int upTo, double* decayed) {
  decayed[0] = 0;
  for (int k = 0; k < upTo; ++k) decayed[k + 1] = decay[k] * decayed[k] + gamma[k] * coef[k];
}

// The rate (times 1e6) of tract starts between two ancestral markers a < b - 1 with only
// non-ancestral ones between them, which need only reach b: gap by gap from a, as fillDecayed.
double holePart(const double* gamma, const double* coef, const double* decay, int a, int b) {
  double sum = 0;
  for (int k = a; k < b; ++k) sum = decay[k] * sum + gamma[k] * coef[k];
  return sum;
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
  thread_local std::vector<double> coef, decay, prefix, decayed;
  coef.resize(static_cast<std::size_t>(end));
  decay.resize(static_cast<std::size_t>(end));
  prefix.resize(static_cast<std::size_t>(end));
  decayed.resize(static_cast<std::size_t>(end));
  const int* pos = markers.pos.data();
  for (int k = 0; k + 1 < end; ++k) {
    coef[k] = gapCoefficient(markers, t, k);
    decay[k] = t.tail(pos[k + 1] - pos[k]);
  }
  fillConversionPrefix(gamma, coef.data(), end - 1, prefix.data());
  fillDecayed(gamma, coef.data(), decay.data(), start, decayed.data());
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
  const long n = leftReach(meanTract);
  const long ps = pos[start], pe = pos[end - 1];
  const double outer =
      outerPart(gamma[0], t.cum(ps + n - 1), t.cum(pe + n - 1), t.cum(pe - 1), t.cum(ps - 1), t.tail(pe - ps), decayed[start]);
  auto hole = [&](int a, int b) { return holePart(gamma, coef.data(), decay.data(), a, b); };
  return assemble(outer, runs, [&](int k) { return prefix[k]; }, hole);
}

RateTotalsCache::RateTotalsCache(const MarkerTable* markers, double meanTract)
    : markers_(markers), meanTract_(meanTract) {
  if (markers_->snpcount <= kMaxMemoSpan) {
    const std::size_t spans = static_cast<std::size_t>(markers_->snpcount + 1) * (markers_->snpcount + 1);
    rows_.holes.assign(spans, Part{});
    spanTails_.assign(spans, -1);
  }
}

void RateTotalsCache::newRows(const double* gamma, const double* rho) {
  RowsMemo& m = rows_;
  ++m.stamp;
  const int n = markers_->snpcount;
  const std::size_t gaps = n > 1 ? n - 1 : 0;
  m.gamma.assign(gamma, gamma + gaps);
  m.rho.assign(rho, rho + gaps);
  // Made on first use: the tract tables may not be ready yet.
  m.conversionPrefix.clear();
  m.decayed.clear();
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

RateTotalsCache::ConversionSums RateTotalsCache::conversionSums(const double* gamma) {
  // Under the rows of a scope, made once: the common case, kept short.
  if (memo_ && !rows_.conversionPrefix.empty()) {
    return {rows_.conversionPrefix.data(), rows_.decayed.data()};
  }
  return makeConversionSums(gamma);
}

RateTotalsCache::GapTables RateTotalsCache::gapTables() {
  if (tracts_ == nullptr) makeGapTables();
  return {tracts_, gapCoef_.data(), gapDecay_.data(), reachedFromLeft_.data(), before_.data()};
}

void RateTotalsCache::makeGapTables() {
  const int n = markers_->snpcount;
  const int gaps = n > 1 ? n - 1 : 0;
  tracts_ = &TractTable::forMean(meanTract_);
  const TractTable& t = *tracts_;
  const int* pos = markers_->pos.data();
  const long reach = leftReach(meanTract_);
  gapCoef_.resize(gaps);
  gapDecay_.resize(gaps);
  for (int k = 0; k < gaps; ++k) {
    gapCoef_[k] = gapCoefficient(*markers_, t, k);
    gapDecay_[k] = t.tail(pos[k + 1] - pos[k]);
  }
  reachedFromLeft_.resize(n);
  before_.resize(n);
  for (int k = 0; k < n; ++k) {
    reachedFromLeft_[k] = t.cum(pos[k] + reach - 1);
    before_[k] = t.cum(pos[k] - 1);
  }
}

RateTotalsCache::ConversionSums RateTotalsCache::makeConversionSums(const double* gamma) {
  const int gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  if (tracts_ == nullptr) makeGapTables();
  // Under the rows of a scope, made once; outside one, made afresh for the rows given.
  std::vector<double>& prefix = memo_ ? rows_.conversionPrefix : scratchPrefix_;
  std::vector<double>& decayed = memo_ ? rows_.decayed : scratchDecayed_;
  prefix.resize(gaps + 1);
  decayed.resize(gaps + 1);
  fillConversionPrefix(gamma, gapCoef_.data(), gaps, prefix.data());
  fillDecayed(gamma, gapCoef_.data(), gapDecay_.data(), gaps, decayed.data());
  return {prefix.data(), decayed.data()};
}

const double* RateTotalsCache::crossingPrefix(const double* rho) {
  if (memo_) return rows_.crossingPrefix.data();
  const int gaps = markers_->snpcount > 1 ? markers_->snpcount - 1 : 0;
  scratchPrefix_.resize(gaps + 1);
  fillCrossingPrefix(*markers_, rho, gaps, scratchPrefix_.data());
  return scratchPrefix_.data();
}

double RateTotalsCache::hole(const double* gamma, int a, int b) {
  if (rows_.holes.empty() || !memo_) return holePart(gamma, gapCoef_.data(), gapDecay_.data(), a, b);
  Part& x = rows_.holes[a * (static_cast<std::size_t>(markers_->snpcount) + 1) + b];
  if (x.stamp != rows_.stamp) {
    x.value = holePart(gamma, gapCoef_.data(), gapDecay_.data(), a, b);
    x.stamp = rows_.stamp;
  }
  return x.value;
}

double RateTotalsCache::spanTail(int start, int end) {
  auto tail = [&] { return tracts_->tail(markers_->pos[end - 1] - markers_->pos[start]); };
  if (spanTails_.empty()) return tail();
  double& x = spanTails_[start * (static_cast<std::size_t>(markers_->snpcount) + 1) + end];
  if (x < 0) x = tail();
  return x;
}

double RateTotalsCache::ancsTot(const double* gamma, const std::uint64_t* mask, int start, int end) {
  if (end - start < 2) return 0;
  const ConversionSums sums = conversionSums(gamma);
  const double* prefix = sums.prefix;
  const double outer = outerPart(gamma[0], reachedFromLeft_[start], reachedFromLeft_[end - 1], before_[end - 1],
                                 before_[start], spanTail(start, end), sums.decayed[start]);
  auto runs = [&](auto&& visit) { forEachAncestralRun(mask, start, end, visit); };
  return assemble(outer, runs, [prefix](int k) { return prefix[k]; },
                  [&](int a, int b) { return hole(gamma, a, b); });
}

double RateTotalsCache::rhoTot(const double* rho, int start, int end) {
  if (start >= end - 1) return 0;
  const double* prefix = crossingPrefix(rho);
  return 1e-6 * (prefix[end - 1] - prefix[start]);
}
