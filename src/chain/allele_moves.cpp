// The moves of the chain's tip alleles: the phase of one genotyped individual (alleles exchanged
// between its two haplotypes) and the allele of one missing entry. Both change the tips of a
// locus graph in place, rederive the material above, and undo a rejection by putting the alleles
// back. Only the likelihood enters their acceptance. Neither changes an observed allele: a phase
// exchange moves it to the other haplotype of its individual, with the missing entry beside it.
#include <cmath>
#include <utility>

#include "chain/chain.h"
#include "graph/check.h"

void Chain::editTips(Graph& g, std::initializer_list<Node*> tips) {
  forgetSpareMaterial();
  tipEdit_.graph = &g;
  tipEdit_.tips.clear();
  for (Node* tip : tips) tipEdit_.tips.push_back({tip, tip->leftAncLocs});
}

void Chain::settleTips(bool accepted) {
  if (!accepted) {
    for (auto& [tip, alleles] : tipEdit_.tips) tip->leftAncLocs = alleles;
    tipEdit_.graph->updatemavec();
    for (int k : carried_) missingTip[k] ^= 1;
  }
  carried_.clear();
  tipEdit_.graph = nullptr;
}

void Chain::modifyHaplotype() {
  const int locus = drawLocus();
  Graph& g = *genealogy[locus];
  const int chosen = static_cast<int>(gsl_rng_uniform_int(rng, static_cast<unsigned long>(nseqs[locus] * 0.5)));
  Node* node1 = g.findNode(2 * chosen);
  Node* node2 = g.findNode(2 * chosen + 1);
  TESSAL_ASSERT(node1->getID() == chosen * 2 && node2->getID() == chosen * 2 + 1);
  editTips(g, {node1, node2});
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
  g.updatemavec();
  const double ll = likProposal_[locus].updateAlleles(g, theta, statDist, changed, likCache_[locus]);
  const double a = ll == 0 ? 0 : std::exp(beta * (ll - logLik[locus]));
  const bool accepted = acceptMove(kSlotHaplotype, a);
  if (accepted) {
    logLik[locus] = ll;
    adoptLikelihood(locus);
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
  Graph& g = *genealogy[tau];
  Node* tip = g.findNode(missingTip[k]);
  const double lo = g.logllhGraphSingleSite(theta, statDist, mk);
  editTips(g, {tip});
  const int old = tip->leftAncLocs[mk];
  TESSAL_ASSERT(SNPs[tau][mk][0] != SNPs[tau][mk][1]);
  tip->leftAncLocs[mk] = old == SNPs[tau][mk][0] ? SNPs[tau][mk][1] : SNPs[tau][mk][0];
  g.updatemavec();
  const double ln = g.logllhGraphSingleSite(theta, statDist, mk);
  const double a = ln == 0 ? 0 : std::exp(beta * (ln - lo));
  const bool accepted = acceptMove(kSlotMissing, a);
  if (accepted) {
    std::vector<std::uint64_t>& changed = changedMarkers_;
    changed.assign((nmarkers[tau] + 63) / 64, 0);
    changed[mk / 64] |= std::uint64_t{1} << (mk % 64);
    logLik[tau] = likProposal_[tau].updateAlleles(g, theta, statDist, changed, likCache_[tau]);
    adoptLikelihood(tau);
  }
  settleTips(accepted);
}
