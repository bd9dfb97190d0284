// Posterior summaries and convergence diagnostics of one quantity sampled by one or more runs.
//
// Quantiles are of type 7 (Hyndman and Fan 1996; R's default, NumPy's "linear"): for n sorted
// values x[0..n-1] the p-quantile is x[h0] + (h - h0) (x[h0+1] - x[h0]) with h = (n - 1) p and
// h0 = floor(h).
//
// ESS and R-hat follow Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021), "Rank-normalization,
// folding, and localization: an improved R-hat for assessing convergence of MCMC", as Stan and
// ArviZ compute them:
//  - every run is split into its two halves (the middle draw of an odd run is left out), so that
//    a single run that drifts is caught as well as runs that disagree;
//  - the draws of all half-runs are replaced by normal scores of their pooled ranks,
//    Phi^-1((r - 3/8) / (S + 1/4)), with tied draws given their average rank;
//  - bulk ESS = S / tau, tau from the autocorrelations of the half-runs combined as in Stan,
//    summed with Geyer's initial monotone sequence;
//  - R-hat = the larger of the split-R-hat of the normal scores and that of the folded draws
//    |x - median| (which catches runs that differ in spread rather than location).
#pragma once

#include <cstddef>
#include <vector>

namespace summary {

// Draws of one quantity, one vector per run.
using Chains = std::vector<std::vector<double>>;

double mean(const std::vector<double>& values);
// The p-quantile (type 7) of values sorted in increasing order; NaN when there are none.
double quantileSorted(const std::vector<double>& sorted, double p);
double quantile(std::vector<double> values, double p);

struct PosteriorSummary {
  double mean;
  double median;
  double lo95;  // 2.5 % quantile
  double hi95;  // 97.5 % quantile
};
// NaN everywhere when `values` is empty.
PosteriorSummary summarise(std::vector<double> values);

// The fewest draws per run for ESS and R-hat: each half-run then has at least one pair of
// autocorrelations for Geyer's sequence.
constexpr std::size_t kMinDraws = 10;

// Runs must have equal lengths. Both are NaN when a run has fewer than kMinDraws draws or when
// the quantity is constant over all draws (nothing to diagnose).
double bulkEss(const Chains& chains);
double rankRhat(const Chains& chains);

// The pieces, exposed for the tests.
Chains splitChains(const Chains& chains);
// Normal scores of the pooled ranks, in the shape of `chains`.
Chains rankNormalise(const Chains& chains);
// ESS of draws taken as they are (no split, no ranks).
double essOf(const Chains& chains);
// Split-R-hat of draws taken as they are (chains already split).
double rhatOf(const Chains& chains);

}  // namespace summary
