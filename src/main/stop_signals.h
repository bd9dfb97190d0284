// SIGINT and SIGTERM during a run: the first one asks the driver to stop cleanly after the sweep
// it is in (checkpoint, complete files); a second one ends the process at once.
#pragma once

class StopSignals {
 public:
  // Installs the handlers; the destructor puts the previous ones back.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal caught, or 0.
  static int pending();
};
