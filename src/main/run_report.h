// The report at the end of a run: the acceptance rate of every move of the chain at temperature 1,
// the exchange rates between neighbouring temperature levels, the proposal widths of every level
// when they were tuned, and a warning for every move that is stuck or accepts nearly everything.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

class Chain;

// `byLevel` holds the chains in temperature order, the coldest first; pairTried and pairAccepted
// count the exchanges offered and accepted between levels j and j + 1.
void printRunReport(std::ostream& out, const std::vector<const Chain*>& byLevel,
                    const std::vector<long long>& pairTried, const std::vector<long long>& pairAccepted,
                    bool tuned);

// The tuned widths of every level, one line each, for the report and the .log.
void printTunedWidths(std::ostream& out, const std::vector<const Chain*>& byLevel);

// Moves of the cold chain whose acceptance over at least this many tries is below the first rate
// or above the second are named in a warning.
constexpr long long kStuckTries = 1000;
constexpr double kStuckLow = 0.01;
constexpr double kStuckHigh = 0.95;
