/*
 * Both functions print the path and the system's reason, flushed by endl, before throwing
 * RunStopped.
 */
#include "main/file_errors.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "main/stop.h"

void stopOnOpenFailure(const std::string& path, int error, std::ostream& out) {
  // An unknown error, 0, becomes EIO, since strerror(0) would describe success.
  out << "Cannot open file " << path << ": " << std::strerror(error != 0 ? error : EIO) << "." << std::endl;
  throw RunStopped{1};
}

void stopOnWriteFailure(const std::string& path, int error, std::ostream& out) {
  out << "Cannot write file " << path << ": " << std::strerror(error != 0 ? error : EIO) << "." << std::endl;
  throw RunStopped{1};
}
