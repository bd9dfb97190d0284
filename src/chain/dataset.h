// The sample as the sampler sees it: loci, alleles, admitted allele pairs, marker positions and
// missing entries. Built once by a loader of the front end and read-only afterwards; every chain
// and graph borrows it.
#pragma once

#include <array>
#include <vector>

// One entry that was N in the input.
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
