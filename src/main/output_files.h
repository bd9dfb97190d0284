// The sample files of a run as files: opened (with their headers, as chain/sample_format.h lays
// them out) or reopened at the checkpoint's lengths, flushed, settled and closed.
#pragma once

#include <fstream>
#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/dataset.h"
#include "main/file_errors.h"

// Every file a run writes is named PREFIX followed by one of these (".ckpt.tmp" is the checkpoint
// being written, before it is renamed over ".ckpt").
inline const char* const kOutputSuffixes[] = {".log", ".rho",       ".rhoBackg", ".rec",      ".hotsp",    ".monitor",
                                              ".hap", ".input.txt", ".sites.tsv", ".ckpt", ".ckpt.tmp"};

// Stops the run with status 1 when a file it would write under `prefix` is a FIFO: opening one
// for writing waits for a reader, so the run would hang before it could start or refuse. Called
// before any of them is opened. The checkpoint is not looked at: its own open refuses a FIFO.
void refuseFifoOutputs(const std::string& prefix, std::ostream& out);

// The sample files, in the order of OutputFiles's lengths.
inline const char* const kSampleSuffixes[] = {".monitor", ".hotsp", ".rec", ".rhoBackg", ".rho"};

// The checksum of the first `length` bytes of a sample file: FNV-1a over 64 bits, extended as the
// file grows, so that a checkpoint records what its sample files held without rereading them.
struct FileDigest {
  std::uint64_t length = 0;
  std::uint64_t sum = 0xcbf29ce484222325ULL;
};

// Why the sample files under `prefix` are not those a checkpoint recorded (`lengths` and `sums`,
// in the order of kSampleSuffixes): missing, shorter, or other bytes within the recorded length.
// Empty when they are.
std::string sampleFilesDiffer(const std::string& prefix, const std::vector<std::uint64_t>& lengths,
                              const std::vector<std::uint64_t>& sums);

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
  // order of kSampleSuffixes, with their checksums `sums`), for appending.
  OutputFiles(const std::string& prefix, const std::vector<std::uint64_t>& lengths,
              const std::vector<std::uint64_t>& sums, std::ostream& out);
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  // Flushes every file. A file that could not be written stops the run at once (RunStopped,
  // status 1) after a message naming it and the system's error.
  void flush();
  // After a flush: makes every file durable (synced to its device) and gives its length and
  // checksum, in the order of kSampleSuffixes. A failure stops the run (RunStopped, status 1).
  void settle(std::vector<std::uint64_t>& lengths, std::vector<std::uint64_t>& sums);
  // Closes every file; false (after a message on `out`) when one of them could not be written.
  bool close();

 private:
  std::vector<FileDigest> digests_;  // of every file, as far as the last settle()
};
