// The prior density of a graph under the coalescent with crossing-over and gene conversion,
// given the rate rows of its locus, and the redraw of all waiting times from that prior.
//
// One pass over the events in time order. The current lineages are kept as branch records; their
// conversion and crossing-over rates come from the node caches, never from the material.
#include <cmath>
#include <iostream>
#include <limits>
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

}  // namespace

double Graph::getlogprior(const double* gamma, const double* rho, const double* scaledPos, double lengthBp) {
  const bool resample = lengthBp < 0;
  const double length = std::fabs(lengthBp);
  const double* scaled = markers->scaled.data();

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

    if (resample) {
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
      if (removed != 2) {
        std::cout << e->id << "\t" << e->getTime() << std::endl;
        tessalStop(1);
      }
      branches.push_back({e, e->anc1 != nullptr ? e->anc1 : e->anc2});
      --lin;
      if (lin == 1 && k + 1 < nodes.size()) mergedEarly = true;
      continue;
    }

    TESSAL_ASSERT(gammalen > 0 && rholen > 0);
    if (e->tractlength > 0) {
      // The gap holding the tract start; a start left of the first marker uses gap 0, and one
      // within the tolerance of the last marker still belongs to the last gap.
      int g = -1;
      for (int i = 0; i < nsites && scaled[i] <= e->bkpoint + markers->tolerance; ++i) ++g;
      if (g < 0) g = 0;
      if (g > nsites - 2) g = nsites - 2;
      result += std::log(gammalen / 2) - totalRate * dt + std::log(e->prob) + std::log(e->tractprob) +
                std::log(1e-6 * gamma[g]) - std::log(gammalen);
    } else {
      double scaledLen = 0;
      double rholeni = 0;
      for (int g = 0; g <= nsites - 2; ++g) {
        if (scaledPos[g] < e->bkpoint && e->bkpoint < scaledPos[g + 1]) {
          scaledLen = scaledPos[g + 1] - scaledPos[g];
          rholeni = scaledLen * rho[g] * length * 1e-6;
          break;
        }
      }
      TESSAL_ASSERT(rholeni > 0 && scaledLen > 0);
      if (rholeni / rholen - 1 > 1e-7) std::cout << "rholeni = " << rholeni << "\trholen = " << rholen << "\n";
      result += std::log(rholen / 2) - totalRate * dt + std::log(rholeni) - std::log(rholen) - std::log(scaledLen);
    }
    removeBranchInto(branches, e);
    branches.push_back({e, e->anc1});
    branches.push_back({e, e->anc2});
    ++lin;
  }

  TESSAL_ASSERT(lin == 1);
  TESSAL_ASSERT((int)branches.size() == 1 && branches[0].dec->getID() == Root->getID());
  TESSAL_ASSERT(Root->le - Root->ls == markers->snpcount);
  return mergedEarly ? -std::numeric_limits<double>::infinity() : result;
}
