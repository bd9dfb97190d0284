// The progress line: one line on standard error, rewritten in place at most a few times a second,
// while the run is in its sweeps. It never reaches a file or a pipe unless asked for (-progress).
#pragma once

#include <chrono>
#include <cstdio>

class ProgressLine {
 public:
  // `mode`: 1 always, 0 never, -1 while standard error is a terminal. The run has `total` sweeps,
  // the first `burnin` of them burn-in, and goes on after sweep `done`.
  ProgressLine(int mode, long long total, long long burnin, long long done);
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // After sweep `sweep`: the cold chain's log-likelihood and the share of exchanges accepted so
  // far (negative: none tried yet).
  void update(long long sweep, double coldLogLik, double exchangeRate);
  // Ends the line, so that what follows starts on a fresh one.
  void finish();

 private:
  bool on_;
  bool shown_ = false;
  long long total_, burnin_, first_;
  std::chrono::steady_clock::time_point start_, last_;
};
