// Hotspot moves: insertion and deletion (a reversible jump between list sizes), a local random
// walk of one hotspot, a redraw of one hotspot within the room between its neighbours, and a
// change of widths at constant heat times width. Every move but the last recomputes the rate rows
// of every locus and the graph priors under them, and restores the graphs on rejection.
#include <cmath>

#include <gsl/gsl_randist.h>

#include "chain/chain.h"
#include "graph/check.h"

namespace {

// A half-width on [0, d] from the exponential with rate kw truncated at d.
double truncatedHalfWidth(gsl_rng* rng, double kw, double d) {
  const double f = 1 - std::exp(-kw * d);
  return -std::log(1 - gsl_rng_uniform_pos(rng) * f) / kw;
}

// Its log density.
double qw(double w, double d, double kw) { return std::log(kw) - kw * w - std::log(1 - std::exp(-kw * d)); }

bool endsAtRegionEnd(const Hotspot& h, double endInterv) { return std::fabs(h.X2 - endInterv) < 1e-6; }

}  // namespace

void Chain::getProposalProb(double out[3]) const { getProposalProb(hotspots, out); }

void Chain::getProposalProb(const std::vector<Hotspot>& list, double out[3]) const {
  const std::size_t nhs = list.size();
  if (nhs == 0) {
    out[0] = 0, out[1] = 1, out[2] = 0;
  } else if (static_cast<int>(nhs) >= kMaxHotspots) {
    out[0] = 0.7, out[1] = 0, out[2] = 0.3;
  } else if (nhs == 1 && endsAtRegionEnd(list[0], endInterv)) {
    out[0] = 0.2, out[1] = 0.8, out[2] = 0;
  } else {
    out[0] = 0.5, out[1] = 0.2, out[2] = 0.3;
  }
}

void Chain::modifyHotspot() {
  if (gsl_rng_uniform_pos(rng) < 0.1) {
    changeHotspAreaConst();
    return;
  }
  double p[3];
  getProposalProb(p);
  const double v = gsl_rng_uniform_pos(rng);
  if (v < p[0]) {
    if (gsl_rng_uniform_pos(rng) < 0.1) {
      changeHotspotGlobal(p[0]);
    } else {
      changeHotspot(p[0]);
    }
  } else if (v < p[0] + p[1]) {
    insertHotspot(p[1]);
  } else {
    deleteHotspot(p[2]);
  }
}

// Log density of proposing h in the free stretch (left, right): its centre, a truncated
// exponential half-width and an exponential heat.
double Chain::slotLogDensity(const Hotspot& h, double left, double right) const {
  const double c = (h.X1 + h.X2) / 2, w = (h.X2 - h.X1) / 2;
  const double d = std::min(right - c, c - left);
  return centreLogDensity(c, left, right) + qw(w, d, widthPropRate) + std::log(heatPropRate) - heatPropRate * h.heat;
}

std::size_t Chain::insertionSlots(const std::vector<Hotspot>& list) const {
  return (!list.empty() && endsAtRegionEnd(list.back(), endInterv)) ? list.size() : list.size() + 1;
}

std::size_t Chain::deletionCandidates(const std::vector<Hotspot>& list) const {
  return (list.size() > 1 && endsAtRegionEnd(list.back(), endInterv)) ? list.size() - 1 : list.size();
}

double Chain::insertionHastings(const std::vector<Hotspot>& after, std::size_t k, double pI) const {
  const double left = k == 0 ? startInterv : after[k - 1].X2;
  const double right = k + 1 == after.size() ? endInterv : after[k + 1].X1;
  double p[3];
  getProposalProb(after, p);
  // A new last hotspot ending at the region's end could not be chosen for deletion (unless it is
  // alone, where pD is 0 already): the move has no reverse then.
  const bool deletable = !(after.size() > 1 && k + 1 == after.size() && endsAtRegionEnd(after[k], endInterv));
  const double pDrev = deletable ? p[2] : 0;
  // 2: the Jacobian from centre and half-width to start and end.
  return 2 * (pDrev / pI) * std::exp(-slotLogDensity(after[k], left, right));
}

double Chain::deletionHastings(const std::vector<Hotspot>& after, std::size_t j, const Hotspot& removed,
                               double pD) const {
  const double left = j == 0 ? startInterv : after[j - 1].X2;
  const double right = j == after.size() ? endInterv : after[j].X1;
  double p[3];
  getProposalProb(after, p);
  return 0.5 * (p[1] / pD) * std::exp(slotLogDensity(removed, left, right));
}

