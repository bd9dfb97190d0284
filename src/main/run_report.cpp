/*
 * Turns the tallies gathered by the chains into the text of the final report. printRunReport()
 * leads: it lists the coldest chain's moves, then the exchanges between levels, then the widths if
 * they were tuned, and ends with the warnings. It only reads the chains and writes to the given
 * stream.
 */
#include "main/run_report.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "chain/chain.h"

namespace {

// The accepted share, as 0.375 for 3 of 8, or "-" when nothing was tried, which avoids dividing by
// zero.
std::string rate(long long accepted, long long tried) {
  std::ostringstream s;
  if (tried > 0) {
    s << static_cast<double>(accepted) / tried;
  } else {
    s << "-";
  }
  return s.str();
}

void printStuckMoves(std::ostream& out, const Chain& cold, bool tuned) {
  for (const MoveName& k : kMoveNames) {
    const long long tried = cold.level().tallies[k.slot].tried,
                    accepted = cold.level().tallies[k.slot].accepted;
    // Too few tries say little about a rate; this also keeps the divisor below above zero.
    if (tried < kStuckTries) continue;
    const double r = static_cast<double>(accepted) / tried;
    // Both bounds still count as fine. Of 1000 tries, 5 accepted (0.005) is reported as too wide
    // and 980 (0.98) as too narrow.
    if (r >= kStuckLow && r <= kStuckHigh) continue;
    out << "warning: the " << k.name << " move of the chain at temperature 1 accepted " << accepted << " of "
        << tried << " proposals (rate " << r << ")";
    // A null option means the move has no width at all; an empty one means it has a width but no
    // option to name, so only -autotune is suggested.
    if (k.widthOption == nullptr) {
      out << "; it has no width to tune: more chains (-nChains) or a longer run help it.\n";
    } else {
      out << ": its proposals are too " << (r < kStuckLow ? "wide" : "narrow") << ". ";
      if (*k.widthOption != '\0')
        out << "Change " << k.widthOption << ", or run";
      else out << "Run";
      out << " with -autotune" << (tuned ? " and a longer burn-in" : "")
          << ", which tunes the proposal widths during burn-in.\n";
    }
  }
}

}  // namespace

void printTunedWidths(std::ostream& out, const std::vector<const Chain*>& byLevel) {
  out << "Proposal widths after burn-in (level, beta: theta, background rate, background scale, "
         "conversion ratio, hotspot step, background level, theta (log scale)):\n";
  for (std::size_t k = 0; k < byLevel.size(); ++k) {
    const Chain& c = *byLevel[k];
    out << "  level " << k << ", " << c.beta() << ":";
    // Widths are printed by their TunedMove number, so the names in the heading must stay in the
    // order of that enum.
    for (int m = 0; m < kTunedMoves; ++m)
      out << (m == 0 ? " " : ", ") << c.level().width(static_cast<TunedMove>(m));
    out << "\n";
  }
}

void printRunReport(std::ostream& out, const std::vector<const Chain*>& byLevel,
                    const std::vector<long long>& pairTried, const std::vector<long long>& pairAccepted,
                    bool tuned) {
  // Needs at least one chain, with the coldest in front.
  const Chain& cold = *byLevel.front();
  out << "Acceptance rates of the chain at temperature 1 (tried, accepted, rate):\n";
  for (const MoveName& k : kMoveNames) {
    const MoveTally& t = cold.level().tallies[k.slot];
    // An optional move that was never tried is left out; any other untried move is listed with "-"
    // as its rate.
    if (k.optional && t.tried == 0) continue;
    out << "  " << std::left << std::setw(18) << k.name << std::right << std::setw(12) << t.tried
        << std::setw(12) << t.accepted << "  " << rate(t.accepted, t.tried) << "\n";
  }
  if (!pairTried.empty()) {
    out << "Exchange rates between neighbouring temperature levels (tried, accepted, rate):\n";
    // Entry j belongs to levels j and j + 1, so entry 0 is the pair 0 and 1. pairAccepted must be
    // at least as long as pairTried.
    for (std::size_t j = 0; j < pairTried.size(); ++j) {
      out << "  levels " << j << " and " << j + 1 << std::setw(12) << pairTried[j] << std::setw(12) << pairAccepted[j]
          << "  " << rate(pairAccepted[j], pairTried[j]) << "\n";
    }
  }
  if (tuned) printTunedWidths(out, byLevel);
  printStuckMoves(out, cold, tuned);
}
