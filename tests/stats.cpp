/*
 * Gives p-values for comparing random samples with each other or with a known distribution. Both
 * Kolmogorov-Smirnov tests sort their own copies, find the largest gap D between distribution
 * functions and turn it into a tail probability through ksPValue. The chi-square test works on
 * binned counts instead.
 */
#include "stats.h"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The Kolmogorov distribution's upper tail at lambda.
double kolmogorovQ(double lambda) {
  // Near zero the series converges too slowly: at lambda 0 its 100 terms cancel to 0, where the
  // tail is 1.
  if (lambda < 0.2) return 1;
  double sum = 0, sign = 1;
  for (int j = 1; j <= 100; ++j) {
    const double term = sign * std::exp(-2.0 * j * j * lambda * lambda);
    sum += term;
    if (std::fabs(term) < 1e-12) break;
    sign = -sign;
  }
  return std::clamp(2 * sum, 0.0, 1.0);
}

double ksPValue(double d, double ne) {
  const double root = std::sqrt(ne);
  return kolmogorovQ((root + 0.12 + 0.11 / root) * d);
}

}  // namespace

KsResult ksTwoSample(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t i = 0, j = 0;
  double d = 0;
  while (i < a.size() && j < b.size()) {
    // Both indexes pass every value equal to x before the gap is measured, so ties add no false
    // difference.
    const double x = std::min(a[i], b[j]);
    while (i < a.size() && a[i] <= x) ++i;
    while (j < b.size() && b[j] <= x) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / a.size() - static_cast<double>(j) / b.size()));
  }
  const double ne = static_cast<double>(a.size()) * b.size() / (a.size() + b.size());
  return {d, ksPValue(d, ne)};
}

KsResult ksOneSample(std::vector<double> a, const std::function<double(double)>& cdf) {
  std::sort(a.begin(), a.end());
  const double n = static_cast<double>(a.size());
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double f = cdf(a[i]);
    // The empirical function jumps at each point, so both sides count: a single value with f = 0.3
    // gives max(0.7, 0.3) = 0.7.
    d = std::max({d, std::fabs((i + 1) / n - f), std::fabs(f - i / n)});
  }
  return {d, ksPValue(d, n)};
}

double chiSquareTwoSample(const std::vector<int>& a, const std::vector<int>& b, int top) {
  std::vector<double> ca(top + 1, 0), cb(top + 1, 0);
  for (int x : a) ca[std::min(std::max(x, 0), top)] += 1;
  for (int x : b) cb[std::min(std::max(x, 0), top)] += 1;
  const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
  // Merge sparse cells into the next one so that every expected count is at least 5.
  std::vector<std::pair<double, double>> cells;
  double pa = 0, pb = 0;
  for (int k = 0; k <= top; ++k) {
    pa += ca[k];
    pb += cb[k];
    const double pooled = (pa + pb) / (na + nb);
    // The smaller sample has the smaller expected count. With 20 values each and 6 pooled in cell
    // 0, 6 / 40 * 20 = 3, so the cell is carried into the next.
    if (pooled * std::min(na, nb) >= 5 || k == top) {
      cells.push_back({pa, pb});
      pa = pb = 0;
    }
  }
  // The top cell is pushed however small it is, so a sparse one is folded back into its neighbour.
  if (cells.size() > 1 && (cells.back().first + cells.back().second) / (na + nb) * std::min(na, nb) < 5) {
    cells[cells.size() - 2].first += cells.back().first;
    cells[cells.size() - 2].second += cells.back().second;
    cells.pop_back();
  }
  // One cell leaves no degrees of freedom; an empty sample also ends here.
  if (cells.size() < 2) return 1;
  double chi = 0;
  for (const auto& [x, y] : cells) {
    const double pooled = (x + y) / (na + nb);
    const double ea = pooled * na, eb = pooled * nb;
    chi += (x - ea) * (x - ea) / ea + (y - eb) * (y - eb) / eb;
  }
  return gsl_cdf_chisq_Q(chi, static_cast<double>(cells.size() - 1));
}

double mean(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return x.empty() ? 0 : s / x.size();
}

bool fullValidation() { return std::getenv("TESSAL_FULL_VALIDATION") != nullptr; }
