#include "graph/check.h"

#include <cstdio>
#include <cstdlib>

void tessalAssertionFailed(const char* condition, const char* file, const char* function) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, function %s\n", condition, file, function);
  std::fflush(stderr);
  std::abort();
}
