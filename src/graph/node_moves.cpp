// The proposals that keep the number of nodes: moving coalescence and recombination nodes to new
// times and branches, and redrawing the breakpoint or tract of one recombination node. Each
// returns its Hastings factor times the redraw ratios of the breakpoints and tracts above the
// change; every edge keeps pointing strictly upwards in time, so no move can create a cycle.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gsl/gsl_randist.h>

#include "graph/check.h"
#include "graph/graph.h"
#include "graph/hazard.h"

namespace {

// Marks every internal node at or above time `k` (with a little slack for equal times), since a
// node move changes what reaches every node above the lower of its two times.
void markFrom(Graph& g, double k) {
  for (std::size_t i = g.numTips; i < g.nodes.size(); ++i) {
    Node* n = g.nodes[i];
    n->mark = n->getTime() >= k - 1e-6 ? 1 : -1;
  }
}

}  // namespace

double Graph::moveNode(double timeStep, const LocusRates& rates, ProposalDraws draws) {
  const double u = gsl_rng_uniform_pos(rng);
  const int count = u < 0.9 ? 1 : (u < 0.98 ? 2 : 3);
  changedSince = std::numeric_limits<double>::infinity();
  double h = 1;
  for (int c = 0; c < count; ++c) {
    Node* n = nodes[numTips + gsl_rng_uniform_int(rng, ninternal)];
    h *= n->rectime == 0 ? changeCoal(n, timeStep, rates, draws) : changeRec(n, timeStep, rates);
    if (h == 0) return 0;
  }
  return h;
}

double Graph::changeCoal(Node* node, double timeStep, const LocusRates& rates, ProposalDraws draws) {
  // A temporary node above the root offers the branch above the root to the move.
  Node top(-1, Root->getTime() + 1, 0, markers);
  Node* z = &top;
  z->dec1 = Root;
  Root->anc1 = z;

  Node* attached;
  Node* detached;
  int detachedSlot;
  if (gsl_rng_uniform_pos(rng) < 0.5) {
    attached = node->dec1;
    detached = node->dec2;
    node->dec2 = nullptr;
    detachedSlot = 2;
  } else {
    attached = node->dec2;
    detached = node->dec1;
    node->dec1 = nullptr;
    detachedSlot = 1;
  }
  Node* parent = node->anc1 != nullptr ? node->anc1 : node->anc2;
  node->anc1 = node->anc2 = nullptr;
  // When both descendant slots hold the two branches of one recombination node (a loop), the
  // coin decides which of its branches is detached: the descendant slot stands for the ancestor
  // slot of the same number, so that either branch can go.
  Node*& detachedUp = detached->anc1 == node && detached->anc2 == node
                          ? (detachedSlot == 1 ? detached->anc1 : detached->anc2)
                          : (detached->anc1 == node ? detached->anc1 : detached->anc2);
  detachedUp = parent;
  (parent->dec1 == node ? parent->dec1 : parent->dec2) = detached;

  const double oldtime = node->getTime();
  const double tAttached = attached->getTime();
  int nOld = 0;
  for (std::size_t i = numTips; i < nodes.size(); ++i) {
    const Node* x = nodes[i];
    if (!(x->getTime() > oldtime)) continue;
    if (x->dec1 != nullptr && x->dec1->getTime() < oldtime) ++nOld;
    if (x->dec2 != nullptr && x->dec2->getTime() < oldtime) ++nOld;
  }
  if (z->dec1->getTime() < oldtime) ++nOld;

  const double r = 1 / timeStep;
  const double x = -std::log(1 - gsl_rng_uniform_pos(rng)) / r;
  double newtime = tAttached + x;
  // Shaped: the node rejoins after a waiting time drawn from the coalescence hazard of the graph
  // without it, whose density on a given branch, exp(-hazard), cancels the prior's coalescence
  // term; the factor is the ratio of those densities at the old and the new time.
  std::optional<CoalescenceHazard> hazard;
  if (draws == ProposalDraws::kShaped) {
    hazard.emplace(*this, tAttached, node);
    newtime = hazard->at(x * r);
  }
  TESSAL_ASSERT_TEXT(newtime > attached->getTime(), "newtime > attached->getTime()");
  node->coaltime = newtime;
  sortNodesByTime();
  z->coaltime += newtime;

  // Candidates by the upper node's descendant slot; the lower node's ancestor slot that leads
  // there (for the two branches of a loop, the slot of the same number).
  struct Candidate {
    Node* lower;
    int lowerSlot;
    Node* upper;
  };
  auto slotInto = [](const Node* lower, const Node* upper, int upperSlot) {
    if (lower->anc1 == upper && lower->anc2 == upper) return upperSlot;
    return lower->anc1 == upper ? 1 : 2;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = numTips; i < nodes.size(); ++i) {
    Node* y = nodes[i];
    if (!(y->getTime() > newtime)) continue;
    if (y->dec1 != nullptr && y->dec1->getTime() < newtime) candidates.push_back({y->dec1, slotInto(y->dec1, y, 1), y});
    if (y->dec2 != nullptr && y->dec2->getTime() < newtime) candidates.push_back({y->dec2, slotInto(y->dec2, y, 2), y});
  }
  if (z->dec1->getTime() < newtime) candidates.push_back({z->dec1, slotInto(z->dec1, z, 1), z});
  const int nNew = static_cast<int>(candidates.size());
  const Candidate chosen = candidates[gsl_rng_uniform_int(rng, nNew)];
  insertOnBranch(chosen.lower, chosen.lowerSlot, chosen.upper, node);

  Root = nodes[numTips + ninternal - 1];
  Root->anc1 = Root->anc2 = nullptr;

  double h0;
  if (hazard) {
    int alive = 0;
    h0 = std::exp(hazard->upTo(newtime, &alive) - hazard->upTo(oldtime));
    TESSAL_ASSERT_TEXT(alive == nNew, "the branches alive then are those the hazard counts");
  } else {
    h0 = std::exp(std::log(1.0 / nOld) + (std::log(r) - r * (oldtime - tAttached)) -
                  (std::log(r) - r * x + std::log(1.0 / nNew)));
  }
  markFrom(*this, std::min(oldtime, newtime));
  changedSince = std::min(changedSince, std::min(oldtime, newtime));
  const double u = updateNodesFrom(numTips, rates);
  if (u == 0) return 0;
  return h0 * u;
}

