// The prior density of a graph under the coalescent with crossing-over and gene conversion,
// given the rate rows of its locus, and the redraw of all waiting times from that prior.
//
// One pass over the events in time order. The current lineages are kept as branch records; their
// conversion and crossing-over rates come from the node caches, never from the material.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/check.h"
#include "graph/graph.h"

namespace {

// Removes the first record whose upper end is `e`; returns whether there was one.
bool removeBranchInto(std::vector<decAnc>& branches, const Node* e) {
  for (auto it = branches.begin(); it != branches.end(); ++it) {
    if (it->anc == e) {
      branches.erase(it);
      return true;
    }
  }
  return false;
}

// The walk over the events shared by the evaluation and the redraw. With `urng` set, every
// internal node first receives a new time drawn from the prior given the events below it.
double priorWalk(const Graph& g, const LocusRates& rates, gsl_rng* urng, std::vector<std::string>* warnings) {
  const std::vector<Node*>& nodes = g.nodes;
  const int numTips = g.numTips;
  const int nsites = g.nsites;
  const double* scaled = g.markers->scaled.data();

  std::vector<decAnc> branches;
  branches.reserve(nodes.size());
  for (int i = 0; i < numTips; ++i) {
    Node* tip = nodes[i];
    branches.push_back({tip, tip->anc1 != nullptr ? tip->anc1 : tip->anc2});
  }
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
    for (std::size_t b = 0; b < branches.size(); ++b) {
      const Node* d = branches[b].dec;
      double qty1, qty2;
      if (!d->isRec()) {
        qty1 = d->totancs;
        qty2 = d->rhoLeft;
      } else if (d->anc1 == d->anc2) {
        // A loop: both branches of d are current, as two consecutive records.
        qty1 = d->totancsLeft + d->totancsRight;
        qty2 = d->rhoLeft + d->rhoRight;
        TESSAL_ASSERT(d->totancsLeft >= 0 && d->totancsRight >= 0 && d->rhoLeft >= 0 && d->rhoRight >= 0);
        ++b;
        TESSAL_ASSERT_TEXT(b < branches.size() && branches[b].dec->getID() == branches[b - 1].dec->getID(),
                           "(*ii).dec->getID() == (*(ii-1)).dec->getID()");
      } else if (branches[b].anc == d->anc1) {
        qty1 = d->totancsLeft;
        qty2 = d->rhoLeft;
      } else {
        qty1 = d->totancsRight;
        qty2 = d->rhoRight;
      }
      TESSAL_ASSERT(qty1 >= 0 && qty2 >= 0);
      gammalen += qty1;
      rholen += qty2;
    }
    TESSAL_ASSERT(lin == (int)branches.size());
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
      int removed = 0;
      for (int pass = 0; pass < 2; ++pass) removed += removeBranchInto(branches, e);
      TESSAL_ASSERT_TEXT(removed == 2, "a coalescence ends exactly two lineages");
      branches.push_back({e, e->anc1 != nullptr ? e->anc1 : e->anc2});
      --lin;
      if (lin == 1 && k + 1 < nodes.size()) mergedEarly = true;
      continue;
    }

    TESSAL_ASSERT(gammalen > 0 && rholen > 0);
    if (e->tractlength > 0) {
      // The gap holding the tract start; a start left of the first marker uses gap 0, and one
      // within the tolerance of the last marker still belongs to the last gap.
      int gap = -1;
      for (int i = 0; i < nsites && scaled[i] <= e->bkpoint + g.markers->tolerance; ++i) ++gap;
      if (gap < 0) gap = 0;
      if (gap > nsites - 2) gap = nsites - 2;
      result += std::log(gammalen / 2) - totalRate * dt + std::log(e->prob) + std::log(e->tractprob) +
                std::log(1e-6 * rates.gamma[gap]) - std::log(gammalen);
    } else {
      double scaledLen = 0;
      double rholeni = 0;
      for (int gap = 0; gap <= nsites - 2; ++gap) {
        if (scaled[gap] < e->bkpoint && e->bkpoint < scaled[gap + 1]) {
          scaledLen = scaled[gap + 1] - scaled[gap];
          rholeni = scaledLen * rates.rho[gap] * rates.lengthBp * 1e-6;
          break;
        }
      }
      TESSAL_ASSERT(rholeni > 0 && scaledLen > 0);
      if (rholeni / rholen - 1 > 1e-7 && warnings != nullptr) {
        std::ostringstream w;
        w << "rholeni = " << rholeni << "\trholen = " << rholen;
        warnings->push_back(w.str());
      }
      result += std::log(rholen / 2) - totalRate * dt + std::log(rholeni) - std::log(rholen) - std::log(scaledLen);
    }
    removeBranchInto(branches, e);
    branches.push_back({e, e->anc1});
    branches.push_back({e, e->anc2});
    ++lin;
  }

  TESSAL_ASSERT(lin == 1);
  TESSAL_ASSERT((int)branches.size() == 1 && branches[0].dec->getID() == g.Root->getID());
  TESSAL_ASSERT(g.Root->le - g.Root->ls == g.markers->snpcount);
  return mergedEarly ? -std::numeric_limits<double>::infinity() : result;
}

}  // namespace

double Graph::getlogprior(const LocusRates& rates, std::vector<std::string>* warnings) const {
  return priorWalk(*this, rates, nullptr, warnings);
}

double Graph::redrawWaitingTimes(const LocusRates& rates) { return priorWalk(*this, rates, urng, nullptr); }
