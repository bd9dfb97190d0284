// The -plot option: tessal-summary draws no picture itself, it runs a small Python script with
// matplotlib on the tables it has written.
#pragma once

#include <iosfwd>
#include <string>

namespace summary {

// The interpreter that runs the script: $TESSAL_PYTHON when set; else /usr/bin/python3, Debian's,
// which python3-matplotlib serves (a python3 found first on the PATH may be another installation
// without it); else python3 from the PATH.
std::string plotInterpreter();

// The script: beside the installed program (<bindir>/../share/tessal/), else in the source tree
// the program was built from. Empty when neither exists.
std::string plotScript();

// Draws OUTPREFIX.map.png and OUTPREFIX.trace.png from the tables under `outPrefix`, without a
// shell. A missing interpreter, script or matplotlib, or a failed drawing, stops the summary
// (RunStopped, status 1) with a message on `out` saying what to install.
void drawPlots(const std::string& outPrefix, std::ostream& out);

// The exit status by which the script says that matplotlib cannot be imported.
constexpr int kNoMatplotlib = 3;

}  // namespace summary
