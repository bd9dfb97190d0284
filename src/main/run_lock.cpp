/*
 * Takes a non-blocking exclusive flock on the log and keeps the descriptor open, since closing it
 * is what releases the lock.
 */
#include "main/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "main/stop.h"

RunLock::RunLock(const std::string& logPath, std::ostream& out) {
  // No O_TRUNC: the file may belong to a run in progress, whose log must stay intact.
  fd_ = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  const int error = errno;
  ::close(fd_);
  fd_ = -1;
  if (error != EWOULDBLOCK) return;  // no locking on this file system: run unprotected
  out << "Another run is writing to " << logPath << " and its sample files; wait for it to finish or choose "
      << "another output prefix. Exit.\n";
  out.flush();
  throw RunStopped{1};
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}