double Graph::changeRec(Node* node, double timeStep, const LocusRates& rates) {
  Node* attached;
  Node* detached;
  if (gsl_rng_uniform_pos(rng) < 0.5) {
    attached = node->anc1;
    detached = node->anc2;
    node->anc2 = nullptr;
  } else {
    attached = node->anc2;
    detached = node->anc1;
    node->anc1 = nullptr;
  }
  Node* d = node->descendant();
  node->dec1 = node->dec2 = nullptr;
  (d->anc1 == node ? d->anc1 : d->anc2) = detached;
  (detached->dec1 == node ? detached->dec1 : detached->dec2) = d;

  // Branches alive then that carry at least two markers, with the spans as they stand.
  std::vector<decAncdir> candidates;
  const double oldtime = node->getTime();
  eligibleRecBranches(candidates, oldtime);
  const int nOld = static_cast<int>(candidates.size());
  TESSAL_ASSERT_TEXT(nOld > 0, "nbr > 0");

  const double tAttached = attached->getTime();
  double newtime;
  if (gsl_rng_uniform_pos(rng) < 0.1) {
    newtime = tAttached * gsl_rng_uniform_pos(rng);
  } else {
    newtime = std::fabs(oldtime + gsl_ran_flat(rng, -timeStep, timeStep));
    if (newtime > tAttached) newtime = oldtime;
  }
  TESSAL_ASSERT_TEXT(newtime > 0 && newtime < attached->getTime(), "newtime > 0 && newtime < attached->getTime()");
  node->rectime = newtime;
  sortNodesByTime();

  eligibleRecBranches(candidates, newtime);
  if (candidates.empty()) return 0;
  const int nNew = static_cast<int>(candidates.size());
  const decAncdir chosen = candidates[gsl_rng_uniform_int(rng, nNew)];
  insertOnBranch(chosen.dec, chosen.dir, chosen.dir == 1 ? chosen.dec->anc1 : chosen.dec->anc2, node);

  const double h0 = std::exp(std::log(1.0 / nOld) - std::log(1.0 / nNew));
  markFrom(*this, std::min(oldtime, newtime));
  changedSince = std::min(changedSince, std::min(oldtime, newtime));
  const double u = updateNodesFrom(numTips, rates);
  if (u == 0) return 0;
  return h0 * u;
}

double Graph::changeBkpointFollow(const LocusRates& rates, std::vector<const Node*>* changed) {
  const int c = static_cast<int>(gsl_rng_uniform_int(rng, nrec));
  int seen = 0;
  std::size_t first = nodes.size();
  double u = 1;
  for (std::size_t i = numTips; i < nodes.size(); ++i) {
    Node* n = nodes[i];
    if (!n->isRec()) continue;
    if (seen++ == c) {
      for (Node* x : nodes) x->mark = -1;
      n->mark = 1;
      u *= n->updateAncLocs(true, true, rng, urng, rates);
      first = i;
      break;
    }
  }
  TESSAL_ASSERT(first < nodes.size());
  return updateChangedAbove(first, rates, u, changed);
}
