// What Tessal and tessal-summary share of reading a command line: values read in full, refusals
// that name the option and stop with status 1, and the answers to -h, --help and --version.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

// The usage texts' last line, its descriptions starting `column` characters after the options'.
std::string helpLine(std::size_t column);

// Prints `message` and stops with status 1.
[[noreturn]] void refuse(std::ostream& out, const std::string& message);

// Prints `message` and " Exit." and stops with status 1.
[[noreturn]] void refuseExit(std::ostream& out, const std::string& message);

// Refuses `value` of option `name` with what the option needs.
[[noreturn]] void refuseValue(std::ostream& out, const std::string& name, const char* value, const std::string& need);

// The whole text as an integer in [lo, hi]; false when it is not one.
bool parseWhole(const char* text, long long lo, long long hi, long long& value);

// The whole text as a finite real number; false when it is not one.
bool parseFinite(const char* text, double& value);

// -h and --help call `usage` with status 0; --version prints "PROGRAM VERSION" and stops with
// status 0. Any other name returns.
void answerHelp(const std::string& name, const char* program, void (*usage)(std::ostream&, int), std::ostream& out);
