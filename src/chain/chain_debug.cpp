// The chain's debug mode (build option TESSAL_DEBUG_CHAIN): before every proposal the cached
// values must equal a fresh recomputation, and a proposal that was refused must leave the state
// exactly as it found it (its counters and width tuning aside). Slow; for hunting faults in a
// proposal or a restore.
#include "chain/chain.h"

#ifdef TESSAL_DEBUG_CHAIN
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "graph/state_io.h"

namespace {

[[noreturn]] void broken(const char* when, const std::string& problems) {
  std::fprintf(stderr, "Chain state broken %s:\n%s", when, problems.c_str());
  std::fflush(stderr);
  std::abort();
}

template <class T>
std::string image(const T& value) {
  StateWriter w;
  w.put(value);
  return w.take();
}

}  // namespace

// Every field of the state as its exact image, the level's temperature and widths, and a copy of
// every graph.
struct Chain::DebugCheck::Snapshot {
  std::map<std::string, std::string> fields;
  double beta;
  std::array<TunedWidth, kTunedMoves> widths;
  std::vector<std::unique_ptr<Graph>> graphs;

  static std::map<std::string, std::string> images(const ChainState& s) {
    std::map<std::string, std::string> out;
    ChainState::forEachState(
        s, s, [&](const char* name, const auto& field, const auto&) { out[name] = image(field); });
    return out;
  }

  explicit Snapshot(const Chain& c) : fields(images(c.state_)), beta(c.level_.beta), widths(c.level_.widths) {
    for (int i = 0; i < c.state_.nloci(); ++i) graphs.push_back(std::make_unique<Graph>(c.state_.graph(i)));
  }

  std::string differencesFrom(const Chain& c) const {
    std::ostringstream out;
    for (const auto& [name, bytes] : images(c.state_)) {
      if (fields.at(name) != bytes) out << name << " changed\n";
    }
    if (c.level_.beta != beta) out << "beta changed\n";
    // A refused try still counts in its batch, and one that ends a batch adapts its width.
    for (int m = 0; m < kTunedMoves; ++m) {
      const TunedWidth& now = c.level_.widths[m];
      if (now.batches == widths[m].batches && now.width != widths[m].width)
        out << "width " << m << " changed\n";
    }
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      const std::string d = graphs[i]->differencesFrom(c.state_.graph(static_cast<int>(i)));
      if (!d.empty()) out << "graph of locus " << i << " changed:\n" << d;
    }
    return out.str();
  }
};

Chain::DebugCheck::DebugCheck(const Chain& c) {
  const std::string before = c.checkState();
  if (!before.empty()) broken("before a move", before);
  snapshot_ = std::make_unique<Snapshot>(c);
}

Chain::DebugCheck::~DebugCheck() = default;

void Chain::DebugCheck::after(const Chain& c, bool accepted) const {
  const std::string after = c.checkState();
  if (!after.empty()) broken("after a move", after);
  if (!accepted) {
    const std::string changed = snapshot_->differencesFrom(c);
    if (!changed.empty()) broken("after a rejected move", changed);
  }
}
#endif
