// A chain's checkpoint image. Everything that a later move reads is in it, to the bit: its
// temperature level (beta, counters, widths and their tuning), the state's listed fields
// (parameters, cached densities), both generators and every graph. What is left out is scratch
// rebuilt by the next move (proposal graphs, rate-total memos) or recomputed here exactly (the
// per-marker likelihood terms).
#include <stdexcept>
#include <string>

#include "chain/chain.h"
#include "graph/state_io.h"

void ChainState::writeState(StateWriter& w) const {
  w.put(*this);
  w.put(rngImage(rng_.get()));
  w.put(rngImage(urng_.get()));
  for (const ProposalGraph& locus : loci_) locus.graph().writeState(w);
}

void ChainState::readState(StateReader& r) {
  r.get(*this);
  const std::size_t loci = static_cast<std::size_t>(data_.nloci);
  if (logPrior_.size() != loci || logLik_.size() != loci || rho_.size() != loci || rhoBackg_.size() != loci) {
    throw std::runtime_error("a chain with another number of loci");
  }
  for (std::size_t i = 0; i < loci; ++i) {
    const std::size_t gaps = static_cast<std::size_t>(data_.nmarkers[i] - 1);
    if (rho_[i].size() != gaps || rhoBackg_[i].size() != gaps)
      throw std::runtime_error("rate rows of another length");
  }
  std::string image;
  r.get(image);
  setRngImage(rng_.get(), image);
  r.get(image);
  setRngImage(urng_.get(), image);
  for (ProposalGraph& locus : loci_) locus.readState(r);
  for (int i = 0; i < data_.nloci; ++i) {
    const std::string problems = loci_[i].graph().checkConsistency(ratesOf(i));
    if (!problems.empty()) throw std::runtime_error("locus " + std::to_string(i) + " graph: " + problems);
    loci_[i].scoreLikelihood(theta_, data_.statDist.data());
  }
  const std::string problems = checkState();
  if (!problems.empty()) throw std::runtime_error(problems);
}

void Chain::writeState(StateWriter& w) const {
  w.put(level_);
  state_.writeState(w);
}

void Chain::readState(StateReader& r) {
  r.get(level_);
  state_.readState(r);
}
