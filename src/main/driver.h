// The program's entry point behind main(): settings, data, chains, sweeps and output.
#pragma once

#include <iosfwd>

// Runs Tessal with the given command line, printing progress and messages on `out`. Returns the
// exit status of a completed run; refusals throw RunStopped.
int runTessal(int argc, const char* const* argv, std::ostream& out);
