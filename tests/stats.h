// Statistical comparisons for the validation tests.
#pragma once

#include <functional>
#include <vector>

// Two-sample Kolmogorov-Smirnov test: the statistic D and its asymptotic p-value.
struct KsResult {
  double d;
  double p;
};
KsResult ksTwoSample(std::vector<double> a, std::vector<double> b);
// One-sample test against a continuous distribution function.
KsResult ksOneSample(std::vector<double> a, const std::function<double(double)>& cdf);

// Chi-square test that two samples of whole numbers come from one distribution; values from
// `top` up are pooled, and cells with fewer than 5 expected counts are merged upward.
double chiSquareTwoSample(const std::vector<int>& a, const std::vector<int>& b, int top);

double mean(const std::vector<double>& x);

// How many replicates and iterations the validation runs: a fast subset by default, the full
// strength when TESSAL_FULL_VALIDATION is set.
bool fullValidation();

// Whether this is the sanitizer build, where the statistical checks are not repeated: they run
// in the optimised build, and the sanitizer build exercises the same moves in the stress tests.
constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}
