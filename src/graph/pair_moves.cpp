// The reversible-jump proposals that add or remove one recombination event together with the
// coalescence where its second lineage rejoins the graph. Crossing-overs and gene conversions share
// one skeleton (time draws, branch choices, surgery, marking, the upward refresh, the factor); they
// differ only in the new node's own draw, the split of its material, the density of that draw,
// the pair list of the reverse move and the counter they change.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"
#include "graph/hazard.h"

namespace {

// Refreshes every internal node later than `time` (the list is in time order).
double updateAbove(Graph& g, double time, const LocusRates& rates) {
  std::size_t first = g.numTips;
  while (first < g.nodes.size() && !(g.nodes[first]->getTime() > time)) ++first;
  return g.updateNodesFrom(first, rates);
}

Node* ancestorIn(const Node* n, int dir) { return dir == 1 ? n->anc1 : n->anc2; }

// Log density of a recombination node's own draw given the material it receives: the breakpoint
// uniform over the received span, or the tract start and length. The add move proposes it and the
// delete move reverses it, so both read it here.
double logPlacementDensity(const Node& rec) {
  if (rec.isConversion()) return std::log(rec.prob) + std::log(rec.tractprob) - std::log(rec.totancs);
  int start, end;
  rec.receivedMaterial(start, end);
  const double* scaled = rec.markers->scaled.data();
  return -std::log(scaled[end - 1] - scaled[start]);
}

// Every branch of g with its exposure to recombination (its lineage's rate times its length), the
// measure by which the shaped add places a new recombination.
struct Exposure {
  std::vector<decAncdir> branches;
  std::vector<double> cumulative;  // running sums of the exposures, in the order of `branches`

