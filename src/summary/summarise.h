// The program behind tessal-summary's main(): options, runs, tables and plots.
#pragma once

#include <iosfwd>

namespace summary {

// Runs tessal-summary with the given command line, printing warnings and messages on `out`.
// Returns 0; refusals throw RunStopped.
int runSummary(int argc, const char* const* argv, std::ostream& out);

// The same, with refusals turned into their exit status, as main() returns it.
int summaryMain(int argc, const char* const* argv, std::ostream& out);

}  // namespace summary
