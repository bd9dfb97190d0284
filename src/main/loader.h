// The loader of Tessal's own input format: reads the input data file, derives the admitted
// alleles, corrects and scales the positions, records the missing entries, and writes the
// data-set section of the .log file as it goes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>

#include <gsl/gsl_rng.h>

#include "chain/dataset.h"
#include "main/options.h"

// Loci longer than this cannot be given integer base-pair coordinates with room for the
// conversion tracts that start before them.
constexpr double kMaxLocusLengthBp = 1e9;

// Reads `settings.inputPath`, opens `<prefix>.log` into `log` (left open for the driver) and writes
// the data-set section. Draws from `rng` for monomorphic markers. Problems are reported on `out`
// and stop the run (RunStopped).
DataSet loadDataSet(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out);

// Opens `<prefix>.log` into `log`, truncated, and writes its first line, the seed. A log that
// cannot be opened stops the run (RunStopped) after a message on `out`. A resumed run opens
// nothing: its .log is the first part's.
void openRunLog(const RunSettings& settings, std::ofstream& log, std::ostream& out);

// The same from `in` (`size` bytes long), after the .log's seed line: the data-set section goes
// to `log`. Refusals name `settings.inputPath`.
DataSet readDataSet(std::istream& in, std::int64_t size, const RunSettings& settings, gsl_rng* rng,
                    std::ostream& log, std::ostream& out);
