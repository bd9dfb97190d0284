// OUTPREFIX.hotspots.tsv: the stretches of sequence that the posterior covers with a hotspot
// more often than the threshold, and the hotspots found there.
#include <ostream>

#include "summary/hotspot_coverage.h"
#include "summary/table_file.h"
#include "summary/tables.h"

namespace summary {

// Pools the samples of all runs into one list, so that each sample weighs the same whichever run
// it came from. The list holds pointers into runs, which must not change during the call; the
// stretches returned do not refer back to them.
std::vector<HotspotStretch> posteriorStretches(const SummarySettings& settings, const std::vector<Run>& runs) {
  HotspotSamples hotspots;
  for (const Run& r : runs) {
    for (const Sample& s : r.samples) hotspots.push_back(&s.hotspots);
  }
  return hotspotStretches(hotspots, settings.threshold);
}

// The stretches must have been computed with these same settings: the threshold named in the
// heading is read from settings and is not compared with the one that produced them.
void writeHotspotTable(const SummarySettings& settings, const std::vector<Run>& runs,
                       const std::vector<HotspotStretch>& stretches, std::ostream& out) {

  TableFile table(settings.out + ".hotspots.tsv", out);
  table.provenance(
      "hotspots: the stretches where the posterior probability of being covered by a hotspot exceeds " +
          number(settings.threshold) + " (-threshold)",
      settings, runs);
  table.comment(
      "coverage: the fraction of samples with a hotspot over a position, computed exactly as a "
      "piecewise-constant function of the position");
  table.comment(
      "quantiles: type 7 (linear interpolation between order statistics); q025 and q975 bound the 95 % "
      "interval");
  table.comment(
      "start_bp, end_bp: the stretch (bp), between hotspot ends as .hotsp gives them (to a tenth of a base "
      "pair)");
  table.comment("peak_coverage: the largest coverage probability inside the stretch");
  table.comment(
      "probability: the fraction of samples with a hotspot overlapping the stretch by a positive length");
  table.comment(
      "centre_*, width_* (bp) and heat_* (rate units, rho = 4Nr per 1e6 bp, added over the hotspot): mean "
      "and 95 % interval over those samples, each contributing the hotspot that overlaps the stretch most");
  // Names and values are matched by place alone, so these columns and the cells of table.row below
  // must be changed together and in the same order.
  table.columns({"start_bp", "end_bp", "peak_coverage", "probability", "centre_mean", "centre_q025",
                 "centre_q975", "width_mean", "width_q025", "width_q975", "heat_mean", "heat_q025",
                 "heat_q975"});
  // With no stretches the loop adds no row, and the table consists of its comments and column
  // names.
  for (const HotspotStretch& s : stretches) {
    table.row({position(s.start), position(s.end), number(s.peak), number(s.probability),
               position(s.centre.mean), position(s.centre.lo95), position(s.centre.hi95),
               number(s.width.mean), number(s.width.lo95), number(s.width.hi95), number(s.heat.mean),
               number(s.heat.lo95), number(s.heat.hi95)});
  }
  table.close();
}

}  // namespace summary
