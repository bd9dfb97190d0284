// OUTPREFIX.summary.tsv (the scalars of the chain with their convergence diagnostics), the
// per-sample OUTPREFIX.trace.tsv the plot reads, and the warnings for scalars that have not
// converged.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

#include "summary/diagnostics.h"
#include "summary/table_file.h"
#include "summary/tables.h"

namespace summary {

// Reduces the kept samples of all runs to one posterior summary per scalar, then reports it as two
// tables and a set of warnings. writeScalarTables drives the work: it calls summariseScalars once
// and uses that result for both the summary table and convergenceWarnings, so the printed figures
// and the warnings rest on the same numbers. The trace table bypasses the summary and copies the
// samples out run by run. The list of runs must not be empty, because the search for the shortest
// run starts from runs[0].
std::array<ScalarSummary, kScalarCount> summariseScalars(const std::vector<Run>& runs) {
  std::size_t shortest = runs[0].samples.size();
  for (const Run& r : runs) shortest = std::min(shortest, r.samples.size());
  std::array<ScalarSummary, kScalarCount> result;
  for (int q = 0; q < kScalarCount; ++q) {
    std::vector<double> all;
    Chains chains;
    for (const Run& r : runs) {
      chains.emplace_back();
      for (std::size_t i = 0; i < r.samples.size(); ++i) {
        // Every draw counts towards the mean and quantiles, while the chains are cut to equal
        // length. With runs of 1000 and 800 samples, `all` receives 1800 values, and the chains
        // take indices 200 to 999 of the first run and all 800 of the second.
        all.push_back(r.samples[i].scalar[q]);
        // Diagnostics need runs of equal length: the latest draws of each.
        if (i >= r.samples.size() - shortest) chains.back().push_back(r.samples[i].scalar[q]);
      }
    }
    const PosteriorSummary p = summarise(all);
    result[q] = {p.mean, p.median, p.lo95, p.hi95, bulkEss(chains), rankRhat(chains)};
  }
  return result;
}

// Gives either one warning about run length or at most one line per scalar that joins its ESS and
// R-hat complaints.
std::vector<std::string> convergenceWarnings(const std::array<ScalarSummary, kScalarCount>& scalars,
                                             const std::vector<Run>& runs) {
  std::vector<std::string> warnings;
  std::size_t shortest = runs[0].samples.size();
  for (const Run& r : runs) shortest = std::min(shortest, r.samples.size());
  // Comes before the loop because a diagnostic that cannot be computed is NaN, and NaN fails both
  // comparisons below: runs that are too short would otherwise pass in silence.
  if (shortest < kMinDraws) {
    warnings.push_back("warning: ESS and R-hat need at least " + std::to_string(kMinDraws) +
                       " kept samples in every run (the shortest has " + std::to_string(shortest) +
                       "): run longer (-iter) or keep more samples (-thin).");
    return warnings;
  }
  for (int q = 0; q < kScalarCount; ++q) {
    const ScalarSummary& s = scalars[q];
    std::vector<std::string> faults;
    // Both limits are strict, so an ESS of exactly 200 or an R-hat of exactly 1.01 raises nothing.
    // An ESS of 150 with an R-hat of 1.03 gives "ESS 150 (below 200) and R-hat 1.03 (above 1.01)".
    if (s.ess < kLowEss) faults.push_back("ESS " + number(s.ess) + " (below " + number(kLowEss) + ")");
    if (s.rhat > kHighRhat)
      faults.push_back("R-hat " + number(s.rhat) + " (above " + number(kHighRhat) + ")");
    if (faults.empty()) continue;
    std::string line = "warning: " + std::string(kScalars[q].name) + ": " + faults[0];
    if (faults.size() > 1) line += " and " + faults[1];
    line +=
        ". Run longer (-iter), let Tessal tune its proposals (-autotune), or use more coupled chains "
        "(-nChains)";
    if (runs.size() == 1) line += "; replicate runs with other seeds show it better";
    warnings.push_back(line + ".");
  }
  return warnings;
}

// Each table lives in its own block and is closed before the next one opens. The warnings come
// last, so they follow any message about the files.
void writeScalarTables(const SummarySettings& settings, const std::vector<Run>& runs, std::ostream& out) {
  const std::array<ScalarSummary, kScalarCount> scalars = summariseScalars(runs);
  {
    TableFile table(settings.out + ".summary.tsv", out);
    table.provenance("posterior summaries and convergence diagnostics of the chain's scalars", settings,
                     runs);
    table.comment(
        "quantiles: type 7 (linear interpolation between order statistics); q025 and q975 bound the 95 % "
        "interval");
    table.comment(
        "mean, median, q025, q975: over all kept samples of all runs, in the unit of the quantity:");
    for (const ScalarInfo& s : kScalars) table.comment("  " + std::string(s.name) + ": " + s.unit);
    table.comment(
        "ess: bulk effective sample size (rank-normalised split chains, Geyer's initial monotone sequence; "
        "Vehtari et al. 2021) over the last n kept samples of every run, n those of the shortest run");
    table.comment(
        "rhat: rank-normalised split-R-hat, the larger of the bulk and folded versions (Vehtari et al. "
        "2021), "
        "over the same draws: the replicate runs, each split into halves");
    table.comment("NA: not computable, for a quantity constant over the samples or with fewer than " +
                  std::to_string(kMinDraws) + " kept samples in a run");
    table.comment("converged enough to trust: ess of " + number(kLowEss) + " or more and rhat of at most " +
                  number(kHighRhat));
    table.columns({"quantity", "mean", "median", "q025", "q975", "ess", "rhat"});
    for (int q = 0; q < kScalarCount; ++q) {
      const ScalarSummary& s = scalars[q];
      std::ostringstream ess;
      // Fixed notation without decimals keeps a large ESS readable: 1234567.8 becomes 1234568,
      // where number() would give 1.23457e+06.
      ess << std::fixed;
      ess.precision(0);
      ess << s.ess;
      // NaN is tested on the value itself, since the stream would have turned it into text other
      // than NA.
      table.row({kScalars[q].name, number(s.mean), number(s.median), number(s.lo95), number(s.hi95),
                 std::isnan(s.ess) ? "NA" : ess.str(), std::isnan(s.rhat) ? "NA" : number(s.rhat)});
    }
    table.close();
  }
  {
    TableFile table(settings.out + ".trace.tsv", out);
    table.provenance("the chain's scalars at every kept sample, for trace plots", settings, runs);
    table.comment(
        "run: the run, numbered from 1 in the order given (see above); sweep: Tessal's sweep number");
    for (const ScalarInfo& s : kScalars) table.comment(std::string(s.name) + ": " + s.unit);
    // The names must keep the order in which the rows are filled below: run, sweep, then the
    // scalars by index.
    std::vector<std::string> names = {"run", "sweep"};
    for (const ScalarInfo& s : kScalars) names.push_back(s.name);
    table.columns(names);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (const Sample& s : runs[r].samples) {
        std::vector<std::string> row = {std::to_string(r + 1), std::to_string(s.sweep)};
        for (double v : s.scalar) row.push_back(number(v));
        table.row(row);
      }
    }
    table.close();
  }
  for (const std::string& w : convergenceWarnings(scalars, runs)) out << w << "\n";
}

}  // namespace summary
