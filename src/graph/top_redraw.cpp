// The redraw of a graph's top: every event after the one at which the number of lineages first
// falls to k, drawn anew from the coalescent with crossing-over and gene conversion given the
// lineages alive then, as the prior has them. Nothing below changes. The pair proposals change the
// number of recombinations one at a time, and at realistic rates the top of a graph holds a large
// and widely spread share of them: the prior keeps a few lineages recombining faster than they
// coalesce for a long time.
//
// A crossing-over falls in a gap of its lineage's span by the gap's length times its rate and is
// uniform within it, as the prior has it. A conversion's tract is drawn as the pair proposals draw
// it (Node::setconv), which spreads the starts over the bases without the gaps' rates: the
// correction below gives the prior's density over the draw's for every event, and it is all the
// move's acceptance needs besides the likelihood ratio.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gsl/gsl_randist.h>

#include "graph/check.h"
#include "graph/graph.h"

namespace {

// A branch going up from `node` through its ancestor slot `slot` (1 = anc1, 2 = anc2).
struct Lineage {
  Node* node;
  int slot;
};

Node*& ancestorSlot(Node* n, int slot) { return slot == 1 ? n->anc1 : n->anc2; }

void spanOf(const Node* n, int slot, int& start, int& end) {
  const bool left = slot == 1 || !n->isRec();
  start = left ? n->leftStart : n->rightStart;
  end = left ? n->leftEnd : n->rightEnd;
}

// The weight of gap g in a crossing-over's draw: its length in bases times its rate; and the sum
// of the weights of the gaps of the span [start, end).
double gapWeight(const MarkerTable& mt, const double* rho, int g) { return (mt.pos[g + 1] - mt.pos[g]) * rho[g]; }
double spanWeight(const MarkerTable& mt, const double* rho, int start, int end) {
  double w = 0;
  for (int g = start; g <= end - 2; ++g) w += gapWeight(mt, rho, g);
  return w;
}

// The log of the prior's density of the placement of recombination `e` over the draw's, both with
// the rate of its kind on its lineage (the branch up (d, slot)); the waiting times and the choice
// of the lineage are the prior's own.
double placementCorrection(const Node* e, const Node* d, int slot, const LocusRates& rates) {
  const MarkerTable& mt = *e->markers;
  if (e->isConversion()) {
    // Prior: f1 gamma(gap) 1e-6 prob tractprob; draw: f1 (the lineage's total) prob tractprob / normaliser.
    const int gap = conversionGapOf(mt, e->bkpoint);
    return std::log(1e-6 * rates.gamma[gap]) + std::log(e->totancs) - std::log(lineageRate(d, slot, true));
  }
  // Prior: the gap's rate per scaled unit; draw: the lineage's total, the gap's share of it and a
  // uniform point of the gap. The two agree but for rounding.
  const int gap = crossingGapOf(mt, e->bkpoint);
  int start, end;
  spanOf(d, slot, start, end);
  const double w = spanWeight(mt, rates.rho, start, end);
  const double draw = std::log(lineageRate(d, slot, false)) + std::log(gapWeight(mt, rates.rho, gap) / w) -
                      std::log(mt.scaled[gap + 1] - mt.scaled[gap]);
  return std::log(rates.rho[gap] * rates.lengthBp * 1e-6) - draw;
}

}  // namespace

int conversionGapOf(const MarkerTable& mt, double start) {
  // A start left of the first marker uses gap 0, and one within the tolerance of the last marker
  // still belongs to the last gap.
  const double* scaled = mt.scaled.data();
  const int found = static_cast<int>(std::upper_bound(scaled, scaled + mt.snpcount, start + mt.tolerance) - scaled) - 1;
  return std::min(std::max(found, 0), mt.snpcount - 2);
}

int crossingGapOf(const MarkerTable& mt, double breakpoint) {
  const double* scaled = mt.scaled.data();
  return static_cast<int>(std::upper_bound(scaled, scaled + mt.snpcount, breakpoint) - scaled) - 1;
}

std::size_t Graph::firstFallTo(int k) const {
  if (k < 1 || numTips <= k) return 0;
  int lineages = numTips;
  for (std::size_t i = numTips; i < nodes.size(); ++i) {
    lineages += nodes[i]->isRec() ? 1 : -1;
    if (lineages == k) return i;
  }
  return 0;
}

double Graph::topCorrection(std::size_t at, const LocusRates& rates) const {
  double sum = 0;
  for (std::size_t i = at + 1; i < nodes.size(); ++i) {
    const Node* e = nodes[i];
    if (!e->isRec()) continue;
    const Node* d = e->descendant();
    sum += placementCorrection(e, d, d->anc1 == e ? 1 : 2, rates);
  }
  return sum;
}

