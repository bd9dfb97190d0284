// OUTPREFIX.map.tsv: the posterior crossing-over rate of every gap in three units and the
// probability that a hotspot overlaps it.
#include <ostream>

#include "summary/diagnostics.h"
#include "summary/hotspot_coverage.h"
#include "summary/table_file.h"
#include "summary/tables.h"

namespace summary {

// Pools the samples of all runs with equal weight, so a run with more samples counts for more.
// Element g of the result belongs to gap g of the first run, the order writeMapTable reads it back
// in. There must be at least one run, and every sample needs a rate for each of those gaps.
std::vector<GapEstimate> gapEstimates(const std::vector<Run>& runs) {
  const std::vector<Gap>& gaps = runs[0].gaps;
  HotspotSamples hotspots;
  // Only the addresses of the hotspot lists are collected, so `runs` has to stay unchanged until
  // the probabilities are computed.
  for (const Run& r : runs) {
    for (const Sample& s : r.samples) hotspots.push_back(&s.hotspots);
  }
  const std::vector<double> hotspotProbability = gapHotspotProbability(hotspots, gaps);
  std::vector<GapEstimate> estimates;
  std::vector<double> values;
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    // One buffer serves all gaps; without the clear, the quantiles of a gap would also include the
    // rates of the gaps before it.
    values.clear();
    for (const Run& r : runs) {
      for (const Sample& s : r.samples) values.push_back(s.rate[g]);
    }
    estimates.push_back({summarise(values), hotspotProbability[g]});
  }
  return estimates;
}

// `estimates` must come from gapEstimates on the same runs, since row g joins the gap's positions
// with estimates[g] by index alone.
void writeMapTable(const SummarySettings& settings, const std::vector<Run>& runs,
                   const std::vector<GapEstimate>& estimates, std::ostream& out) {
  const std::vector<Gap>& gaps = runs[0].gaps;

  TableFile table(settings.out + ".map.tsv", out);
  table.provenance("the posterior recombination map, one row per gap between neighbouring markers", settings,
                   runs);
  table.comment(
      "quantiles: type 7 (linear interpolation between order statistics); q025 and q975 bound the 95 % "
      "interval");
  table.comment("locus: the locus, numbered from 0 as in Tessal's files");
  table.comment(
      "left_bp, right_bp: the positions (bp) of the two markers bounding the gap, as Tessal's loader "
      "corrected them");
  table.comment(
      "rate_mean, rate_median, rate_q025, rate_q975: the gap's crossing-over rate (background plus the "
      "hotspots "
      "over it, from .rho) in Tessal's rate units: rho = 4Nr per 1e6 bp");
  table.comment("rho_per_bp_*: the same as the population-scaled rate rho = 4Nr per bp (rate units x 1e-6)");
  if (settings.haveNe()) {
    table.comment("cM_per_Mb_*: the same in cM/Mb for Ne = " + number(settings.ne) +
                  " (-Ne): r = rho / (4 Ne) per bp, so cM/Mb = rate units x 25 / Ne");
  }
  table.comment(
      "hotspot_probability: the fraction of samples with a hotspot overlapping the gap by a positive length");

  // The names are built in the order the cells are pushed below: unit by unit, and within a unit
  // mean, median, q025, q975. That makes 12 columns without -Ne and 16 with it; a change here
  // needs the same change in the row loop.
  std::vector<std::string> names = {"locus", "left_bp", "right_bp"};
  const char* stats[] = {"mean", "median", "q025", "q975"};
  for (const char* unit : {"rate", "rho_per_bp", "cM_per_Mb"}) {
    if (std::string(unit) == "cM_per_Mb" && !settings.haveNe()) continue;
    for (const char* s : stats) names.push_back(std::string(unit) + "_" + s);
  }
  names.push_back("hotspot_probability");
  table.columns(names);

  for (std::size_t g = 0; g < gaps.size(); ++g) {
    const PosteriorSummary& p = estimates[g].rate;
    // Same order as `stats`. The other units are this rate times a positive constant, so
    // converting a quantile gives the quantile of the converted samples and nothing is summarised
    // again. A rate of 400 is 4e-4 per bp and, with Ne 10000, 400 x 25 / 10000 = 1 cM/Mb.
    const double rate[] = {p.mean, p.median, p.lo95, p.hi95};
    std::vector<std::string> row = {std::to_string(gaps[g].locus), position(gaps[g].left),
                                    position(gaps[g].right)};
    for (double v : rate) row.push_back(number(v));
    for (double v : rate) row.push_back(number(rhoPerBp(v)));
    // Has to test the same condition as the column names, or the cells would shift against their
    // headings.
    if (settings.haveNe()) {
      for (double v : rate) row.push_back(number(centiMorganPerMb(v, settings.ne)));
    }
    row.push_back(number(estimates[g].hotspotProbability));
    table.row(row);
  }
  table.close();
}

}  // namespace summary
