// The program's entry point behind main(): settings, data, chains, sweeps and output.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

class Chain;

// Runs Tessal with the given command line, printing progress and messages on `out`. Returns the
// exit status of a completed run; refusals throw RunStopped.
int runTessal(int argc, const char* const* argv, std::ostream& out);

// rank[k] = the index of the chain that holds betas[k].
void rebuildRanks(const std::vector<std::unique_ptr<Chain>>& chains, const std::vector<double>& betas,
                  std::vector<int>& rank);
