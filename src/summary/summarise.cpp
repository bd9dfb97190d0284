// The order of a summary: read and check every run, write the tables, then draw the plots.
#include "summary/summarise.h"

#include <new>
#include <optional>
#include <ostream>
#include <vector>

#include "main/stop.h"
#include "summary/map_exports.h"
#include "summary/options.h"
#include "summary/phased_vcf.h"
#include "summary/plot.h"
#include "summary/runs.h"
#include "summary/tables.h"

namespace summary {

// Carries a summary from the command line to the closing list of files. Options are parsed first,
// then all runs are loaded and checked against each other, and only then do the writers start. The
// gap estimates and hotspot stretches are computed once and handed to both the tables and the map
// exports, so these agree. A refusal at any step leaves as an exception, which summaryMain turns
// into an exit status.
int runSummary(int argc, const char* const* argv, std::ostream& out) {
  const SummarySettings settings = parseSummaryOptions(argc, argv, out);
  std::vector<Run> runs;
  for (const std::string& prefix : settings.prefixes) runs.push_back(loadRun(prefix, settings.burnin, out));
  checkReplicates(runs, out);
  // Before any file is written, so that a refusal leaves none behind.
  const std::optional<std::vector<ChromosomeLoci>> layout = exportLayout(settings, runs, out);

  const std::vector<GapEstimate> estimates = gapEstimates(runs);
  const std::vector<HotspotStretch> stretches = posteriorStretches(settings, runs);
  writeMapTable(settings, runs, estimates, out);
  writeHotspotTable(settings, runs, stretches, out);
  writeScalarTables(settings, runs, out);
  const std::vector<PhasedPair> pairs = writePhasedTable(settings, runs, out);
  // Holds suffixes only; the output prefix is added when the list is printed. These four tables
  // are written on every completed run, the others join when they were produced.
  std::vector<std::string> written = {".map.tsv", ".hotspots.tsv", ".summary.tsv", ".trace.tsv"};
  if (!pairs.empty()) written.push_back(".phased.tsv");
  if (layout) {
    const std::vector<std::string> exports = writeMapExports(settings, runs, *layout, estimates, stretches, out);
    written.insert(written.end(), exports.begin(), exports.end());
  }
  const std::vector<std::string> vcf = writePhasedVcf(settings, runs, pairs, out);
  written.insert(written.end(), vcf.begin(), vcf.end());
  if (settings.plot) {
    // Receives just the prefix, so the tables must already be on disk.
    drawPlots(settings.out, out);
    written.insert(written.end(), {".map.png", ".trace.png"});
  }
  out << "Written:";
  for (const std::string& suffix : written) out << " " << settings.out << suffix;
  out << "\n";
  out.flush();
  return 0;
}

int summaryMain(int argc, const char* const* argv, std::ostream& out) {
  try {
    return runSummary(argc, argv, out);
  } catch (const RunStopped& stop) {
    // Passes on the status without printing anything.
    return stop.status;
  } catch (const std::bad_alloc& e) {
    out << "Out of memory: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace summary
