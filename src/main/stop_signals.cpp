#include "main/stop_signals.h"

#include <unistd.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t caught = 0;
struct sigaction previousInt, previousTerm;

extern "C" void onStopSignal(int sig) {
  // The second stop is for a user who will not wait for the sweep to end: the files stay as they
  // are, and everything up to the last checkpoint can still be resumed.
  if (caught != 0) _exit(128 + sig);
  caught = sig;
}

}  // namespace

StopSignals::StopSignals() {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

int StopSignals::pending() { return caught; }