  Exposure(const Graph& g, bool conversion) {
    double sum = 0;
    for (Node* n : g.nodes) {
      for (int slot = 1; slot <= 2; ++slot) {
        const Node* up = slot == 1 ? n->anc1 : n->anc2;
        const double rate = up != nullptr ? lineageRate(n, slot, conversion) : 0;
        if (!(rate > 0)) continue;
        sum += rate * (up->getTime() - n->getTime());
        branches.push_back({n, slot});
        cumulative.push_back(sum);
      }
    }
  }
  double total() const { return cumulative.empty() ? 0 : cumulative.back(); }
};

// The log density of the shaped add's draw of a rejoining time t on one given branch: the
// coalescence hazard's, conditioned on joining below the root, where the add must leave it.
double logJoinDensity(const CoalescenceHazard& hazard, double rootTime, double t) {
  return -hazard.upTo(t) - std::log(-std::expm1(-hazard.upTo(rootTime)));
}

// The position of branch (dec, dir) in `branches`, or -1.
int indexOf(const std::vector<decAncdir>& branches, const Node* dec, int dir) {
  for (std::size_t k = 0; k < branches.size(); ++k) {
    if (branches[k].dec == dec && branches[k].dir == dir) return static_cast<int>(k);
  }
  return -1;
}

// Where an add puts its pair, with the log density of drawing it: the recombination on
// `recBranch` at `rectime`, the coalescence on `coalBranch` at `coaltime`.
struct PairPlace {
  decAncdir recBranch, coalBranch;
  double rectime, coaltime;
  double logq;
};

// The rest of an add once its pair is placed: the surgery, the new node's own draw (its breakpoint
// uniform on the material it receives or, with LocusRates::breakpointsByRate, half the time by the
// gaps' rates; or its tract) and side, the refresh above, and the Hastings factor.
double insertPair(Graph& g, bool conversion, const LocusRates& rates, PairPlace place) {
  const double* scaled = g.markers->scaled.data();
  Node* brec = place.recBranch.dec;
  Node* bcoal = place.coalBranch.dec;
  Node* recnode = g.createNode(g.numTips + g.ninternal, 0, place.rectime);
  Node* coalnode = g.createNode(g.numTips + g.ninternal + 1, place.coaltime, 0);
  g.insertNode(recnode, brec, place.recBranch.dir);
  // The same branch for both events makes a loop. Branches are told apart by their slot too: the
  // two branches of an existing loop join the same nodes but are different branches.
  if (bcoal == brec && place.coalBranch.dir == place.recBranch.dir) {
    g.insertNode(coalnode, recnode, recnode->anc1 != nullptr ? 1 : 2);
  } else {
    g.insertNode(coalnode, bcoal, place.coalBranch.dir);
  }
  (recnode->anc1 == nullptr ? recnode->anc1 : recnode->anc2) = coalnode;
  (coalnode->dec1 == nullptr ? coalnode->dec1 : coalnode->dec2) = recnode;

  g.nodes.push_back(recnode);
  g.nodes.push_back(coalnode);
  g.sortNodesByTime();
  g.ninternal += 2;
  g.nrec += 1;
  (conversion ? g.nconv : g.ncross) += 1;

  int start, end;
  const std::vector<int>& src = recnode->receivedMaterial(start, end);
  TESSAL_ASSERT(end - start > 1);
  double logq = place.logq;
  if (conversion) {
    recnode->setconv(src.data(), rates.lengthBp, g.rng, g.urng, rates.meanTract, start, end);
  } else if (rates.breakpointsByRate) {
    recnode->bkpoint = drawBreakpointByRate(*g.markers, rates.rho, start, end, g.rng);
  } else {
    recnode->bkpoint = scaled[start] + (scaled[end - 1] - scaled[start]) * gsl_rng_uniform_pos(g.rng);
    TESSAL_ASSERT_TEXT(recnode->getBkpoint() > scaled[start] && recnode->getBkpoint() < scaled[end - 1],
                       "recnode->getBkpoint() > scaled[start] && recnode->getBkpoint() < scaled[end-1]");
  }
  recnode->splitSide = gsl_rng_uniform_pos(g.rng) < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
  logq += std::log(0.5);
  logq += rates.breakpointsByRate && !conversion ? breakpointLogDensity(*g.markers, rates.rho, start, end, recnode->bkpoint)
                                : logPlacementDensity(*recnode);
  if (conversion) {
    recnode->convAncLocs(src.data(), recnode->receivedMask());
  } else {
    recnode->chunkAncLocs(src.data(), recnode->receivedMask());
  }
  recnode->setRateTotals(rates);

  g.markWithAncestors(recnode);
  const double u = updateAbove(g, place.rectime, rates);
  if (u == 0) return 0;

  std::vector<decAncdir> pairs;
  if (conversion) {
    g.eligiblePairConv(pairs);
  } else {
    g.eligiblePairRec(pairs);
  }
  TESSAL_ASSERT(!pairs.empty());
  return std::exp(std::log(1.0 / static_cast<double>(pairs.size())) - logq) * u;
}

// The add move with shaped draws (ProposalDraws::kShaped): the recombination goes on a branch and
// at a time drawn by the exposure, and its new lineage rejoins a uniformly chosen branch after a
// waiting time drawn from the coalescence hazard, below the root; its breakpoint falls by the gaps'
// rates, as the rates that come with shaped draws ask. The prior of the new events then cancels
// most of the proposal's density.
double addPairShaped(Graph& g, bool conversion, const LocusRates& rates) {
  const Exposure exposure(g, conversion);
  if (exposure.branches.empty()) return 0;
  PairPlace place;
  const double target = exposure.total() * gsl_rng_uniform_pos(g.rng);
  place.recBranch = exposure.branches[static_cast<std::size_t>(
      std::upper_bound(exposure.cumulative.begin(), exposure.cumulative.end() - 1, target) -
      exposure.cumulative.begin())];
  const Node* brec = place.recBranch.dec;
  const double below = brec->getTime(), above = ancestorIn(brec, place.recBranch.dir)->getTime();
  place.rectime = below + (above - below) * gsl_rng_uniform_pos(g.rng);
  TESSAL_ASSERT(place.rectime > below && place.rectime < above);
  g.changedSince = place.rectime;
  place.logq = std::log(lineageRate(brec, place.recBranch.dir, conversion)) - std::log(exposure.total());

  const double rootTime = g.Root->getTime();
  const CoalescenceHazard hazard(g, place.rectime);
  place.coaltime = hazard.at(-std::log1p(gsl_rng_uniform_pos(g.rng) * std::expm1(-hazard.upTo(rootTime))));
  TESSAL_ASSERT(place.rectime < place.coaltime && place.coaltime < rootTime);
  place.logq += logJoinDensity(hazard, rootTime, place.coaltime);
  std::vector<decAncdir> branches;
  g.eligibleCoalBranches(branches, place.coaltime);
  int alive = 0;
  hazard.upTo(place.coaltime, &alive);
  TESSAL_ASSERT_TEXT(static_cast<int>(branches.size()) == alive, "the branches alive then are those the hazard counts");
  place.coalBranch = branches[gsl_rng_uniform_int(g.rng, branches.size())];
  return insertPair(g, conversion, rates, place);
}

double addPair(Graph& g, bool conversion, const LocusRates& rates) {
  const double rootTime = g.Root->getTime();
  double t1, t2;
  do {
    t1 = rootTime * gsl_rng_uniform_pos(g.rng);
    t2 = rootTime * gsl_rng_uniform_pos(g.rng);
  } while (std::fabs(t1 - t2) < 1e-6);
  PairPlace place;
  place.rectime = t1 < t2 ? t1 : t2;
  place.coaltime = t1 < t2 ? t2 : t1;
  // Nothing below the new recombination changes but the branch it goes on.
  g.changedSince = place.rectime;
  place.logq = std::log(2 / (rootTime * rootTime));

  std::vector<decAncdir> branches;
  g.eligibleRecBranches(branches, place.rectime);
  if (branches.empty()) return 0;
  const int nbr = static_cast<int>(branches.size());
  place.recBranch = branches[gsl_rng_uniform_int(g.rng, nbr)];
  const Node* brec = place.recBranch.dec;
  const Node* brecA = ancestorIn(brec, place.recBranch.dir);
  place.logq += std::log(1.0 / nbr);

  g.eligibleCoalBranches(branches, place.coaltime);
  const int nbr2 = static_cast<int>(branches.size());
  TESSAL_ASSERT(nbr2 >= 1);
  place.coalBranch = branches[gsl_rng_uniform_int(g.rng, nbr2)];
  const Node* bcoal = place.coalBranch.dec;
  const Node* bcoalA = ancestorIn(bcoal, place.coalBranch.dir);
  place.logq += std::log(1.0 / nbr2);

  const double rectime = place.rectime, coaltime = place.coaltime;
  TESSAL_ASSERT(rectime < coaltime);
  TESSAL_ASSERT_TEXT(rectime > brec->getTime() && rectime < brecA->getTime(),
                     conversion ? "rectime > brec->getTime() && rectime<brecA->getTime()"
                                : "rectime > brec->getTime() && rectime < brecA->getTime()");
  TESSAL_ASSERT_TEXT(coaltime > bcoal->getTime() && coaltime < bcoalA->getTime(),
                     conversion ? "coaltime > bcoal->getTime() && coaltime<bcoalA->getTime()"
                                : "coaltime > bcoal->getTime() && coaltime < bcoalA->getTime()");
  return insertPair(g, conversion, rates, place);
}

// Joins the remaining ancestor and the remaining descendant of `n` directly.
void spliceOut(Node* n) {
  Node* a = n->anc1 != nullptr ? n->anc1 : n->anc2;
  Node* d = n->dec1 != nullptr ? n->dec1 : n->dec2;
  (a->dec1 == n ? a->dec1 : a->dec2) = d;
  (d->anc1 == n ? d->anc1 : d->anc2) = a;
}

double deletePair(Graph& g, bool conversion, const LocusRates& rates, ProposalDraws draws) {
  std::vector<decAncdir> pairs;
  if (conversion) {
    g.eligiblePairConv(pairs);
  } else {
    g.eligiblePairRec(pairs);
  }
  if (pairs.empty()) return 0;
  const int npairs = static_cast<int>(pairs.size());
  const decAncdir pick = pairs[gsl_rng_uniform_int(g.rng, npairs)];
  Node* rec = pick.dec;
  Node* coal = ancestorIn(rec, pick.dir);

  g.markWithAncestors(rec);
  if (conversion) {
    TESSAL_ASSERT(rec->isRec() && coal->isCoal() && rec->gettractlength() > 0);
  } else {
    TESSAL_ASSERT_TEXT(rec->isRec() && coal->isCoal() && rec->gettractlength() == -1,
                       "rec->isRec() && coal->isCoal() && rec->gettractlength()== -1");
  }
  const double rectime = rec->rectime;
  const double coaltime = coal->getTime();
  g.changedSince = rectime;

  // For the reverse of a shaped add: rec's branch and the branch coal sits on, as they are once
  // the pair is gone (a loop's is rec's own).
  Node* recBelow = rec->descendant();
  const int recSlot = recBelow->anc1 == rec ? 1 : 2;
  Node* coalBelow = coal->dec1 == rec ? coal->dec2 : coal->dec1;
  const bool loop = coalBelow == rec;
  const int coalSlot = loop ? recSlot : (coalBelow->anc1 == coal ? 1 : 2);
  if (loop) coalBelow = recBelow;

  (rec->anc1 == coal ? rec->anc1 : rec->anc2) = nullptr;
  (coal->dec1 == rec ? coal->dec1 : coal->dec2) = nullptr;

  double logqReverse = std::log(0.5);
  if (rates.breakpointsByRate && !conversion) {
    int start, end;
    rec->receivedMaterial(start, end);
    logqReverse += breakpointLogDensity(*g.markers, rates.rho, start, end, rec->bkpoint);
  } else {
    logqReverse += logPlacementDensity(*rec);
  }

  spliceOut(rec);
  g.ninternal -= 1;
  spliceOut(coal);
  g.ninternal -= 1;

  int nerase = 0;
  for (std::size_t k = 0; k < g.nodes.size();) {
    if (g.nodes[k]->id == rec->id || g.nodes[k]->id == coal->id) {
      g.nodes.erase(g.nodes.begin() + static_cast<long>(k));
      ++nerase;
    } else {
      ++k;
    }
  }
  TESSAL_ASSERT(nerase == 2);
  g.nrec -= 1;
  (conversion ? g.nconv : g.ncross) -= 1;
  g.releaseNode(rec);
  g.releaseNode(coal);

  // Erasing kept the list in time order: the survivors take dense ids in that order.
  for (int i = g.numTips; i < g.numTips + g.ninternal; ++i) g.nodes[i]->id = i;

  const double u = updateAbove(g, rectime, rates);
  if (u == 0) return 0;

  std::vector<decAncdir> branches;
  if (draws == ProposalDraws::kShaped) {
    // The reverse is the shaped add from the graph as it now is, which would find the branch rec
    // came off by the exposure and the one coal sat on among those alive at coaltime.
    const Exposure exposure(g, conversion);
    const CoalescenceHazard hazard(g, rectime);
    g.eligibleCoalBranches(branches, coaltime);
    TESSAL_ASSERT(indexOf(branches, coalBelow, coalSlot) >= 0);
    const double logq = std::log(lineageRate(recBelow, recSlot, conversion)) - std::log(exposure.total()) +
                        logJoinDensity(hazard, g.Root->getTime(), coaltime) + logqReverse;
    return std::exp(logq - std::log(1.0 / npairs)) * u;
  }
  g.eligibleRecBranches(branches, rectime);
  const int nbr = static_cast<int>(branches.size());
  TESSAL_ASSERT(nbr > 0);
  g.eligibleCoalBranches(branches, coaltime);
  const int ncoal = static_cast<int>(branches.size());
  TESSAL_ASSERT(ncoal > 0);
  const double rootTime = g.Root->getTime();
  return std::exp(std::log(2 / (rootTime * rootTime)) + std::log(1.0 / ncoal) + std::log(1.0 / nbr) +
                  logqReverse - std::log(1.0 / npairs)) *
         u;
}

}  // namespace

