// The loader of Tessal's own input format: reads the input data file, derives the admitted
// alleles, corrects and scales the positions, records the missing entries, and writes the
// data-set section of the .log file as it goes.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>

#include <gsl/gsl_rng.h>

#include "chain/dataset.h"
#include "main/options.h"

// Loci longer than this cannot be given integer base-pair coordinates with room for the
// conversion tracts that start before them.
constexpr double kMaxLocusLengthBp = 1e9;

// Reads `settings.inputPath` and writes the data-set section of `<prefix>.log`, opened into `log`
// (left open for the driver) once the data set is read (see loadWithRunLog). Draws from `rng` for
// monomorphic markers. Problems are reported on `out` and stop the run (RunStopped).
DataSet loadDataSet(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out);

// Runs `read`, which writes the .log's lines after the seed to the stream it is given, and returns
// its data set. The lines wait in memory until the data set is read, and only then replace
// `<prefix>.log` (opened into `log` and left open for the driver), so that a refused run never
// damages the .log of an earlier run under the same prefix. A refused run writes what it read to
// a .log that is missing or empty, where nothing can be lost. A resumed run opens nothing: its
// .log is the first part's, and `log` stays closed and discards its lines.
DataSet loadWithRunLog(const RunSettings& settings, std::ofstream& log, std::ostream& out,
                       const std::function<DataSet(std::ostream& log)>& read);

// The same from `in` (`size` bytes long), after the .log's seed line: the data-set section goes
// to `log`. Refusals name `settings.inputPath`.
DataSet readDataSet(std::istream& in, std::int64_t size, const RunSettings& settings, gsl_rng* rng,
                    std::ostream& log, std::ostream& out);
