// The prior density of a graph under the coalescent with crossing-over and gene conversion,
// given the rate rows of its locus, and the redraw of all waiting times from that prior.
//
// One pass over the events in time order. The totals of the current lineages are kept as running
// sums: a lineage's totals, read from the caches of the node below it, are added when it begins
// and taken off when it ends, so that each event costs the same however many lineages there are.
// The sums then carry rounding of the order of the largest total times the number of events
// (about 1e-13 relative), far below anything the sampler can tell apart, and come out the same
// on every evaluation of the same graph.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/check.h"
#include "graph/graph.h"

namespace {

// The totals of the current lineages, with their number.
struct LineageTotals {
  double conversion = 0;
  double crossing = 0;
  int lineages = 0;

  void add(double gamma, double rho, int sign) {
    if (sign > 0) {
      // A lineage ends with the totals it began with: checking them once suffices.
      TESSAL_ASSERT_TEXT(gamma >= 0 && rho >= 0, "qty1 >= 0 && qty2 >=0");
      conversion += gamma;
      crossing += rho;
    } else {
      conversion -= gamma;
      crossing -= rho;
    }
    lineages += sign;
  }
  // The branch from `d` up its ancestor slot `slot` (1 = anc1, 2 = anc2).
  void branch(const Node* d, int slot, int sign) {
    if (!d->isRec()) {
      add(d->totancs, d->rhoLeft, sign);
    } else if (slot == 1) {
      add(d->totancsLeft, d->rhoLeft, sign);
    } else {
      add(d->totancsRight, d->rhoRight, sign);
    }
  }
  // The lineages that begin at node d: one above a tip or a coalescence (none above the root),
  // two above a recombination.
  void begin(const Node* d) {
    if (d->isRec()) {
      branch(d, 1, 1);
      branch(d, 2, 1);
    } else if (d->anc1 != nullptr || d->anc2 != nullptr) {
      branch(d, 1, 1);
    }
  }
  // The lineages that end at node e: the branches from its descendants up to it. Returns how
  // many there were.
  int end(const Node* e) {
    int ended = 0;
    const Node* decs[2] = {e->dec1, e->dec2 != e->dec1 ? e->dec2 : nullptr};
    for (const Node* d : decs) {
      if (d == nullptr) continue;
      TESSAL_ASSERT_TEXT(d->getTime() <= e->getTime(), "a lineage ends above the node it begins at");
      if (!d->isRec()) {
        branch(d, 1, -1);
        ++ended;
        continue;
      }
      if (d->anc1 == e) {
        branch(d, 1, -1);
        ++ended;
      }
      if (d->anc2 == e) {
        branch(d, 2, -1);
        ++ended;
      }
    }
    return ended;
  }
};

// f(x) for values met again and again, f being a function of x and of the marker table alone: a
// recombination's breakpoint, split and tract probabilities stay the same from one evaluation of
// a graph to the next until it is redrawn, and the rate rows change far less often than the prior
// is evaluated. Slots are kept by the value's bits and the table, and overwritten when another
// value maps to them.
template <class T>
class ValueMemo {
 public:
  template <class F>
  T get(double x, const MarkerTable* table, F&& f) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Slot& s = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (!s.set || s.bits != bits || s.table != table) s = {bits, table, f(x), true};
    return s.value;
  }

 private:
  static constexpr int kSlotBits = 10;
  struct Slot {
    std::uint64_t bits = 0;
    const MarkerTable* table = nullptr;
    T value{};
    bool set = false;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kSlotBits);
};

