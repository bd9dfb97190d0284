// The sample as read from the input data file: loci, alleles, admitted allele pairs, marker
// positions and missing entries. Built once by the loader and read-only afterwards; every chain
// and graph borrows it.
#pragma once

#include <array>
#include <fstream>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include <gsl/gsl_rng.h>

#include "main/options.h"

// One entry that was N in the input file.
struct missSnp {
  int locus;
  int seq;     // row within the locus, also the tip id in the locus graph
  int marker;  // column within the locus
};

struct DataSet {
  char dataType = 'h';  // 'g' or 'G' means genotype data, anything else haplotype data
  int nloci = 0;
  std::vector<int> nseqs;                              // per locus: rows (tips)
  std::vector<int> nmarkers;                           // per locus
  std::vector<std::vector<std::vector<int>>> seqs;     // [locus][row][marker] allele codes
  std::vector<std::vector<std::array<int, 2>>> SNPs;   // [locus][marker]: the two admitted alleles
  std::vector<std::vector<double>> positions;          // [locus][marker], base pairs, corrected
  std::vector<std::vector<double>> scaledPos;          // [locus][marker], in [0, 1]
  std::vector<double> lengths;                         // per locus: last minus first position
  double startInterv = 0;
  double endInterv = 0;
  std::array<double, 4> statDist{{0.25, 0.25, 0.25, 0.25}};  // A, C, G, T
  std::vector<missSnp> missing;                        // by locus, then row, then marker

  bool isGenotype() const { return dataType == 'g' || dataType == 'G'; }
};

// Loci longer than this cannot be given integer base-pair coordinates with room for the
// conversion tracts that start before them.
constexpr double kMaxLocusLengthBp = 1e9;

// Reads `settings.inputPath`, opens `<input>.log` into `log` (left open for the driver) and writes
// the data-set section. Draws from `rng` for monomorphic markers. Problems are reported on `out`
// and stop the run (RunStopped).
DataSet loadDataSet(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out);

// The same from `in` (`size` bytes long), after the .log's seed line: the data-set section goes
// to `log`. Refusals name `settings.inputPath`.
DataSet readDataSet(std::istream& in, std::int64_t size, const RunSettings& settings, gsl_rng* rng,
                    std::ostream& log, std::ostream& out);
