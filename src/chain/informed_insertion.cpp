// Hotspot centres proposed where the genealogies recombine more than the background rate
// explains. A sampled genealogy places its breakpoints where the data need them; a hotspot that
// the data support therefore shows first as a crowd of breakpoints in a few gaps, which the
// uniform insertion proposal finds only by chance. With informed insertion, half of the centres
// of new hotspots are drawn from the gaps in proportion to their excess of breakpoints over the
// share that their background rate predicts, and the deletion's reverse density uses the same
// mixture: the genealogies and background rates are the same before and after a hotspot move, so
// the mixture is exactly the one the reverse move would draw from.
#include <algorithm>
#include <cmath>

#include "chain/hotspot_moves.h"

namespace {
constexpr double kInformedShare = 0.5;
}

void HotspotMoves::computeBreakpointExcess() const {
  const DataSet& data = state_.data();
  const std::vector<std::vector<double>>& rhoBackg = state_.rhoBackg();
  excess_.clear();
  for (int i = 0; i < data.nloci; ++i) {
    const std::vector<double>& pos = data.positions[i];
    const int gaps = data.nmarkers[i] - 1;
    const std::size_t first = excess_.size();
    double expectedTotal = 0;
    for (int g = 0; g < gaps; ++g) {
      excess_.push_back({pos[g], pos[g + 1], 0.0});
      expectedTotal += rhoBackg[i][g] * (pos[g + 1] - pos[g]);
    }
    int breakpoints = 0;
    for (const Node* n : state_.graph(i).nodes) {
      if (!n->isRec()) continue;
      const double x = pos.front() + data.lengths[i] * n->bkpoint;
      const int g = static_cast<int>(std::upper_bound(pos.begin(), pos.end(), x) - pos.begin()) - 1;
      if (g < 0 || g >= gaps) continue;
      excess_[first + g].density += 1;
      ++breakpoints;
    }
    // The excess over the background's share, spread over the gap: a density per bp.
    for (int g = 0; g < gaps; ++g) {
      GapExcess& e = excess_[first + g];
      const double len = e.b - e.a;
      const double expected = expectedTotal > 0 ? breakpoints * rhoBackg[i][g] * len / expectedTotal : 0;
      e.density = std::max(0.0, e.density - expected) / len;
    }
  }
}

double HotspotMoves::excessMass(double left, double right) const {
  double mass = 0;
  for (const GapExcess& e : excess_) {
    const double lo = std::max(e.a, left), hi = std::min(e.b, right);
    if (hi > lo) mass += e.density * (hi - lo);
  }
  return mass;
}

double HotspotMoves::drawCentre(double left, double right) {
  gsl_rng* rng = state_.rng();
  const double u = gsl_rng_uniform_pos(rng);
  if (shapes_.informedInsertion) {
    computeBreakpointExcess();
    const double mass = excessMass(left, right);
    if (mass > 0 && u < kInformedShare) {
      double target = gsl_rng_uniform_pos(rng) * mass;
      for (const GapExcess& e : excess_) {
        const double lo = std::max(e.a, left), hi = std::min(e.b, right);
        if (!(hi > lo) || e.density == 0) continue;
        const double m = e.density * (hi - lo);
        if (target < m) return lo + gsl_rng_uniform_pos(rng) * (hi - lo);
        target -= m;
      }
      // Rounding left the target just past the last gap with any excess: its far end is as good.
      for (auto e = excess_.rbegin(); e != excess_.rend(); ++e) {
        const double lo = std::max(e->a, left), hi = std::min(e->b, right);
        if (hi > lo && e->density > 0) return lo + gsl_rng_uniform_pos(rng) * (hi - lo);
      }
    }
    return left + gsl_rng_uniform_pos(rng) * (right - left);
  }
  return left + u * (right - left);
}

double HotspotMoves::centreLogDensity(double c, double left, double right) const {
  if (!shapes_.informedInsertion) return std::log(1 / (right - left));
  computeBreakpointExcess();
  const double mass = excessMass(left, right);
  if (!(mass > 0)) return std::log(1 / (right - left));
  double informed = 0;
  for (const GapExcess& e : excess_) {
    if (e.a <= c && c < e.b) informed += e.density / mass;
  }
  return std::log((1 - kInformedShare) / (right - left) + kInformedShare * informed);
}
