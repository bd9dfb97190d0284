// The chain's debug mode (build option TESSAL_DEBUG_CHAIN): before every move the cached values
// must equal a fresh recomputation, and a move that accepted nothing must leave the state exactly
// as it found it. Slow; for hunting faults in a proposal or a restore.
#include <cstdio>
#include <sstream>

#include "chain/chain.h"
#include "graph/check.h"

#ifdef TESSAL_DEBUG_CHAIN
namespace {

struct Snapshot {
  std::vector<std::unique_ptr<Graph>> graphs;
  std::vector<std::vector<double>> rho, rhoBackg, gamma;
  std::vector<Hotspot> hotspots;
  std::vector<double> logPrior, logLik;
  double theta, f1, rhoBackgScale;

  explicit Snapshot(const Chain& c)
      : rho(c.rho), rhoBackg(c.rhoBackg), gamma(c.gamma), hotspots(c.hotspots), logPrior(c.logPrior),
        logLik(c.logLik), theta(c.theta), f1(c.f1), rhoBackgScale(c.rhoBackgScale) {
    for (const auto& g : c.genealogy) graphs.push_back(std::make_unique<Graph>(*g));
  }

  std::string differencesFrom(const Chain& c) const {
    std::ostringstream out;
    if (rho != c.rho || rhoBackg != c.rhoBackg || gamma != c.gamma) out << "rate rows changed\n";
    bool sameHotspots = hotspots.size() == c.hotspots.size();
    for (std::size_t k = 0; sameHotspots && k < hotspots.size(); ++k) {
      sameHotspots = hotspots[k].X1 == c.hotspots[k].X1 && hotspots[k].X2 == c.hotspots[k].X2 &&
                     hotspots[k].heat == c.hotspots[k].heat;
    }
    if (!sameHotspots) out << "hotspots changed\n";
    if (logPrior != c.logPrior || logLik != c.logLik) out << "cached densities changed\n";
    if (theta != c.theta || f1 != c.f1 || rhoBackgScale != c.rhoBackgScale) out << "parameters changed\n";
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      const std::string d = graphs[i]->differencesFrom(*c.genealogy[i]);
      if (!d.empty()) out << "graph of locus " << i << " changed:\n" << d;
    }
    return out.str();
  }
};

[[noreturn]] void broken(const char* when, const std::string& problems) {
  std::fprintf(stderr, "Chain state broken %s:\n%s", when, problems.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace
#endif

void Chain::runMove(void (Chain::*move)()) {
#ifdef TESSAL_DEBUG_CHAIN
  const std::string before = checkState();
  if (!before.empty()) broken("before a move", before);
  const Snapshot snapshot(*this);
  const long long acceptedBefore = acceptedMoves_;
  (this->*move)();
  const std::string after = checkState();
  if (!after.empty()) broken("after a move", after);
  if (acceptedMoves_ == acceptedBefore) {
    const std::string changed = snapshot.differencesFrom(*this);
    if (!changed.empty()) broken("after a rejected move", changed);
  }
#else
  (this->*move)();
#endif
}
