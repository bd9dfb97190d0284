// One run per output prefix at a time: an advisory lock on the run's .log file, held for the
// whole run, so that a second run on the same prefix is refused instead of interleaving its
// records with the first one's.
#pragma once

#include <iosfwd>
#include <string>

class RunLock {
 public:
  // Locks `logPath`, creating it if needed. A lock held by another process stops the run
  // (RunStopped, status 1) after a message on `out`. A file that cannot be opened is left to the
  // loader, which reports it.
  RunLock(const std::string& logPath, std::ostream& out);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  int fd_ = -1;
};