double Graph::redrawTop(std::size_t at, const LocusRates& rates, std::size_t maxEvents) {
  TESSAL_ASSERT(at >= static_cast<std::size_t>(numTips) - 1 && at + 1 < nodes.size());
  // The lineages alive just above nodes[at], in the order of the nodes below.
  for (std::size_t i = at + 1; i < nodes.size(); ++i) nodes[i]->mark = 2;
  std::vector<Lineage> alive;
  for (std::size_t i = 0; i <= at; ++i) {
    Node* n = nodes[i];
    n->mark = -1;
    for (int slot = 1; slot <= 2; ++slot) {
      Node*& up = ancestorSlot(n, slot);
      if (up != nullptr && up->mark == 2) {
        alive.push_back({n, slot});
        up = nullptr;
      }
    }
  }
  for (std::size_t i = at + 1; i < nodes.size(); ++i) {
    Node* n = nodes[i];
    if (n->isRec()) {
      --nrec;
      --(n->isConversion() ? nconv : ncross);
    }
    releaseNode(n);
  }
  nodes.resize(at + 1);
  ninternal = static_cast<int>(nodes.size()) - numTips;
  changedSince = nodes[at]->getTime();

  double t = nodes[at]->getTime();
  double logDraw = 0;
  std::vector<double> cross, conv;
  auto tooMany = [&] { return nodes.size() - (at + 1) > maxEvents; };
  while (alive.size() > 1) {
    if (tooMany()) return -std::numeric_limits<double>::infinity();
    const std::size_t k = alive.size();
    const double coalRate = k * (k - 1) / 2.0;
    double total = coalRate;
    cross.assign(k, 0);
    conv.assign(k, 0);
    for (std::size_t j = 0; j < k; ++j) {
      cross[j] = lineageRate(alive[j].node, alive[j].slot, false) / 2;
      if (rates.conversion) conv[j] = rates.f1 * lineageRate(alive[j].node, alive[j].slot, true) / 2;
      total += cross[j] + conv[j];
    }
    const double dt = gsl_ran_exponential(rng, 1 / total);
    t += dt;
    logDraw -= total * dt;
    const int id = static_cast<int>(nodes.size());
    double u = gsl_rng_uniform_pos(rng) * total;
    if (u < coalRate) {
      // Rate 1 for each pair, joined in a random order.
      const std::size_t a = gsl_rng_uniform_int(rng, k);
      std::size_t b = gsl_rng_uniform_int(rng, k - 1);
      if (b >= a) ++b;
      Node* c = createNode(id, t, 0);
      c->dec1 = alive[a].node;
      c->dec2 = alive[b].node;
      ancestorSlot(alive[a].node, alive[a].slot) = c;
      ancestorSlot(alive[b].node, alive[b].slot) = c;
      c->updateancs();
      c->setRateTotals(rates);
      nodes.push_back(c);
      ++ninternal;
      alive[std::min(a, b)] = {c, 1};
      alive.erase(alive.begin() + static_cast<long>(std::max(a, b)));
      continue;
    }
    u -= coalRate;
    std::size_t j = 0;
    bool crossing = false;
    for (; j + 1 < k; ++j) {
      if (u < cross[j]) {
        crossing = true;
        break;
      }
      u -= cross[j];
      if (u < conv[j]) break;
      u -= conv[j];
    }
    if (j + 1 == k) {
      // Rounding can leave a sliver at the top of the range: the last lineage that recombines at
      // all takes it.
      while (j > 0 && cross[j] + conv[j] == 0) --j;
      crossing = conv[j] == 0 || u < cross[j];
    }
    const Lineage l = alive[j];
    Node* r = createNode(id, 0, t);
    r->dec1 = l.node;
    ancestorSlot(l.node, l.slot) = r;
    r->splitSide = gsl_rng_uniform_pos(rng) < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
    int start, end;
    const std::vector<int>& src = r->receivedMaterial(start, end);
    TESSAL_ASSERT(end - start >= 2);
    if (crossing) {
      const MarkerTable& mt = *markers;
      const double w = spanWeight(mt, rates.rho, start, end);
      double v = gsl_rng_uniform_pos(rng) * w;
      int gap = start;
      for (; gap < end - 2 && v >= gapWeight(mt, rates.rho, gap); ++gap) v -= gapWeight(mt, rates.rho, gap);
      const double lo = mt.scaled[gap], hi = mt.scaled[gap + 1];
      r->bkpoint = lo + (hi - lo) * gsl_rng_uniform_pos(rng);
      logDraw += std::log(cross[j]) + std::log(gapWeight(mt, rates.rho, gap) / w) - std::log(hi - lo);
      ++ncross;
    } else {
      r->setconv(src.data(), rates.lengthBp, rng, urng, rates.meanTract, start, end);
      logDraw += std::log(conv[j]) + std::log(r->prob) + std::log(r->tractprob) - std::log(r->totancs);
      ++nconv;
    }
    ++nrec;
    r->updateancs();
    r->setRateTotals(rates);
    nodes.push_back(r);
    ++ninternal;
    alive[j] = {r, 1};
    alive.insert(alive.begin() + static_cast<long>(j) + 1, Lineage{r, 2});
  }
  if (tooMany()) return -std::numeric_limits<double>::infinity();
  // The list is in time order: every node takes its position as its id.
  for (std::size_t i = numTips; i < nodes.size(); ++i) nodes[i]->id = static_cast<int>(i);
  Root = alive.front().node;
  TESSAL_ASSERT(Root->anc1 == nullptr && Root->anc2 == nullptr && ninternal + numTips == static_cast<int>(nodes.size()));
  return logDraw;
}
