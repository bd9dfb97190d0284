/*
 * Rewrites tip alleles inside a locus graph and scores the result as beta times the change in
 * log-likelihood. Each propose() opens the tips with editTips, edits them, refreshes the graph
 * with updatemavec and returns the score; accept() or reject() then closes the edit through
 * settleTips. The member fields carry the pending proposal between these calls, so each move
 * object holds one at a time.
 */
#include "chain/allele_moves.h"

#include <utility>

#include "graph/check.h"

Proposal HaplotypeMove::propose() {
  locus_ = state_.drawLocus();
  const DataSet& data = state_.data();
  gsl_rng* rng = state_.rng();
  ProposalGraph& pg = state_.locus(locus_);
  // Sequences 2i and 2i+1 belong to individual i: with 20 sequences, chosen runs from 0 to 9, and
  // 3 gives tips 6 and 7.
  const int chosen =
      static_cast<int>(gsl_rng_uniform_int(rng, static_cast<unsigned long>(data.nseqs[locus_] * 0.5)));
  const std::vector<Node*> tips = pg.editTips({2 * chosen, 2 * chosen + 1});
  Node* node1 = tips[0];
  Node* node2 = tips[1];
  TESSAL_ASSERT(node1->getID() == chosen * 2 && node2->getID() == chosen * 2 + 1);
  const int markers = data.nmarkers[locus_];
  changed_.assign((markers + 63) / 64, 0);
  for (int j = 0; j < markers; ++j) {
    if (gsl_rng_uniform_pos(rng) < 0.1) {
      std::swap(node1->leftAncLocs[j], node2->leftAncLocs[j]);
      // Marker 70 is bit 6 of word 1; the 64-bit one keeps shifts past bit 31 defined.
      changed_[j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
  // A half-missing entry goes where its allele went: the observed allele stays observed.
  carried_.clear();
  for (int k : state_.halfMissing(locus_, chosen)) {
    const int mk = data.missing[k].marker;
    if ((changed_[mk / 64] >> (mk % 64)) & 1) {
      state_.carryMissingEntry(k);
      carried_.push_back(k);
    }
  }
  pg.updatemavec();
  ll_ = pg.likelihoodAfterAlleles(state_.theta(), data.statDist.data(), changed_);
  return {kSlotHaplotype, ll_ == 0 ? Proposal::kImpossible : level_.beta * (ll_ - state_.logLik(locus_))};
}

void HaplotypeMove::accept() {
  state_.adoptAlleles(locus_, ll_);
  state_.locus(locus_).settleTips(true);
}

void HaplotypeMove::reject() {
  state_.locus(locus_).settleTips(false);
  // Carrying an entry a second time brings it back, so the list kept by propose() is enough to
  // undo.
  for (int k : carried_) state_.carryMissingEntry(k);
}

Proposal MissingDataMove::propose() {
  const DataSet& data = state_.data();
  TESSAL_ASSERT(!data.missing.empty());
  const std::size_t k = gsl_rng_uniform_int(state_.rng(), data.missing.size());
  const missSnp& record = data.missing[k];
  // The record names its own locus, whose graph and admitted alleles it changes.
  locus_ = record.locus;
  marker_ = record.marker;
  const int tau = locus_, mk = marker_;
  const auto& SNPs = data.SNPs;
  ProposalGraph& pg = state_.locus(locus_);
  const double* statDist = data.statDist.data();
  // Must be read before the tip is edited. Only this marker's alleles change, so two single-site
  // values give the whole ratio.
  const double lo = pg.graph().logllhGraphSingleSite(state_.theta(), statDist, mk);
  Node* tip = pg.editTips({state_.missingTip(k)})[0];
  const int old = tip->leftAncLocs[mk];
  TESSAL_ASSERT(SNPs[tau][mk][0] != SNPs[tau][mk][1]);
  tip->leftAncLocs[mk] = old == SNPs[tau][mk][0] ? SNPs[tau][mk][1] : SNPs[tau][mk][0];
  pg.updatemavec();
  const double ln = pg.graph().logllhGraphSingleSite(state_.theta(), statDist, mk);
  return {kSlotMissing, ln == 0 ? Proposal::kImpossible : level_.beta * (ln - lo)};
}

void MissingDataMove::accept() {
  ProposalGraph& pg = state_.locus(locus_);
  // propose() scored one site only; the state adopts a log-likelihood for the whole locus,
  // computed here with just this marker flagged.
  changed_.assign((state_.data().nmarkers[locus_] + 63) / 64, 0);
  changed_[marker_ / 64] |= std::uint64_t{1} << (marker_ % 64);
  state_.adoptAlleles(locus_,
                      pg.likelihoodAfterAlleles(state_.theta(), state_.data().statDist.data(), changed_));
  pg.settleTips(true);
}

void MissingDataMove::reject() { state_.locus(locus_).settleTips(false); }
