/*
 * Each proposal computes a log acceptance ratio from the hotspot prior, the graph prior under new
 * rates and a Hastings term, and leaves the state ready for exactly one accept or reject.
 * Insertion, deletion and single-hotspot changes edit the state's list first, then propose rates;
 * at_, saved_, kind_ and ratesProposed_ record what has to be undone. The constant-area change
 * works on proposal_ instead and touches the state only on acceptance. The Hastings terms evaluate
 * the reverse move on the edited list, so the prior of the old list has to be taken before the
 * edit.
 */
#include "chain/hotspot_moves.h"

#include <algorithm>
#include <cmath>

#include <gsl/gsl_randist.h>

#include "graph/check.h"

namespace {

// A half-width on [0, d] from the exponential with rate kw truncated at d.
double truncatedHalfWidth(gsl_rng* rng, double kw, double d) {
  // f is the mass the untruncated exponential puts below d, so scaling the uniform by f and
  // inverting keeps the result inside (0, d). With kw = 0.002 and d = 500, f is 0.632, and a
  // uniform of 0.5 gives -log(0.684) / 0.002, about 190.
  const double f = 1 - std::exp(-kw * d);
  return -std::log(1 - gsl_rng_uniform_pos(rng) * f) / kw;
}

// Its log density.
double qw(double w, double d, double kw) { return std::log(kw) - kw * w - std::log(1 - std::exp(-kw * d)); }

// The comparison has a tolerance, so an end that differs from the region's end only by rounding
// still counts as open.
bool endsAtRegionEnd(const Hotspot& h, double endInterv) { return std::fabs(h.X2 - endInterv) < 1e-6; }

}  // namespace

// Both directions of a move use this table: the forward probability comes from the current list
// and the reverse one from the edited list. An empty list can only gain a hotspot and a full one
// cannot. A single open hotspot cannot be deleted, because an insertion draws a closed one and
// could not bring it back.
void HotspotMoves::getProposalProb(const std::vector<Hotspot>& list, double out[3]) const {
  const std::size_t nhs = list.size();
  if (nhs == 0) {
    out[0] = 0, out[1] = 1, out[2] = 0;
  } else if (static_cast<int>(nhs) >= ChainState::kMaxHotspots) {
    out[0] = 0.7, out[1] = 0, out[2] = 0.3;
  } else if (nhs == 1 && endsAtRegionEnd(list[0], state_.data().endInterv)) {
    out[0] = 0.2, out[1] = 0.8, out[2] = 0;
  } else {
    out[0] = 0.5, out[1] = 0.2, out[2] = 0.3;
  }
}

Proposal HotspotMoves::propose() {
  gsl_rng* rng = state_.rng();
  if (gsl_rng_uniform_pos(rng) < 0.1) return changeHotspAreaConst();
  double p[3];
  getProposalProb(state_.hotspots(), p);
  const double v = gsl_rng_uniform_pos(rng);
  // One change in ten is a global redraw, the rest are local walks. That split is the same before
  // and after the move and cancels, so only p[0] is passed on.
  if (v < p[0]) return gsl_rng_uniform_pos(rng) < 0.1 ? changeHotspotGlobal(p[0]) : changeHotspot(p[0]);
  if (v < p[0] + p[1]) return insertHotspot(p[1]);
  return deleteHotspot(p[2]);
}

// Log density of proposing h in the free stretch (left, right): its centre, a truncated
// exponential half-width and an exponential heat.
double HotspotMoves::slotLogDensity(const Hotspot& h, double left, double right) const {
  const double c = (h.X1 + h.X2) / 2, w = (h.X2 - h.X1) / 2;
  // The largest half-width that keeps the hotspot inside the stretch on both sides: in (0, 1000) a
  // centre at 300 allows at most 300.
  const double d = std::min(right - c, c - left);
  const double kh = shapes_.heatPropRate;
  // This is a density over centre, half-width and heat, not over start and end; the callers supply
  // the factor 2 or 0.5 for that change of variables.
  return centreLogDensity(c, left, right) + qw(w, d, shapes_.widthPropRate) + std::log(kh) - kh * h.heat;
}

std::size_t HotspotMoves::insertionSlots(const std::vector<Hotspot>& list) const {
  return (!list.empty() && endsAtRegionEnd(list.back(), state_.data().endInterv)) ? list.size()
                                                                                  : list.size() + 1;
}

// This count equals insertionSlots of the list with one candidate removed, so the uniform choices
// of slot and candidate cancel in the Hastings factors. Three closed hotspots have 4 slots, and
// the list of four has 4 candidates; if the last is open, both numbers are 3.
std::size_t HotspotMoves::deletionCandidates(const std::vector<Hotspot>& list) const {
  return (list.size() > 1 && endsAtRegionEnd(list.back(), state_.data().endInterv)) ? list.size() - 1
                                                                                    : list.size();
}

