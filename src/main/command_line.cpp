/*
 * Refusals pass through refuse, which flushes the message and then throws RunStopped instead of
 * exiting. The parsers print nothing: they return false and leave the output value untouched. The
 * choice of message stays with their caller.
 */
#include "main/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "main/stop.h"

std::string helpLine(std::size_t column) {
  std::string names = "-h, --help";
  // Keeps at least one space after the names: column 5 gives max(5, 11) = 11 for these 10
  // characters.
  names.resize(std::max(column, names.size() + 1), ' ');
  return "           " + names + "Print this text.   --version  Print the version.\n";
}

void refuse(std::ostream& out, const std::string& message) {
  out << message << "\n";
  out.flush();
  throw RunStopped{1};
}

void refuseExit(std::ostream& out, const std::string& message) { refuse(out, message + " Exit."); }

void refuseValue(std::ostream& out, const std::string& name, const char* value, const std::string& need) {
  refuse(out, "Option " + name + " needs " + need + ", not \"" + value + "\". Exit.");
}

bool parseWhole(const char* text, long long lo, long long hi, long long& value) {
  // Without this, empty text would pass as 0, since strtoll stops at once on the terminator.
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  value = v;
  return true;
}

bool parseFinite(const char* text, double& value) {
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Overflow such as 1e999 gives infinity, refused here along with a typed inf or nan.
  if (*end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

void answerHelp(const std::string& name, const char* program, void (*usage)(std::ostream&, int), std::ostream& out) {
  if (name == "-h" || name == "--help") usage(out, 0);
  if (name == "--version") {
    out << program << " " TESSAL_VERSION "\n";
    out.flush();
    throw RunStopped{0};
  }
}
