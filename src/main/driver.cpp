// The run driver.
#include "main/driver.h"

#include <ctime>
#include <fstream>
#include <ostream>

#include "graph/rng.h"
#include "main/dataset.h"
#include "main/options.h"

int runTessal(int argc, const char* const* argv, std::ostream& out) {
  RngPtr runRng = makeRng(0);
  const std::clock_t startClock = std::clock();
  (void)startClock;

  const RunSettings settings = parseOptions(argc, argv, out);
  gsl_rng_set(runRng.get(), static_cast<unsigned long>(static_cast<std::uint64_t>(settings.seed)));

  std::ofstream log;
  DataSet data = loadDataSet(settings, runRng.get(), log, out);
  log.close();
  return 0;
}
