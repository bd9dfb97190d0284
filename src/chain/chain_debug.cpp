// The chain's debug mode (build option TESSAL_DEBUG_CHAIN): before every move the cached values
// must equal a fresh recomputation, and a move that accepted nothing must leave the state exactly
// as it found it (its proposal counters and width tuning aside). Slow; for hunting faults in a proposal or a restore.
#include <array>
#include <cstdio>
#include <map>
#include <sstream>

#include "chain/chain.h"
#include "graph/check.h"
#include "graph/state_io.h"

#ifdef TESSAL_DEBUG_CHAIN
namespace {

// Every field of the chain as its exact image, and a copy of every graph.
struct Snapshot {
  std::map<std::string, std::string> fields;
  std::vector<std::unique_ptr<Graph>> graphs;
  std::array<int, kTunedMoves> batches{};

  static std::map<std::string, std::string> images(const Chain& c) {
    std::map<std::string, std::string> out;
    Chain::forEachState(c, c, [&](const char* name, const auto& field, const auto&) {
      StateWriter w;
      w.put(field);
      out[name] = w.take();
    });
    return out;
  }

  explicit Snapshot(const Chain& c) : fields(images(c)) {
    for (int i = 0; i < c.nloci; ++i) graphs.push_back(std::make_unique<Graph>(c.graph(i)));
    for (int m = 0; m < kTunedMoves; ++m) batches[m] = c.tuning[m].batches;
  }

  // A rejected try still counts in its batch, and one that ends a batch adapts its width.
  bool mayDiffer(const std::string& name, const Chain& c) const {
    static const std::map<std::string, int> widths = {
        {"deltaTheta", kTuneTheta},   {"deltaRhoBackg", kTuneRhoBackg},
        {"deltaRhoBackgScale", kTuneRhoBackgScale}, {"deltaF1", kTuneF1},
        {"hotspotStep", kTuneHotspotStep}};
    if (name == "nTried" || name == "tuning") return true;
    const auto w = widths.find(name);
    return w != widths.end() && c.tuning[w->second].batches != batches[w->second];
  }

  std::string differencesFrom(const Chain& c) const {
    std::ostringstream out;
    for (const auto& [name, image] : images(c)) {
      if (!mayDiffer(name, c) && fields.at(name) != image) out << name << " changed\n";
    }
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      const std::string d = graphs[i]->differencesFrom(c.graph(static_cast<int>(i)));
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
