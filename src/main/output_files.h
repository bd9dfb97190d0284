// The sample files of a run, opened and given their headers at set-up.
#pragma once

#include <fstream>
#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/dataset.h"

// Every file a run writes is named PREFIX followed by one of these.
inline const char* const kOutputSuffixes[] = {".log",   ".rho",     ".rhoBackg", ".rec",      ".hotsp",
                                              ".monitor", ".hap", ".input.txt", ".ckpt"};

// The sample files, in the order of OutputFiles's lengths.
inline const char* const kSampleSuffixes[] = {".monitor", ".hotsp", ".rec", ".rhoBackg", ".rho"};

// Reports that `path` could not be opened for writing (`error` is the system's error number, 0
// when unknown) and stops the run with status 1.
[[noreturn]] void stopOnOpenFailure(const std::string& path, int error, std::ostream& out);

// Reports that `path` could not be written (`error` is the system's error number, 0 when unknown)
// and stops the run with status 1.
[[noreturn]] void stopOnWriteFailure(const std::string& path, int error, std::ostream& out);

struct OutputFiles {
  std::string base;  // the output prefix; each file appends its suffix
  std::ostream& out;  // where a failure is reported
  std::ofstream monitor;
  std::ofstream hotsp;
  std::ofstream rec;
  std::ofstream rhoBackg;
  std::ofstream rho;

  // Opens the files in the order .monitor, .hotsp, .rec, .rhoBackg, .rho and writes each header.
  // A file that cannot be opened stops the run (RunStopped, status 1) after its message on `out`.
  OutputFiles(const std::string& prefix, const DataSet& data, std::ostream& out);
  // Reopens the files of a run that goes on, each cut back to its length in `lengths` (in the
  // order of kSampleSuffixes), for appending.
  OutputFiles(const std::string& prefix, const std::vector<std::uint64_t>& lengths, std::ostream& out);
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  // Flushes every file. A file that could not be written stops the run at once (RunStopped,
  // status 1) after a message naming it and the system's error.
  void flush();
  // The length of every file (in the order of kSampleSuffixes), after a flush.
  std::vector<std::uint64_t> lengths() const;
  // Closes every file; false (after a message on `out`) when one of them could not be written.
  bool close();
};
