// The moves of the chain's tip alleles: the phase of one genotyped individual (alleles exchanged
// between its two haplotypes) and the allele of one missing entry. Both change the tips of a
// locus graph in place, rederive the material above, and undo a rejection by putting the alleles
// back. Only the likelihood enters their acceptance. Neither changes an observed allele: a phase
// exchange moves it to the other haplotype of its individual, with the missing entry beside it.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/chain_state.h"
#include "chain/level.h"
#include "chain/move.h"

// modifyHaplotype: some markers of one individual exchanged between its two haplotypes.
class HaplotypeMove : public Move {
 public:
  using Move::Move;
  Proposal propose() override;
  void accept() override;
  void reject() override;

 private:
  int locus_ = 0;
  double ll_ = 0;
  std::vector<int> carried_;            // the missing entries carried to the other haplotype
  std::vector<std::uint64_t> changed_;  // scratch: the markers exchanged, one bit each
};

// modifyMissingData: one missing allele set to the other allele of its marker.
class MissingDataMove : public Move {
 public:
  using Move::Move;
  Proposal propose() override;
  void accept() override;
  void reject() override;

 private:
  int locus_ = 0;
  int marker_ = 0;
  std::vector<std::uint64_t> changed_;  // scratch
};
