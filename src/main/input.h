// The run's data set from its input file, whichever format it is in, and PREFIX.input.txt, the
// data set in the native text format, from which a run can be repeated without the original.
#pragma once

#include <gsl/gsl_rng.h>

#include <fstream>
#include <iosfwd>

#include "chain/dataset.h"
#include "main/options.h"

// Reads `settings.inputPath`: a VCF or BCF file (recognised by its content) through htslib,
// anything else with the native loader. Opens `<prefix>.log` into `log` (left open for the
// driver) with the seed, the VCF source lines where there are any, and the data-set section.
// Writes `<prefix>.input.txt` for VCF input, and for native input when the prefix is not the
// input path, and `<prefix>.sites.tsv` (see VariantText) for VCF input; a resumed run writes
// neither. Problems are reported on `out` and stop the run (RunStopped).
DataSet loadInput(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out);
