// PREFIX.ckpt: the whole state of a run at the end of a sweep, from which it goes on as if it had
// never stopped.
//
// The file is an envelope around one exact image: a magic line, a format version, the image's
// length, the image and a checksum of it. The image starts with the options of the run and a key
// (a hash of the data set and of every option that shapes the chains), then the driver's state
// and every chain's. The driver's state names the run (an identifier drawn when it started, kept
// by every part of it) and the length and checksum of every sample file, so that a resume refuses
// sample files that are not the ones the checkpoint was written with. A file is always replaced
// whole: the sample files are synced, then the checkpoint is written aside, synced, renamed over
// and its folder synced, so that after a crash or a power loss the checkpoint on disk is never
// ahead of the sample files it describes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/dataset.h"
#include "chain/haplotypes.h"
#include "main/options.h"

class Chain;

// A checkpoint that cannot be used; what() says why, for the message of the refusal.
struct CheckpointError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The driver's state besides the chains at the end of sweep `sweep`.
struct DriverState {
  std::string runId;  // the run's identifier, from its first part on (see newRunId)
  long long sweep = 0;
  std::string runRng;                       // the exchange stream's generator, as rngImage
  std::array<unsigned short, 3> cycleStream{};  // the erand48 state of the cycle counts
  std::vector<int> rank;
  std::vector<long long> pairTried;
  std::vector<long long> pairAccepted;
  std::vector<std::uint64_t> fileLengths;  // the sample files, in the order of kSampleSuffixes
  std::vector<std::uint64_t> fileSums;     // their checksums (fileChecksum) up to those lengths

  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("runId", a.runId, b.runId);
    f("sweep", a.sweep, b.sweep);
    f("runRng", a.runRng, b.runRng);
    f("cycleStream", a.cycleStream, b.cycleStream);
    f("rank", a.rank, b.rank);
    f("pairTried", a.pairTried, b.pairTried);
    f("pairAccepted", a.pairAccepted, b.pairAccepted);
    f("fileLengths", a.fileLengths, b.fileLengths);
    f("fileSums", a.fileSums, b.fileSums);
  }
};

// A fresh identifier for a run that starts: 16 hexadecimal digits from the system's entropy, so
// that two runs never share one. It goes into the checkpoints only, never into an output file.
std::string newRunId();

// The hash that a checkpoint must share with the run resuming from it: the data set, the seed and
// the options that shape the chains or what is sampled from them (not -iter, which only says
// where the run ends, nor the threads, the checkpoint interval or the progress line).
std::uint64_t checkpointKey(const DataSet& data, const RunSettings& settings);

// Writes the state to `path` atomically. A failure stops the run (RunStopped, status 1) after a
// message on `out` naming the file. `imageBytes` is the size of the run's last image (0 for
// none), room made for this one at once, and becomes this one's: a state of hundreds of
// megabytes is then held once, not grown by doubling.
void saveCheckpoint(const std::string& path, const RunSettings& settings, std::uint64_t key,
                    const DriverState& driver, const HaplotypeTallies& tallies,
                    const std::vector<std::unique_ptr<Chain>>& chains, std::ostream& out,
                    std::size_t& imageBytes);

// A checkpoint read and checked whole (magic, version, length, checksum); the state is put back
// by restore() once the run has been set up like the one that wrote it.
class Checkpoint {
 public:
  // Throws CheckpointError when the file is missing, is not a regular file (a folder, a FIFO: it
  // is never opened for reading then, so nothing can hang), or is truncated, corrupt or of
  // another version.
  explicit Checkpoint(const std::string& path);

  std::vector<std::string> args;  // the options of the run that wrote it, the seed included
  std::uint64_t key = 0;
  DriverState driver;

  // Sets the tallies and the chains to their checkpointed state; throws CheckpointError when
  // they do not fit it.
  void restore(HaplotypeTallies& tallies, std::vector<std::unique_ptr<Chain>>& chains) const;

 private:
  std::string image_;
  std::size_t chainsAt_ = 0;  // where the tallies begin in the image
};
