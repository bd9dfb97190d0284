// Command-line options, their defaults, the warnings about unwise values and the refusals.
#include "main/options.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <ostream>

#include "main/stop.h"

void usage(std::ostream& out) {
  out << "\n"
         "  Tessal - Quorvane\n"
         "  version: 1.0.0\n"
         "\n"
         "  Usage: Tessal <inputfile> [options]\n"
         "\n"
         "  Options: -burnin n    Number of burnin iterations. Default is 20000.\n"
         "           -iter n      Number of iterations. Default is 100000.\n"
         "           -thin n      Thinning iterations. Default is 10.\n"
         "           -dTheta x    Mixing parameter for theta. Default is 0.2.\n"
         "           -dRho x      Mixing parameter for background recombination rate. Default is 100.\n"
         "           -dScale x    Mixing parameter for background recombination rate. Default is 0.1.\n"
         "           -nChains n   Number of chains. Default is 5.\n"
         "           -temp x      Temperature of chains. Default is 1.05.\n"
         "           -seed x      Seed. Default seed is set based on system time.\n";
  out.flush();
  throw RunStopped{1};
}

namespace {

// Integer values convert as the C library's atoi does (longest numeric prefix, 0 when there is
// none); with glibc that is strtol narrowed to int.
int toInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

double toReal(const char* text) { return std::strtod(text, nullptr); }

[[noreturn]] void refuse(std::ostream& out, const char* message) {
  out << message << "\n";
  out.flush();
  throw RunStopped{1};
}

bool within(double x, double lo, double hi) { return lo <= x && x <= hi; }

}  // namespace

RunSettings parseOptions(int argc, const char* const* argv, std::ostream& out) {
  if (argc < 2) usage(out);

  RunSettings s;
  s.inputPath = argv[1];
  s.seed = static_cast<std::int64_t>(std::time(nullptr));

  {
    std::ifstream probe(s.inputPath);
    if (!probe) {
      out << "The inputfile: " << s.inputPath << " cannot be opened.\n";
      out.flush();
      throw RunStopped{1};
    }
  }

  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    int* intField = nullptr;
    double* realField = nullptr;
    bool isSeed = false;
    if (name == "-burnin") intField = &s.burnin;
    else if (name == "-iter") intField = &s.iter;
    else if (name == "-thin") intField = &s.thin;
    else if (name == "-nChains") intField = &s.nChains;
    else if (name == "-seed") isSeed = true;
    else if (name == "-dTheta") realField = &s.deltaTheta;
    else if (name == "-dRho") realField = &s.deltaRhoBackg;
    else if (name == "-dScale") realField = &s.deltaRhoBackgScale;
    else if (name == "-temp") realField = &s.temp;
    else refuse(out, "Unrecognized option. Exit.");

    if (i + 1 >= argc) {
      out << "Option " << name << " needs a value. Exit.\n";
      out.flush();
      throw RunStopped{1};
    }
    const char* value = argv[i + 1];
    if (intField) *intField = toInt(value);
    else if (realField) *realField = toReal(value);
    else if (isSeed) s.seed = static_cast<std::int64_t>(toInt(value));
  }

  if (s.burnin < 1000000 || s.iter < 1000000) out << "warning: small number of burnin and iterations.\n";
  if (s.thin < 1) refuse(out, "thin has to be > 0. Exit.");
  if (s.thin < 300) out << "warning: small number of thinning iterations.\n";
  if (!within(s.deltaTheta, 0.05, 1) || !within(s.deltaRhoBackgScale, 0.02, 1) ||
      !within(s.deltaRhoBackg, 1, 200)) {
    out << "warning: unexpected mixing parameter values. Need to check the acceptance rate.\n";
  }
  // A window of infinite or undefined width proposes no value at all.
  if (!std::isfinite(s.deltaTheta)) refuse(out, "dTheta has to be a finite number. Exit.");
  if (!std::isfinite(s.deltaRhoBackg)) refuse(out, "dRho has to be a finite number. Exit.");
  if (!std::isfinite(s.deltaRhoBackgScale)) refuse(out, "dScale has to be a finite number. Exit.");
  if (s.nChains < 1) refuse(out, "nChains has to be > 0. Exit.");
  if (s.nChains > 5) out << "warning: higher number of chains will slow down the program.\n";
  if (!(s.temp > 1)) refuse(out, "Incorrect chain temperature. It has to be > 1.");
  if (s.temp > 1.5) out << "warning: higher temperature will make the chain swapping rate low.\n";
  out << "\n";

  s.deltaGamma = s.deltaRhoBackg;
  return s;
}