double HotspotMoves::insertionHastings(const std::vector<Hotspot>& after, std::size_t k, double pI) const {
  const DataSet& data = state_.data();
  // The neighbours of after[k] bound the same free stretch from which insertHotspot drew, so the
  // density is evaluated under the conditions of the draw.
  const double left = k == 0 ? data.startInterv : after[k - 1].X2;
  const double right = k + 1 == after.size() ? data.endInterv : after[k + 1].X1;
  double p[3];
  getProposalProb(after, p);
  // A new last hotspot ending at the region's end could not be chosen for deletion (unless it is
  // alone, where pD is 0 already): the move has no reverse then.
  const bool deletable =
      !(after.size() > 1 && k + 1 == after.size() && endsAtRegionEnd(after[k], data.endInterv));
  // A zero here makes the factor 0 and its logarithm minus infinity, which rules the insertion
  // out.
  const double pDrev = deletable ? p[2] : 0;
  // 2: the Jacobian from centre and half-width to start and end.
  return 2 * (pDrev / pI) * std::exp(-slotLogDensity(after[k], left, right));
}

double HotspotMoves::deletionHastings(const std::vector<Hotspot>& after, std::size_t j,
                                      const Hotspot& removed, double pD) const {
  const DataSet& data = state_.data();
  const double left = j == 0 ? data.startInterv : after[j - 1].X2;
  const double right = j == after.size() ? data.endInterv : after[j].X1;
  double p[3];
  getProposalProb(after, p);
  // The inverse of the insertion's factor: the reverse insertion's density multiplies instead of
  // dividing, and the Jacobian is 0.5 instead of 2.
  return 0.5 * (p[1] / pD) * std::exp(slotLogDensity(removed, left, right));
}

Proposal HotspotMoves::insertHotspot(double pI) {
  kind_ = Kind::kInsertion;
  gsl_rng* rng = state_.rng();
  const DataSet& data = state_.data();
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  const double kw = shapes_.widthPropRate, kh = shapes_.heatPropRate;
  // hotspots is a reference to the state's list and shows the insertion below, so the old prior
  // must be computed first.
  const double oldPrior = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots);
  const std::size_t nhs = hotspots.size();
  const std::size_t k = gsl_rng_uniform_int(rng, insertionSlots(hotspots));
  const double left = k == 0 ? data.startInterv : hotspots[k - 1].X2;
  const double right = k == nhs ? data.endInterv : hotspots[k].X1;

  const double c = drawCentre(left, right);
  const double d = std::min(right - c, c - left);
  const double w = truncatedHalfWidth(rng, kw, d);
  // Inverts the exponential distribution; the uniform excludes 1, so the logarithm stays finite.
  const double h = -std::log(1 - gsl_rng_uniform_pos(rng)) / kh;

  at_ = k;
  state_.insertHotspotAt(k, Hotspot{c - w, c + w, h});
  const double dh = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots) - oldPrior;
  // The rates are proposed from the list that already holds the new hotspot, and stay pending
  // until accept or reject settles them.
  const double dg = state_.proposeRates(ChainState::kAllLoci, nullptr, false);
  ratesProposed_ = true;
  const double logRatio = dh + dg + std::log(insertionHastings(hotspots, k, pI));
  last_ = {Hotspot{0, 0, 0}, hotspots[k], 0, logRatio};
  return {kSlotHotspotInsert, logRatio};
}

Proposal HotspotMoves::deleteHotspot(double pD) {
  kind_ = Kind::kDeletion;
  const DataSet& data = state_.data();
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  const double oldPrior = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots);
  const std::size_t nhs = hotspots.size();
  TESSAL_ASSERT(nhs > 0);
  const std::size_t j = gsl_rng_uniform_int(state_.rng(), deletionCandidates(hotspots));
  // A copy, because the erase below changes the list under the reference; reject and the reverse
  // density both need the old values.
  const Hotspot removed = hotspots[j];
  at_ = j;
  saved_ = removed;
  state_.eraseHotspotAt(j);

  const double dh = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots) - oldPrior;
  const double dg = state_.proposeRates(ChainState::kAllLoci, nullptr, false);
  ratesProposed_ = true;
  const double logRatio = dh + dg + std::log(deletionHastings(hotspots, j, removed, pD));
  last_ = {removed, Hotspot{0, 0, 0}, 0, logRatio};
  return {kSlotHotspotDelete, logRatio};
}

