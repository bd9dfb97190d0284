// The order of a summary: read and check every run, write the tables, then draw the plots.
#include "summary/summarise.h"

#include <new>
#include <ostream>
#include <vector>

#include "main/stop.h"
#include "summary/options.h"
#include "summary/plot.h"
#include "summary/runs.h"
#include "summary/tables.h"

namespace summary {

int runSummary(int argc, const char* const* argv, std::ostream& out) {
  const SummarySettings settings = parseSummaryOptions(argc, argv, out);
  std::vector<Run> runs;
  for (const std::string& prefix : settings.prefixes) runs.push_back(loadRun(prefix, settings.burnin, out));
  checkReplicates(runs, out);

  writeMapTable(settings, runs, out);
  writeHotspotTable(settings, runs, out);
  writeScalarTables(settings, runs, out);
  writePhasedTable(settings, runs, out);
  std::vector<std::string> written = {".map.tsv", ".hotspots.tsv", ".summary.tsv", ".trace.tsv"};
  for (const Run& r : runs) {
    if (r.hap) {
      written.push_back(".phased.tsv");
      break;
    }
  }
  if (settings.plot) {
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
    return stop.status;
  } catch (const std::bad_alloc& e) {
    out << "Out of memory: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace summary