void Chain::insertHotspot(double pI) {
  const double kw = widthPropRate, kh = heatPropRate;
  const double oldPrior = logPriorHotspots(hotspots);
  const std::size_t nhs = hotspots.size();
  const std::size_t k = gsl_rng_uniform_int(rng, insertionSlots(hotspots));
  const double left = k == 0 ? startInterv : hotspots[k - 1].X2;
  const double right = k == nhs ? endInterv : hotspots[k].X1;

  const double c = drawCentre(left, right);
  const double d = std::min(right - c, c - left);
  const double w = truncatedHalfWidth(rng, kw, d);
  const double h = -std::log(1 - gsl_rng_uniform_pos(rng)) / kh;

  hotspots.insert(hotspots.begin() + static_cast<long>(k), Hotspot{c - w, c + w, h});
  const double dh = logPriorHotspots(hotspots) - oldPrior;
  const double dg = proposeRates(kAllLoci, nullptr, false);
  const double a = std::exp(dh + dg) * insertionHastings(hotspots, k, pI);
  lastHotspotProposal = {Hotspot{0, 0, 0}, hotspots[k], 0, a};
  const bool accepted = acceptMove(kSlotHotspotInsert, a);
  if (!accepted) hotspots.erase(hotspots.begin() + static_cast<long>(k));
  settleRates(accepted);
}

void Chain::deleteHotspot(double pD) {
  const double oldPrior = logPriorHotspots(hotspots);
  const std::size_t nhs = hotspots.size();
  TESSAL_ASSERT(nhs > 0);
  const std::size_t j = gsl_rng_uniform_int(rng, deletionCandidates(hotspots));
  const Hotspot removed = hotspots[j];
  hotspots.erase(hotspots.begin() + static_cast<long>(j));

  const double dh = logPriorHotspots(hotspots) - oldPrior;
  const double dg = proposeRates(kAllLoci, nullptr, false);
  const double a = std::exp(dh + dg) * deletionHastings(hotspots, j, removed, pD);
  lastHotspotProposal = {removed, Hotspot{0, 0, 0}, 0, a};
  const bool accepted = acceptMove(kSlotHotspotDelete, a);
  if (!accepted) hotspots.insert(hotspots.begin() + static_cast<long>(j), removed);
  settleRates(accepted);
}

Chain::HotspotRoom Chain::pickHotspot() {
  const std::size_t nhs = hotspots.size();
  TESSAL_ASSERT(nhs > 0);
  const std::size_t j = gsl_rng_uniform_int(rng, nhs);
  return {j, j == 0 ? startInterv : hotspots[j - 1].X2, j == nhs - 1 ? endInterv : hotspots[j + 1].X1};
}

void Chain::changeHotspot(double pC) {
  const double oldPrior = logPriorHotspots(hotspots);
  const auto [j, lo, hi] = pickHotspot();
  Hotspot& h = hotspots[j];
  const Hotspot saved = h;

  const double x = std::fabs(h.X1 + gsl_ran_flat(rng, -100 * hotspotStep, 100 * hotspotStep));
  double y = std::fabs(h.X2 + gsl_ran_flat(rng, -50 * hotspotStep, 50 * hotspotStep));
  const double heat = std::fabs(h.heat + gsl_ran_flat(rng, -20 * hotspotStep, 20 * hotspotStep));
  // A hotspot open at the end of the region stays open: no walk could bring a closed one back to
  // exactly the end.
  const bool openEnd = saved.X2 == endInterv;
  if (openEnd) y = saved.X2;
  // The ends move together or not at all. Keeping an end that left the room while the other one
  // moves would make the chance of each move depend on where the other end went, and the walk
  // would lose its symmetry (the wider the steps, the more: narrow hotspots came out too wide).
  const bool inRoom = lo < x && x < y && (openEnd || y < hi);
  double a = 0;
  if (inRoom) {
    h.X1 = x;
    h.X2 = y;
    h.heat = heat;
    double after[3];
    getProposalProb(after);
    const double dh = logPriorHotspots(hotspots) - oldPrior;
    const double dg = proposeRates(kAllLoci, nullptr, false);
    a = std::exp(dh + dg) * (after[0] / pC);
  }
  lastHotspotProposal = {saved, h, 0, a};
  const bool accepted = acceptMove(kSlotHotspotChange, a);
  recordTry(kTuneHotspotStep, accepted);
  if (!accepted) hotspots[j] = saved;
  if (inRoom) settleRates(accepted);
}