// The walk over the events shared by the evaluation and the redraw. With `urng` set, every
// internal node first receives a new time drawn from the prior given the events below it. With
// `resume`, the walk starts at position `from` in the state it holds there (see getlogpriorFrom);
// with `trace`, it leaves its states there.
double priorWalk(const Graph& g, const LocusRates& rates, gsl_rng* urng, std::vector<std::string>* warnings,
                 const PriorTrace* resume = nullptr, std::size_t from = 0, PriorTrace* trace = nullptr) {
  const std::vector<Node*>& nodes = g.nodes;
  const int numTips = g.numTips;
  const int nsites = g.nsites;
  const MarkerTable& mt = *g.markers;
  const double* scaled = mt.scaled.data();
  thread_local ValueMemo<double> logs;
  thread_local ValueMemo<int> crossingGaps, conversionGaps;
  auto log = [](double x) { return std::log(x); };
  static const double kLog2 = std::log(2.0);

  LineageTotals current;
  double result = 0;
  // The coalescent stops when all the material has found one common ancestor: a graph whose
  // lineages merge into one before its last event has no density. Such graphs are still walked to
  // the end, so that a redraw of the waiting times is complete.
  bool mergedEarly = false;
  bool warned = false;
  std::size_t first = numTips;
  if (trace != nullptr) trace->states.resize(nodes.size());
  if (resume != nullptr) {
    TESSAL_ASSERT(urng == nullptr && resume != trace && from > first && from < nodes.size() &&
                  from < resume->states.size());
    const PriorTrace::State& at = resume->states[from];
    current.conversion = at.conversion;
    current.crossing = at.crossing;
    current.lineages = at.lineages;
    result = at.result;
    mergedEarly = at.mergedEarly;
    warned = at.warned;
    if (trace != nullptr) std::copy(resume->states.begin() + first, resume->states.begin() + from, trace->states.begin() + first);
    first = from;
  } else {
    for (int i = 0; i < numTips; ++i) current.begin(nodes[i]);
  }

  for (std::size_t k = first; k < nodes.size(); ++k) {
    if (trace != nullptr) trace->states[k] = {current.conversion, current.crossing, result, current.lineages, mergedEarly, warned};
    Node* e = nodes[k];
    const Node* p = nodes[k - 1];
    const int lin = current.lineages;
    const double gammalen = current.conversion;
    const double rholen = current.crossing;
    const double totalRate = lin * (lin - 1) / 2.0 + rates.f1 * gammalen / 2 + rholen / 2;

    if (urng != nullptr) {
      const double u = gsl_rng_uniform_pos(urng);
      const double t = p->getTime() - std::log(u) / totalRate;
      e->oldtime = e->getTime();
      if (e->rectime != 0) {
        e->rectime = t;
      } else {
        e->coaltime = t;
      }
    }
    const double dt = e->getTime() - p->getTime();

    if (e->coaltime != 0) {
      result += -totalRate * dt;
      const int ended = current.end(e);
      TESSAL_ASSERT_TEXT(ended == 2, "a coalescence ends exactly two lineages");
      current.begin(e);
      if (current.lineages == 1 && k + 1 < nodes.size()) mergedEarly = true;
      continue;
    }

    TESSAL_ASSERT((gammalen > 0 || !rates.conversion) && rholen > 0);
    // The rate of this event's kind, halved, over the total of that kind times the density of its
    // place: the halves and the totals cancel to log(1/2).
    if (e->tractlength > 0) {
      // The gap holding the tract start.
      const int gap = conversionGaps.get(e->bkpoint, &mt, [&](double start) { return conversionGapOf(mt, start); });
      result += -kLog2 - totalRate * dt + logs.get(e->prob, nullptr, log) + logs.get(e->tractprob, nullptr, log) +
                logs.get(1e-6 * (rates.f1 * rates.gamma[gap]), nullptr, log);
    } else {
      // The gap strictly around the breakpoint.
      const int gap = crossingGaps.get(e->bkpoint, &mt, [&](double breakpoint) { return crossingGapOf(mt, breakpoint); });
      double scaledLen = 0;
      double rholeni = 0;
      if (gap >= 0 && gap <= nsites - 2 && scaled[gap] < e->bkpoint) {
        scaledLen = scaled[gap + 1] - scaled[gap];
        rholeni = scaledLen * rates.rho[gap] * rates.lengthBp * 1e-6;
      }
      TESSAL_ASSERT(rholeni > 0 && scaledLen > 0);
      const bool outweighs = rholeni / rholen - 1 > 1e-7;
      warned = warned || outweighs;
      if (outweighs && warnings != nullptr) {
        std::ostringstream w;
        w << "rholeni = " << rholeni << "\trholen = " << rholen;
        warnings->push_back(w.str());
      }
      // log(rholeni) less the log of the gap's length: the log of the gap's rate per unit.
      result += -kLog2 - totalRate * dt + logs.get(rates.rho[gap] * rates.lengthBp * 1e-6, nullptr, log);
    }
    const int ended = current.end(e);
    TESSAL_ASSERT_TEXT(ended == 1, "a recombination ends exactly one lineage");
    current.begin(e);
  }

  TESSAL_ASSERT(current.lineages == 0);
  TESSAL_ASSERT(g.Root->anc1 == nullptr && g.Root->anc2 == nullptr);
  TESSAL_ASSERT(g.Root->leftEnd - g.Root->leftStart == mt.snpcount);
  result = mergedEarly ? -std::numeric_limits<double>::infinity() : result;
  if (trace != nullptr) trace->total = result;
  return result;
}

}  // namespace

double Graph::getlogprior(const LocusRates& rates, std::vector<std::string>* warnings, PriorTrace* trace) const {
  return priorWalk(*this, rates, nullptr, warnings, nullptr, 0, trace);
}

double Graph::getlogpriorFrom(const LocusRates& rates, const PriorTrace& before, std::size_t from,
                              std::vector<std::string>* warnings, PriorTrace* trace) const {
  const bool resumable = from > static_cast<std::size_t>(numTips) && from < nodes.size() &&
                         from < before.states.size() && !before.states[from].warned;
  if (!resumable) return getlogprior(rates, warnings, trace);
  return priorWalk(*this, rates, nullptr, warnings, &before, from, trace);
}

double Graph::redrawWaitingTimes(const LocusRates& rates, PriorTrace* trace) {
  return priorWalk(*this, rates, urng, nullptr, nullptr, 0, trace);
}