HotspotMoves::Room HotspotMoves::pickHotspot() {
  const DataSet& data = state_.data();
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  const std::size_t nhs = hotspots.size();
  TESSAL_ASSERT(nhs > 0);
  const std::size_t j = gsl_rng_uniform_int(state_.rng(), nhs);
  return {j, j == 0 ? data.startInterv : hotspots[j - 1].X2,
          j == nhs - 1 ? data.endInterv : hotspots[j + 1].X1};
}

Proposal HotspotMoves::changeHotspot(double pC) {
  kind_ = Kind::kChange;
  gsl_rng* rng = state_.rng();
  const DataSet& data = state_.data();
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  const double step = level_.width(kTuneHotspotStep);
  const double oldPrior = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots);
  const auto [j, lo, hi] = pickHotspot();
  const Hotspot saved = hotspots[j];
  at_ = j;
  saved_ = saved;

  // With step 1 the start moves by up to 100, the end by up to 50 and the heat by up to 20. The
  // absolute value reflects at zero and keeps the walk symmetric: a heat of 5 moved by -12 becomes
  // 7, and 7 moved by -12 becomes 5 again.
  const double x = std::fabs(saved.X1 + gsl_ran_flat(rng, -100 * step, 100 * step));
  double y = std::fabs(saved.X2 + gsl_ran_flat(rng, -50 * step, 50 * step));
  const double heat = std::fabs(saved.heat + gsl_ran_flat(rng, -20 * step, 20 * step));
  // A hotspot open at the end of the region stays open: no walk could bring a closed one back to
  // exactly the end.
  const bool openEnd = saved.X2 == data.endInterv;
  if (openEnd) y = saved.X2;
  // The ends move together or not at all. Keeping an end that left the room while the other one
  // moves would make the chance of each move depend on where the other end went, and the walk
  // would lose its symmetry (the wider the steps, the more: narrow hotspots came out too wide).
  const bool inRoom = lo < x && x < y && (openEnd || y < hi);
  // Outside the room the state is left untouched and no rates are pending, so the flag tells
  // reject that there is nothing to restore or settle.
  ratesProposed_ = inRoom;
  double logRatio = Proposal::kImpossible;
  if (inRoom) {
    state_.setHotspot(j, Hotspot{x, y, heat});
    double after[3];
    getProposalProb(hotspots, after);
    const double dh =
        logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots) - oldPrior;
    const double dg = state_.proposeRates(ChainState::kAllLoci, nullptr, false);
    logRatio = dh + dg + std::log(after[0] / pC);
  }
  last_ = {saved, hotspots[j], 0, logRatio};
  return {kSlotHotspotChange, logRatio, kTuneHotspotStep};
}

Proposal HotspotMoves::changeHotspotGlobal(double pC) {
  kind_ = Kind::kChange;
  gsl_rng* rng = state_.rng();
  const DataSet& data = state_.data();
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  const double kw = shapes_.widthPropRate;
  const double oldPrior = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots);
  const std::size_t nhs = hotspots.size();
  const auto [j, lo, hi] = pickHotspot();
  const Hotspot saved = hotspots[j];
  at_ = j;
  saved_ = saved;

  // The centre is uniform over the room, which the move does not alter, so its density is equal in
  // both directions and is left out of logQf and logQr.
  const double c = lo + gsl_rng_uniform_pos(rng) * (hi - lo);
  const double dR = hi - c, dL = c - lo, d = std::min(dR, dL);
  double w, logQf;
  bool toEnd = false;
  if (hi == data.endInterv && dL > dR) {
    // Near the end of the region the new hotspot may be open at the end, with the probability
    // that an untruncated width would reach past it.
    const double pE = std::exp(-kw * dR);
    // With kw = 0.002 and dR = 500, pE is 0.368: the hotspot is open with that probability, and
    // otherwise closed with density 0.632 times the truncated one. logQf must carry the matching
    // factor in each case.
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
  // Exactly at the end when open there, whatever the rounding of c + (hi - c).
  const Hotspot redrawn{c - w, toEnd ? hi : c + w, std::fabs(saved.heat + gsl_ran_flat(rng, -100, 100))};
  state_.setHotspot(j, redrawn);

  // The reverse move would redraw the saved hotspot in the same room, since the neighbours have
  // not moved.
  const double logQr = globalRedrawLogDensity(saved, lo, hi, j == nhs - 1);
  double after[3];
  getProposalProb(hotspots, after);
  const double dh = logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, hotspots) - oldPrior;
  const double dg = state_.proposeRates(ChainState::kAllLoci, nullptr, false);
  ratesProposed_ = true;
  // The choice probabilities differ when a lone hotspot opens or closes at the region's end: going
  // from closed to open gives 0.2 / 0.5 = 0.4. The reflected heat step is symmetric and adds
  // nothing.
  const double logRatio = dh + dg + std::log(after[0] / pC) + (logQr - logQf);
  last_ = {saved, redrawn, logQf, logRatio};
  return {kSlotHotspotChange, logRatio};
}

