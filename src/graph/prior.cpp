// The prior density of a graph under the coalescent with crossing-over and gene conversion,
// given the rate rows of its locus, and the redraw of all waiting times from that prior.
//
// One pass over the events in time order. The current lineages are kept as branch records; their
// conversion and crossing-over rates come from the node caches, never from the material.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/check.h"
#include "graph/graph.h"

namespace {

// A current lineage: the branch from `dec` up to `anc`, with the conversion and crossing-over
// totals it carries, read from dec's caches once, when the lineage begins. The two lineages of a
// loop (both branches of a recombination node up to one coalescence) always stand next to each
// other; the first carries the totals of both and the second none, so that the sums over the
// lineages add the same numbers in the same order as reading the caches lineage by lineage.
struct Lineage {
  const Node* dec;
  const Node* anc;
  double conversion;
  double crossing;
};

// The lineages that begin at node d: one above a tip or a coalescence (none above the root), two
// above a recombination.
void beginLineages(std::vector<Lineage>& lineages, const Node* d) {
  if (!d->isRec()) {
    const Node* anc = d->anc1 != nullptr ? d->anc1 : d->anc2;
    TESSAL_ASSERT_TEXT(d->totancs >= 0 && d->rhoLeft >= 0, "qty1 >= 0 && qty2 >=0");
    if (anc != nullptr) lineages.push_back({d, anc, d->totancs, d->rhoLeft});
    return;
  }
  TESSAL_ASSERT_TEXT(d->totancsLeft >= 0 && d->totancsRight >= 0 && d->rhoLeft >= 0 && d->rhoRight >= 0,
                     "qty1 >= 0 && qty2 >=0");
  if (d->anc1 == d->anc2) {
    lineages.push_back({d, d->anc1, d->totancsLeft + d->totancsRight, d->rhoLeft + d->rhoRight});
    lineages.push_back({d, d->anc2, 0.0, 0.0});
  } else {
    lineages.push_back({d, d->anc1, d->totancsLeft, d->rhoLeft});
    lineages.push_back({d, d->anc2, d->totancsRight, d->rhoRight});
  }
}

// Removes the first `count` lineages that end at `e`, in one pass that keeps the others in order;
// returns how many there were.
int endLineagesAt(std::vector<Lineage>& lineages, const Node* e, int count) {
  auto out = lineages.begin();
  int removed = 0;
  for (auto it = lineages.begin(); it != lineages.end(); ++it) {
    if (removed < count && it->anc == e) {
      ++removed;
      continue;
    }
    if (removed > 0) *out = *it;
    ++out;
  }
  lineages.erase(out, lineages.end());
  return removed;
}

// The walk over the events shared by the evaluation and the redraw. With `urng` set, every
// internal node first receives a new time drawn from the prior given the events below it.
double priorWalk(const Graph& g, const LocusRates& rates, gsl_rng* urng, std::vector<std::string>* warnings) {
  const std::vector<Node*>& nodes = g.nodes;
  const int numTips = g.numTips;
  const int nsites = g.nsites;
  const MarkerTable& mt = *g.markers;
  const double* scaled = mt.scaled.data();

  thread_local std::vector<Lineage> lineages;
  lineages.clear();
  for (int i = 0; i < numTips; ++i) beginLineages(lineages, nodes[i]);
  int lin = numTips;
  double result = 0;
  // The coalescent stops when all the material has found one common ancestor: a graph whose
  // lineages merge into one before its last event has no density. Such graphs are still walked to
  // the end, so that a redraw of the waiting times is complete.
  bool mergedEarly = false;

  for (std::size_t k = numTips; k < nodes.size(); ++k) {
    Node* e = nodes[k];
    const Node* p = nodes[k - 1];

    double gammalen = 0;
    double rholen = 0;
    for (const Lineage& l : lineages) {
      gammalen += l.conversion;
      rholen += l.crossing;
    }
    TESSAL_ASSERT(lin == (int)lineages.size());
    const double totalRate = lin * (lin - 1) / 2.0 + gammalen / 2 + rholen / 2;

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
      const int removed = endLineagesAt(lineages, e, 2);
      TESSAL_ASSERT_TEXT(removed == 2, "a coalescence ends exactly two lineages");
      beginLineages(lineages, e);
      --lin;
      if (lin == 1 && k + 1 < nodes.size()) mergedEarly = true;
      continue;
    }

    TESSAL_ASSERT(gammalen > 0 && rholen > 0);
    if (e->tractlength > 0) {
      // The gap holding the tract start; a start left of the first marker uses gap 0, and one
      // within the tolerance of the last marker still belongs to the last gap.
      int gap = static_cast<int>(std::upper_bound(scaled, scaled + nsites, e->bkpoint + mt.tolerance) - scaled) - 1;
      if (gap < 0) gap = 0;
      if (gap > nsites - 2) gap = nsites - 2;
      result += std::log(gammalen / 2) - totalRate * dt + std::log(e->prob) + std::log(e->tractprob) +
                std::log(1e-6 * rates.gamma[gap]) - std::log(gammalen);
    } else {
      // The gap strictly around the breakpoint.
      const int gap = static_cast<int>(std::upper_bound(scaled, scaled + nsites, e->bkpoint) - scaled) - 1;
      double scaledLen = 0;
      double rholeni = 0;
      if (gap >= 0 && gap <= nsites - 2 && scaled[gap] < e->bkpoint) {
        scaledLen = scaled[gap + 1] - scaled[gap];
        rholeni = scaledLen * rates.rho[gap] * rates.lengthBp * 1e-6;
      }
      TESSAL_ASSERT(rholeni > 0 && scaledLen > 0);
      if (rholeni / rholen - 1 > 1e-7 && warnings != nullptr) {
        std::ostringstream w;
        w << "rholeni = " << rholeni << "\trholen = " << rholen;
        warnings->push_back(w.str());
      }
      result += std::log(rholen / 2) - totalRate * dt + std::log(rholeni) - std::log(rholen) - mt.logGapLength[gap];
    }
    endLineagesAt(lineages, e, 1);
    beginLineages(lineages, e);
    ++lin;
  }

  TESSAL_ASSERT(lin == 1);
  TESSAL_ASSERT((int)lineages.size() == 0 && g.Root->anc1 == nullptr && g.Root->anc2 == nullptr);
  TESSAL_ASSERT(g.Root->le - g.Root->ls == mt.snpcount);
  return mergedEarly ? -std::numeric_limits<double>::infinity() : result;
}

}  // namespace

double Graph::getlogprior(const LocusRates& rates, std::vector<std::string>* warnings) const {
  return priorWalk(*this, rates, nullptr, warnings);
}

double Graph::redrawWaitingTimes(const LocusRates& rates) { return priorWalk(*this, rates, urng, nullptr); }