double lineageRate(const Node* n, int slot, bool conversion) {
  if (slot == 1) {
    if (n->leftEnd - n->leftStart < 2) return 0;
    if (conversion) return n->isRec() ? n->totancsLeft : n->totancs;
    return n->rhoLeft;
  }
  if (n->rightEnd - n->rightStart < 2) return 0;
  return conversion ? n->totancsRight : n->rhoRight;
}

void Graph::markWithAncestors(Node* node) {
  for (Node* n : nodes) n->mark = -1;
  node->mark = 1;
  for (std::size_t k = numTips; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    if ((n->dec1 != nullptr && n->dec1->mark == 1) || (n->dec2 != nullptr && n->dec2->mark == 1)) n->mark = 1;
  }
}

double Graph::updateNodesFrom(std::size_t first, const LocusRates& rates, double factor) {
  double u = factor;
  for (std::size_t k = first; k < nodes.size(); ++k) {
    u *= nodes[k]->updateAncLocs(false, false, rng, urng, rates);
    if (u == 0) return 0;
  }
  return u;
}

double Graph::updateChangedAbove(std::size_t first, const LocusRates& rates, double factor,
                                 std::vector<const Node*>* changed) {
  if (changed != nullptr) {
    changed->clear();
    if (nodes[first]->materialChanged != 0) changed->push_back(nodes[first]);
  }
  if (factor == 0) return 0;
  // A node whose inputs are as they were derives the same material and draws nothing (its split
  // still fits what it receives), so passing over it changes neither the graph nor the streams.
  auto passesChange = [](const Node* d, const Node* to) {
    if (d == nullptr) return false;
    if (!d->isRec()) return (d->materialChanged & Node::kLeftChanged) != 0;
    return (d->anc1 == to && (d->materialChanged & Node::kLeftChanged) != 0) ||
           (d->anc2 == to && (d->materialChanged & Node::kRightChanged) != 0);
  };
  for (std::size_t k = 0; k < first; ++k) nodes[k]->materialChanged = 0;
  double u = factor;
  for (std::size_t k = first + 1; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    n->materialChanged = 0;
    if (!passesChange(n->dec1, n) && !passesChange(n->dec2, n)) continue;
    n->mark = 1;
    u *= n->updateAncLocs(false, false, rng, urng, rates);
    if (u == 0) return 0;
    if (changed != nullptr && n->materialChanged != 0) changed->push_back(n);
  }
  return u;
}

double Graph::addRecCoal(const LocusRates& rates, ProposalDraws draws) {
  return draws == ProposalDraws::kShaped ? addPairShaped(*this, false, rates) : addPair(*this, false, rates);
}

double Graph::deleteRecCoal(const LocusRates& rates, ProposalDraws draws) {
  return deletePair(*this, false, rates, draws);
}

double Graph::addconvCoal(const LocusRates& rates, ProposalDraws draws) {
  return draws == ProposalDraws::kShaped ? addPairShaped(*this, true, rates) : addPair(*this, true, rates);
}

double Graph::deleteconvCoal(const LocusRates& rates, ProposalDraws draws) {
  return deletePair(*this, true, rates, draws);
}
