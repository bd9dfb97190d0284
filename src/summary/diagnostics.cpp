// Posterior summaries, ESS and R-hat. See diagnostics.h for the definitions and their source.
#include "summary/diagnostics.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_fft_complex.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace summary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double variance(const std::vector<double>& x) {  // with n - 1 in the denominator
  const double m = mean(x);
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

// Autocovariances of x at lags 0..n-1 with n in the denominator, by FFT of the centred series
// padded to a power of two at least 2n (so that the circular products do not wrap around).
std::vector<double> autocovariance(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::size_t size = 1;
  while (size < 2 * n) size *= 2;
  const double m = mean(x);
  std::vector<double> packed(2 * size, 0.0);  // real and imaginary parts, interleaved
  for (std::size_t i = 0; i < n; ++i) packed[2 * i] = x[i] - m;
  gsl_fft_complex_radix2_forward(packed.data(), 1, size);
  for (std::size_t i = 0; i < size; ++i) {
    const double re = packed[2 * i], im = packed[2 * i + 1];
    packed[2 * i] = re * re + im * im;
    packed[2 * i + 1] = 0;
  }
  gsl_fft_complex_radix2_inverse(packed.data(), 1, size);
  std::vector<double> acov(n);
  for (std::size_t t = 0; t < n; ++t) acov[t] = packed[2 * t] / static_cast<double>(n);
  return acov;
}

bool usable(const Chains& chains) {
  if (chains.empty()) return false;
  const std::size_t n = chains[0].size();
  if (n < kMinDraws) return false;
  double lo = chains[0][0], hi = chains[0][0];
  for (const auto& c : chains) {
    if (c.size() != n) return false;
    for (double v : c) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return hi - lo > std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(hi));
}

}  // namespace

double mean(const std::vector<double>& values) {
  if (values.empty()) return kNaN;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double quantileSorted(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return kNaN;
  const double h = (static_cast<double>(sorted.size()) - 1) * p;
  const std::size_t h0 = static_cast<std::size_t>(std::floor(h));
  if (h0 + 1 >= sorted.size()) return sorted.back();
  return sorted[h0] + (h - static_cast<double>(h0)) * (sorted[h0 + 1] - sorted[h0]);
}

double quantile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return quantileSorted(values, p);
}

PosteriorSummary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {mean(values), quantileSorted(values, 0.5), quantileSorted(values, 0.025),
          quantileSorted(values, 0.975)};
}

Chains splitChains(const Chains& chains) {
  Chains halves;
  for (const auto& c : chains) {
    const std::size_t half = c.size() / 2;
    halves.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(half));
    halves.emplace_back(c.end() - static_cast<std::ptrdiff_t>(half), c.end());
  }
  return halves;
}

Chains rankNormalise(const Chains& chains) {
  struct Draw {
    double value;
    std::size_t chain, index;
  };
  std::vector<Draw> draws;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    for (std::size_t i = 0; i < chains[c].size(); ++i) draws.push_back({chains[c][i], c, i});
  }
  std::sort(draws.begin(), draws.end(), [](const Draw& a, const Draw& b) { return a.value < b.value; });
  Chains z = chains;
  const double total = static_cast<double>(draws.size());
  for (std::size_t first = 0; first < draws.size();) {
    std::size_t last = first;
    while (last + 1 < draws.size() && draws[last + 1].value == draws[first].value) ++last;
    // Ranks count from 1; tied draws share the average of theirs.
    const double rank = (static_cast<double>(first + last) + 2) / 2;
    const double score = gsl_cdf_ugaussian_Pinv((rank - 0.375) / (total + 0.25));
    for (std::size_t k = first; k <= last; ++k) z[draws[k].chain][draws[k].index] = score;
    first = last + 1;
  }
  return z;
}

double essOf(const Chains& chains) {
  const std::size_t m = chains.size();
  const std::size_t n = chains[0].size();
  const double dn = static_cast<double>(n);
  std::vector<std::vector<double>> acov;
  std::vector<double> chainMeans;
  for (const auto& c : chains) {
    acov.push_back(autocovariance(c));
    chainMeans.push_back(mean(c));
  }
  auto meanAcov = [&](std::size_t t) {
    double s = 0;
    for (const auto& a : acov) s += a[t];
    return s / static_cast<double>(m);
  };
  const double withinVar = meanAcov(0) * dn / (dn - 1);
  double varPlus = withinVar * (dn - 1) / dn;
  if (m > 1) varPlus += variance(chainMeans);
  auto rhoHat = [&](std::size_t t) { return 1 - (withinVar - meanAcov(t)) / varPlus; };

  // Geyer's initial positive sequence: the autocorrelations are taken in pairs (even lag, odd
  // lag) while the pair sums stay positive. Indices are signed: the bounds below go negative
  // when the first pair already ends the sequence.
  const long long len = static_cast<long long>(n);
  std::vector<double> rho(n + 1, 0.0);
  rho[0] = 1;
  double even = 1, odd = rhoHat(1);
  rho[1] = odd;
  long long t = 1;
  while (t < len - 3 && even + odd > 0) {
    even = rhoHat(static_cast<std::size_t>(t + 1));
    odd = rhoHat(static_cast<std::size_t>(t + 2));
    if (even + odd >= 0) {
      rho[static_cast<std::size_t>(t + 1)] = even;
      rho[static_cast<std::size_t>(t + 2)] = odd;
    }
    t += 2;
  }
  const long long maxT = t - 2;
  // The last even-lag term, when positive, reduces the estimate's variance for antithetic chains.
  if (even > 0) rho[static_cast<std::size_t>(maxT + 1)] = even;
  // Geyer's initial monotone sequence: the pair sums may not increase.
  for (long long s = 1; s <= maxT - 2; s += 2) {
    const std::size_t u = static_cast<std::size_t>(s);
    if (rho[u + 1] + rho[u + 2] > rho[u - 1] + rho[u]) {
      rho[u + 1] = (rho[u - 1] + rho[u]) / 2;
      rho[u + 2] = rho[u + 1];
    }
  }
  double sum = 0;
  for (long long k = 0; k <= maxT; ++k) sum += rho[static_cast<std::size_t>(k)];
  const double draws = static_cast<double>(m * n);
  // ESS is capped at S log10(S), as in Stan and ArviZ.
  const double tau = std::max(-1 + 2 * sum + rho[static_cast<std::size_t>(maxT + 1)], 1 / std::log10(draws));
  return draws / tau;
}

double rhatOf(const Chains& chains) {
  const double n = static_cast<double>(chains[0].size());
  std::vector<double> means, variances;
  for (const auto& c : chains) {
    means.push_back(mean(c));
    variances.push_back(variance(c));
  }
  const double between = n * variance(means);
  const double within = mean(variances);
  return std::sqrt((between / within + n - 1) / n);
}

double bulkEss(const Chains& chains) {
  if (!usable(chains)) return kNaN;
  return essOf(rankNormalise(splitChains(chains)));
}

double rankRhat(const Chains& chains) {
  if (!usable(chains)) return kNaN;
  const Chains split = splitChains(chains);
  const double bulk = rhatOf(rankNormalise(split));
  std::vector<double> all;
  for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
  const double median = quantile(all, 0.5);
  Chains folded = chains;
  for (auto& c : folded) {
    for (double& v : c) v = std::fabs(v - median);
  }
  const double tail = rhatOf(rankNormalise(splitChains(folded)));
  // A folded quantity can be constant (two values symmetric about the median): no information.
  if (std::isnan(tail)) return bulk;
  return std::max(bulk, tail);
}

}  // namespace summary