double HotspotMoves::globalRedrawLogDensity(const Hotspot& h, double lo, double hi, bool last) const {
  const double kw = shapes_.widthPropRate;
  const double c = (h.X1 + h.X2) / 2, w = (h.X2 - h.X1) / 2;
  const double dR = hi - c, dL = c - lo, d = std::min(dR, dL);
  // For the last hotspot hi is the region's end. An open hotspot that starts beyond lo has its
  // centre nearer to hi than to lo, so it is handled in this branch.
  if (last && dL > dR) {
    const double pE = std::exp(-kw * dR);
    // An open hotspot shows as a half-width equal to the distance from centre to end; the
    // tolerance absorbs the rounding from recomputing both from X1 and X2.
    return std::fabs(w - dR) < 1e-8 ? std::log(pE) : std::log(1 - pE) + qw(w, d, kw);
  }
  return qw(w, d, kw);
}

// Heat times width is kept within each marker gap, so the rates between markers do not change and
// the ratio needs only the hotspot priors and the Hastings factor.
Proposal HotspotMoves::changeHotspAreaConst() {
  kind_ = Kind::kAreaConst;
  ratesProposed_ = false;
  const DataSet& data = state_.data();
  const double q = proposeHotspots(proposal_, state_.hotspots());
  const double logRatio =
      (logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, proposal_) -
       logPriorHotspots(state_.priors(), data.startInterv, data.endInterv, state_.hotspots())) +
      std::log(q);
  return {kSlotHotspotChange, logRatio};
}

double HotspotMoves::proposeHotspots(std::vector<Hotspot>& proposal, const std::vector<Hotspot>& current) {
  gsl_rng* rng = state_.rng();
  const DataSet& data = state_.data();
  const double kw = shapes_.widthPropRate;
  proposal = current;
  double q = 1;
  if (current.empty()) return 1;
  const std::size_t last = proposal.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    // Each hotspot is left alone with probability one half, and one that fails the gap test below
    // also stays as it is; neither changes q.
    if (gsl_rng_uniform_pos(rng) < 0.5) continue;
    Hotspot& h = proposal[i];
    const double area = h.heat * (h.X2 - h.X1);
    for (int t = 0; t < data.nloci; ++t) {
      if (data.nmarkers[t] < 2) continue;
      for (int g = 0; g + 1 < data.nmarkers[t]; ++g) {
        const double a = data.positions[t][g], b = data.positions[t][g + 1];
        const bool inside = h.X1 > a && h.X2 < b;
        // Both neighbours must lie outside the gap, so a redraw anywhere in it cannot overlap
        // them. Two hotspots sharing a gap therefore both stay put. A redrawn hotspot remains in
        // its gap, so the test gives the same answer for the reverse move.
        const bool roomLeft = i == 0 || proposal[i - 1].X2 <= a;
        const bool roomRight = i == last || proposal[i + 1].X1 >= b;
        if (!(inside && roomLeft && roomRight)) continue;
        // Redraw the hotspot anywhere in this gap; its rate contribution stays the same.
        const double c = a + gsl_rng_uniform_pos(rng) * (b - a);
        const double d = std::min(b - c, c - a);
        const double w = truncatedHalfWidth(rng, kw, d);
        h.X1 = c - w;
        h.X2 = c + w;
        // An area of 1000 drawn with width 50 gets heat 20, where width 100 had heat 10.
        h.heat = area / (h.X2 - h.X1);
        // The old shape comes from current, because h has just been overwritten.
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

void HotspotMoves::accept() {
  if (kind_ == Kind::kAreaConst) {
    // The list was not yet in the state, so it is stored now; the rate rows remain valid for it.
    state_.setHotspotsKeepingRows(proposal_);
    return;
  }
  // The edited list is already in place, so only the pending rates remain to be settled.
  if (ratesProposed_) state_.settleRates(true);
}

void HotspotMoves::reject() {
  switch (kind_) {
    case Kind::kAreaConst:
      // The proposal lived only in proposal_, so the state needs no repair.
      return;
    case Kind::kInsertion:
      state_.eraseHotspotAt(at_);
      break;
    case Kind::kDeletion:
      state_.insertHotspotAt(at_, saved_);
      break;
    case Kind::kChange:
      // Without proposed rates the hotspot was not written either, so there is nothing to put
      // back.
      if (ratesProposed_) state_.setHotspot(at_, saved_);
      break;
  }
  if (ratesProposed_) state_.settleRates(false);
}