void Chain::changeHotspotGlobal(double pC) {
  const double kw = widthPropRate;
  const double oldPrior = logPriorHotspots(hotspots);
  const std::size_t nhs = hotspots.size();
  const auto [j, lo, hi] = pickHotspot();
  Hotspot& h = hotspots[j];
  const Hotspot saved = h;

  const double c = lo + gsl_rng_uniform_pos(rng) * (hi - lo);
  const double dR = hi - c, dL = c - lo, d = std::min(dR, dL);
  double w, logQf;
  bool toEnd = false;
  if (hi == endInterv && dL > dR) {
    // Near the end of the region the new hotspot may be open at the end, with the probability
    // that an untruncated width would reach past it.
    const double pE = std::exp(-kw * dR);
    if (pE > gsl_rng_uniform_pos(rng)) {
      w = dR;
      logQf = std::log(pE);
      toEnd = true;
    } else {
      w = truncatedHalfWidth(rng, kw, d);
      logQf = std::log(1 - pE) + qw(w, d, kw);
    }
  } else {
    w = truncatedHalfWidth(rng, kw, d);
    logQf = qw(w, d, kw);
  }
  h.X1 = c - w;
  h.X2 = toEnd ? hi : c + w;  // exactly at the end, whatever the rounding of c + (hi - c)
  h.heat = std::fabs(h.heat + gsl_ran_flat(rng, -100, 100));

  const double logQr = globalRedrawLogDensity(saved, lo, hi, j == nhs - 1);
  double after[3];
  getProposalProb(after);
  const double dh = logPriorHotspots(hotspots) - oldPrior;
  const double dg = proposeRates(kAllLoci, nullptr, false);
  const double a = std::exp(dh + dg) * (after[0] / pC) * std::exp(logQr - logQf);
  lastHotspotProposal = {saved, h, logQf, a};
  const bool accepted = acceptMove(kSlotHotspotChange, a);
  if (!accepted) hotspots[j] = saved;
  settleRates(accepted);
}

double Chain::globalRedrawLogDensity(const Hotspot& h, double lo, double hi, bool last) const {
  const double kw = widthPropRate;
  const double c = (h.X1 + h.X2) / 2, w = (h.X2 - h.X1) / 2;
  const double dR = hi - c, dL = c - lo, d = std::min(dR, dL);
  if (last && dL > dR) {
    const double pE = std::exp(-kw * dR);
    return std::fabs(w - dR) < 1e-8 ? std::log(pE) : std::log(1 - pE) + qw(w, d, kw);
  }
  return qw(w, d, kw);
}

void Chain::changeHotspAreaConst() {
  std::vector<Hotspot> proposal;
  const double q = proposeHotspots(proposal, hotspots);
  const double a = std::exp(logPriorHotspots(proposal) - logPriorHotspots(hotspots)) * q;
  if (acceptMove(kSlotHotspotChange, a)) copyHotspots(hotspots, proposal);
}

double Chain::proposeHotspots(std::vector<Hotspot>& proposal, const std::vector<Hotspot>& current) {
  const double kw = widthPropRate;
  copyHotspots(proposal, current);
  double q = 1;
  if (current.empty()) return 1;
  const std::size_t last = proposal.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    if (gsl_rng_uniform_pos(rng) < 0.5) continue;
    Hotspot& h = proposal[i];
    const double area = h.heat * (h.X2 - h.X1);
    for (int t = 0; t < nloci; ++t) {
      if (nmarkers[t] < 2) continue;
      for (int g = 0; g + 1 < nmarkers[t]; ++g) {
        const double a = positions[t][g], b = positions[t][g + 1];
        const bool inside = h.X1 > a && h.X2 < b;
        const bool roomLeft = i == 0 || proposal[i - 1].X2 <= a;
        const bool roomRight = i == last || proposal[i + 1].X1 >= b;
        if (!(inside && roomLeft && roomRight)) continue;
        // Redraw the hotspot anywhere in this gap; its rate contribution stays the same.
        const double c = a + gsl_rng_uniform_pos(rng) * (b - a);
        const double d = std::min(b - c, c - a);
        const double w = truncatedHalfWidth(rng, kw, d);
        h.X1 = c - w;
        h.X2 = c + w;
        h.heat = area / (h.X2 - h.X1);
        const double c0 = (current[i].X1 + current[i].X2) / 2, w0 = (current[i].X2 - current[i].X1) / 2;
        const double d0 = std::min(b - c0, c0 - a);
        // The heat follows the half-width deterministically (heat' = heat w0 / w), so the
        // change of variables contributes the Jacobian w0 / w.
        q *= std::exp(qw(w0, d0, kw) - qw(w, d, kw)) * (w0 / w);
        break;
      }
    }
  }
  return q;
}
