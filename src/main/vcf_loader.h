// VCF and BCF input through htslib: which input files are read this way, and how their records
// become the loci of a data set in the native text format.
#pragma once

#include <iosfwd>
#include <string>

#include "main/options.h"

// What htslib makes of the content of `path`, whatever the file is called: VCF (plain, gzip or
// bgzf) or BCF; compressed but neither (never the native format, which is plain text); or
// anything else, which is for the native loader.
enum class InputFormat { kNative, kVariants, kCompressedUnknown };
InputFormat inputFormat(const std::string& path);

// Reads the VCF/BCF file `settings.inputPath` within `settings.regions` (none: every contig) for
// `settings.samples` (none: all of them) and returns the data set in the native text format, for
// readDataSet(). Writes the .log's lines on the source, regions, samples, data type, loci and
// skipped sites to `log`, and one summary line to `out`. Refusals print a message naming the
// file and the region, sample or position at fault on `out` and throw RunStopped{1}.
std::string readVariantFile(const RunSettings& settings, std::ostream& log, std::ostream& out);
