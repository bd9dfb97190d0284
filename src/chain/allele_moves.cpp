// The moves of the chain's tip alleles: the phase of one genotyped individual (alleles exchanged
// between its two haplotypes) and the allele of one missing entry. Both change the tips of a
// locus graph in place, rederive the material above, and undo a rejection by putting the alleles
// back. Only the likelihood enters their acceptance. Neither changes an observed allele: a phase
// exchange moves it to the other haplotype of its individual, with the missing entry beside it.
#include <cmath>
#include <utility>

#include "chain/chain.h"
#include "graph/check.h"

void Chain::settleTips(bool accepted) {
  loci_[editedLocus_].settleTips(accepted);
  if (!accepted) {
    for (int k : carried_) missingTip[k] ^= 1;
  }
  carried_.clear();
  editedLocus_ = -1;
}

void Chain::modifyHaplotype() {
  const int locus = drawLocus();
  ProposalGraph& pg = loci_[locus];
  const int chosen = static_cast<int>(gsl_rng_uniform_int(rng, static_cast<unsigned long>(nseqs[locus] * 0.5)));
  editedLocus_ = locus;
  const std::vector<Node*> tips = pg.editTips({2 * chosen, 2 * chosen + 1});
  Node* node1 = tips[0];
  Node* node2 = tips[1];
  TESSAL_ASSERT(node1->getID() == chosen * 2 && node2->getID() == chosen * 2 + 1);
  std::vector<std::uint64_t>& changed = changedMarkers_;
  changed.assign((nmarkers[locus] + 63) / 64, 0);
  for (int j = 0; j < nmarkers[locus]; ++j) {
    if (gsl_rng_uniform_pos(rng) < 0.1) {
      std::swap(node1->leftAncLocs[j], node2->leftAncLocs[j]);
      changed[j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
  // A half-missing entry goes where its allele went: the observed allele stays observed.
  for (int k : halfMissing_[locus][chosen]) {
    const int mk = (*missing)[k].marker;
    if ((changed[mk / 64] >> (mk % 64)) & 1) {
      missingTip[k] ^= 1;
      carried_.push_back(k);
    }
  }
  pg.updatemavec();
  const double ll = pg.likelihoodAfterAlleles(theta, statDist, changed);
  const double a = ll == 0 ? 0 : std::exp(beta * (ll - logLik[locus]));
  const bool accepted = acceptMove(kSlotHaplotype, a);
  if (accepted) {
    logLik[locus] = ll;
    pg.adoptLikelihood();
  }
  settleTips(accepted);
}

void Chain::modifyMissingData() {
  TESSAL_ASSERT(!missing->empty());
  const std::size_t k = gsl_rng_uniform_int(rng, missing->size());
  const missSnp& record = (*missing)[k];
  // The record names its own locus, whose graph and admitted alleles it changes.
  const int tau = record.locus;
  const int mk = record.marker;
  ProposalGraph& pg = loci_[tau];
  const double lo = pg.graph().logllhGraphSingleSite(theta, statDist, mk);
  editedLocus_ = tau;
  Node* tip = pg.editTips({missingTip[k]})[0];
  const int old = tip->leftAncLocs[mk];
  TESSAL_ASSERT(SNPs[tau][mk][0] != SNPs[tau][mk][1]);
  tip->leftAncLocs[mk] = old == SNPs[tau][mk][0] ? SNPs[tau][mk][1] : SNPs[tau][mk][0];
  pg.updatemavec();
  const double ln = pg.graph().logllhGraphSingleSite(theta, statDist, mk);
  const double a = ln == 0 ? 0 : std::exp(beta * (ln - lo));
  const bool accepted = acceptMove(kSlotMissing, a);
  if (accepted) {
    std::vector<std::uint64_t>& changed = changedMarkers_;
    changed.assign((nmarkers[tau] + 63) / 64, 0);
    changed[mk / 64] |= std::uint64_t{1} << (mk % 64);
    logLik[tau] = pg.likelihoodAfterAlleles(theta, statDist, changed);
    pg.adoptLikelihood();
  }
  settleTips(accepted);
}
