/*
 * Ends the program when a check fails, after calling the registered hook.
 */
#include "graph/check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<void (*)()> stopHook{nullptr};
}

void setStopHook(void (*hook)()) { stopHook = hook; }

void tessalAssertionFailed(const char* condition, const char* file, const char* function) {
  // Taking the hook out first keeps a check failing inside it from calling it again.
  if (void (*hook)() = stopHook.exchange(nullptr)) hook();
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, function %s\n", condition, file, function);
  std::fflush(stderr);
  std::abort();
}
