// A chain's checkpoint image. Everything that a later move reads is in it, to the bit: the
// listed fields (parameters, cached densities, widths, counters), both generators and every
// graph. What is left out is scratch rebuilt by the next move (proposal graphs, rate-total memos)
// or recomputed here exactly (the per-marker likelihood terms).
#include <stdexcept>

#include "chain/chain.h"
#include "graph/state_io.h"

void Chain::writeState(StateWriter& w) const {
  w.put(*this);
  w.put(rngImage(rng));
  w.put(rngImage(urng));
  for (const ProposalGraph& locus : loci_) locus.graph().writeState(w);
}

void Chain::readState(StateReader& r) {
  r.get(*this);
  const std::size_t loci = static_cast<std::size_t>(nloci);
  if (meanTract.size() != loci || logPrior.size() != loci || logLik.size() != loci || rho.size() != loci ||
      rhoBackg.size() != loci) {
    throw std::runtime_error("a chain with another number of loci");
  }
  for (std::size_t i = 0; i < loci; ++i) {
    const std::size_t gaps = static_cast<std::size_t>(nmarkers[i] - 1);
    if (rho[i].size() != gaps || rhoBackg[i].size() != gaps) {
      throw std::runtime_error("rate rows of another length");
    }
  }
  std::string image;
  r.get(image);
  setRngImage(rng, image);
  r.get(image);
  setRngImage(urng, image);
  for (ProposalGraph& locus : loci_) locus.readState(r);
  for (int i = 0; i < nloci; ++i) {
    const std::string problems = loci_[i].graph().checkConsistency(ratesOf(i));
    if (!problems.empty()) throw std::runtime_error("locus " + std::to_string(i) + " graph: " + problems);
    loci_[i].scoreLikelihood(theta, statDist);
  }
  const std::string problems = checkState();
  if (!problems.empty()) throw std::runtime_error(problems);
}
