// Chain construction, the move schedule, the accept site and the temperature exchange.
#include "chain/chain.h"

#include <cmath>
#include <ostream>

// Members are built in declaration order, state_ and level_ before moves_, because the moves are
// constructed on both. The schedule comes last, since its rows point into moves_ and its shares
// depend on the loaded data.
Chain::Chain(double beta, const DataSet& data, const ChainSettings& settings, std::uint64_t rngSeed,
             std::uint64_t urngSeed)
    : state_(data, settings.priors, rngSeed, urngSeed, settings.start),
      moves_{GenealogyMove(state_, level_, settings.timeStep, settings.draws),
             BreakpointMove(state_, level_, settings.draws),
             MissingDataMove(state_, level_),
             HaplotypeMove(state_, level_),
             RateMoves(state_, level_, settings.backgroundLevel),
             HotspotMoves(state_, level_, settings.hotspotShapes),
             ThetaMove(state_, level_, settings.thetaLogScale),
             TopMove(state_, level_)} {
  level_.beta = beta;
  level_.widths[kTuneTheta].width = settings.deltaTheta;
  level_.widths[kTuneRhoBackg].width = settings.deltaRhoBackg;
  level_.widths[kTuneRhoBackgScale].width = settings.deltaRhoBackgScale;
  level_.widths[kTuneF1].width = settings.deltaF1;
  level_.widths[kTuneHotspotStep].width = settings.hotspotStep;
  level_.widths[kTuneRhoBackgLevel].width = settings.deltaRhoBackgLevel;
  level_.widths[kTuneThetaLog].width = settings.deltaThetaLog;
  schedule_ = standardSchedule(settings.breakpointShare, settings.topShare);
}

Schedule Chain::standardSchedule(double breakpointShare, double topShare) {
  const DataSet& data = state_.data();
  const double pMissing = data.missing.empty() ? 0 : 0.02;
  const double pHaplotype = data.isGenotype() ? 0.05 : 0;
  const double pHotspot = 0.3, pTheta = 0.1;
  // The genealogy move takes what the others leave, so the drawn shares sum to 1: with genotypes
  // and missing entries, 1 - (0.3 + 0.1 + 0.02 + 0.05) = 0.53.
  std::vector<Schedule::Row> rows = {{&moves_.genealogy, 1 - (pHotspot + pTheta + pMissing + pHaplotype)}};
  if (pMissing > 0) rows.push_back({&moves_.missingData, pMissing});
  if (pHaplotype > 0) rows.push_back({&moves_.haplotype, pHaplotype});
  rows.push_back({&moves_.hotspots, pHotspot});
  rows.push_back({&moves_.theta, pTheta});
  if (breakpointShare > 0) {
    // Scaling before the new row is added keeps the sum at 1: with a breakpointShare of 0.2, a
    // genealogy share of 0.53 becomes 0.424.
    for (Schedule::Row& r : rows) r.probability *= 1 - breakpointShare;
    rows.push_back({&moves_.breakpoint, breakpointShare});
  } else {
    rows.push_back({&moves_.breakpoint, Schedule::kEveryCycle});
  }
  if (topShare > 0) {
    for (Schedule::Row& r : rows) {
      // kEveryCycle is a marker that modifyChain compares for equality, not a share, so it must
      // not be scaled.
      if (r.probability != Schedule::kEveryCycle) r.probability *= 1 - topShare;
    }
    rows.push_back({&moves_.top, topShare});
  }
  rows.push_back({&moves_.rates, Schedule::kEveryCycle});
  return Schedule(std::move(rows));
}

void Chain::printMoveProbabilities(std::ostream& out) const {
  const Moves& m = moves_;
  out << schedule_.probability(m.genealogy) << " " << schedule_.probability(m.breakpoint) << " "
      << schedule_.probability(m.missingData) << " " << schedule_.probability(m.haplotype) << " "
      << schedule_.probability(m.rates) << " " << 0 << " " << schedule_.probability(m.hotspots) << " "
      << schedule_.probability(m.theta);
}

void Chain::modifyChain(int n) {
  const bool draws = schedule_.draws();
  for (int cycle = 0; cycle < n; ++cycle) {
    // One uniform is spent per cycle to pick a move, and none when the schedule has no drawn rows.
    // The drawn move runs before the every-cycle rows, which follow in row order.
    if (draws) run(schedule_.drawn(gsl_rng_uniform_pos(state_.rng())));
    for (const Schedule::Row& r : schedule_.rows()) {
      if (r.probability == Schedule::kEveryCycle) run(*r.move);
    }
  }
}

bool Chain::decide(Move& move, const Proposal& p) {
  // A proposal given up is neither counted nor decided, and neither accept() nor reject() runs, so
  // propose() must itself leave the state as it found it.
  if (p.slot == Proposal::kGaveUp) return false;
  const bool accepted = metropolisAccepts(level_.tallies[p.slot], p.logRatio, state_.rng());
  // A negative p.tuned marks a proposal without a width to tune.
  if (tune_ && p.tuned >= 0) {
    const TunedMove m = static_cast<TunedMove>(p.tuned);
    level_.widths[m].recordTry(m, accepted);
  }
  if (accepted) {
    move.accept();
  } else {
    move.reject();
  }
  return accepted;
}

bool Chain::swapChains(Chain& b) {
  const double la = totalLogLik(), lb = b.totalLogLik();
  // This equals (la - lb) * (b.beta() - beta()). With betas 1 and 0.5, la = -100 and lb = -104, it
  // is 4 * 0.5 - 4 * 1 = -2, an acceptance probability of about 0.14.
  const double logRatio = (la - lb) * b.beta() + (lb - la) * beta();
  if (!metropolisAccepts(level_.tallies[kSlotExchange], logRatio, state_.rng())) return false;
  // The levels change places; the states stay where they are.
  std::swap(level_, b.level_);
  return true;
}
