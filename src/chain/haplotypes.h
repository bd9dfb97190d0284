// Posterior tallies of the sampled haplotypes of every tip, for the .hap report.
#pragma once

#include <memory>
#include <vector>

// How often one tip carried exactly this haplotype.
struct haplotypeCount {
  std::vector<int> hap;  // one allele code per marker
  int count = 0;
};

// The haplotypes one tip has carried, in order of first appearance.
struct chrHaps {
  std::vector<std::unique_ptr<haplotypeCount>> haps;
};

// One line of the .hap report.
struct haplotypeFreq {
  const int* hap;  // NOT OWNED: the haplotypeCount's alleles
  double freq;
  int credible;
};

// qsort comparison over haplotypeFreq records: decreasing frequency.
int compQsortFreq(const void* a, const void* b);

// [locus][tip]
using HaplotypeTallies = std::vector<std::vector<chrHaps>>;
