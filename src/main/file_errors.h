// The messages that stop a run on a file it cannot open or write, with the system's error named.
#pragma once

#include <iosfwd>
#include <string>

// Reports that `path` could not be opened for writing (`error` is the system's error number, 0
// when unknown) and stops the run with status 1.
[[noreturn]] void stopOnOpenFailure(const std::string& path, int error, std::ostream& out);

// Reports that `path` could not be written (`error` is the system's error number, 0 when unknown)
// and stops the run with status 1.
[[noreturn]] void stopOnWriteFailure(const std::string& path, int error, std::ostream& out);
