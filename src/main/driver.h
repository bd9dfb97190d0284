// The run driver: a run of Tessal as an object whose steps are those of a run as the README tells
// it. It is set up (settings, data, the .log, the Metropolis-coupled chains), resumes from its
// checkpoint or starts afresh, opens its sample files, and runs its sweeps: every chain advanced
// in parallel, one temperature exchange offered, a sample of the chain at temperature 1 written
// at every multiple of -thin after burn-in, a checkpoint written when one is due or a stop signal
// came. It finishes with the timing lines, the acceptance report and, for genotype data, the .hap
// report.
//
// Reproducibility: every chain draws only from its own generator and uniform stream, seeded from
// the run seed and its index, and the per-sweep cycle counts are drawn on the main thread before
// the parallel phase. The same input, options and seed therefore give identical files whatever
// the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain/dataset.h"
#include "chain/haplotypes.h"
#include "graph/rng.h"
#include "main/options.h"
#include "main/output_files.h"
#include "main/progress.h"
#include "main/run_lock.h"
#include "main/stop_signals.h"

class Chain;
class Checkpoint;

// Runs Tessal with the given command line, printing progress and messages on `out`. Returns the
// exit status of a completed run; refusals throw RunStopped.
int runTessal(int argc, const char* const* argv, std::ostream& out);

// rank[k] = the index of the chain that holds betas[k].
void rebuildRanks(const std::vector<std::unique_ptr<Chain>>& chains, const std::vector<double>& betas,
                  std::vector<int>& rank);

// One run, its steps called in this order by runTessal. A step that refuses or fails reports it on
// `out` and throws RunStopped; whatever the run holds (its lock, files, signal handlers) is let go
// as the object is destroyed.
class Run {
 public:
  // Reads the settings and takes the run's lock on PREFIX.log. With -resume, reads PREFIX.ckpt
  // too: given only running options it takes the checkpoint's options with those on top.
  Run(int argc, const char* const* argv, std::ostream& out);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Reads the data and writes the .log's set-up section, then builds the chains at their
  // temperatures. A resumed run sets up exactly as the first one did, every draw included, but
  // writes no part of the .log again.
  void setUp();
  // A resumed run takes back the checkpoint's state (chains, tallies, generators, ranks, exchange
  // counters, the sweep it had reached) once it has checked that the checkpoint was written for
  // these data and options and that the sample files are those it recorded; either refusal leaves
  // every file as it was. A fresh run draws its identifier instead.
  void resume();
  // Opens the sample files: new ones with their headers, or a resumed run's cut back to their
  // lengths at the checkpoint. Then completes the .log and closes it.
  void openSampleFiles();
  // Runs every sweep from the first one not done to the last: sweep, sample, checkpoint. A SIGINT
  // or SIGTERM stops the run after the sweep it is in, with a checkpoint (RunStopped, status 128
  // plus the signal).
  void sweeps();
  // The timing lines, the acceptance report and (with -autotune) the tuned widths in the .log,
  // and for genotype data the .hap report. Returns the exit status.
  int finish();

 private:
  // The driver's uniform stream for the cycle counts: the C library's 48-bit congruential
  // sequence from its unseeded initial state, kept in the driver so that it is used by one thread
  // only and starts afresh in every run.
  class CycleStream {
   public:
    double next();
    std::array<unsigned short, 3>& state() { return state_; }

   private:
    std::array<unsigned short, 3> state_{};
  };

  // Advances every chain by its share of the sweep, then offers one temperature exchange between
  // neighbouring levels and ranks the chains by temperature again.
  void sweep(long long s);
  // Writes the sample of the chain at temperature 1 to every sample file.
  void sample(long long s);
  // Writes the run's whole state to PREFIX.ckpt, after the sample files are on disk.
  void checkpoint(long long s);
  // Ends a run stopped by `signal` after sweep `s`, with the command that resumes it.
  [[noreturn]] void stop(long long s, int signal);
  // The share of the exchanges offered so far that were accepted; negative before the first.
  double exchangesAccepted() const;
  // The chains in temperature order, the coldest first.
  std::vector<const Chain*> chainsByLevel() const;
  // Appends what `write` writes to PREFIX.log, which set-up has closed.
  template <typename Write>
  void appendToLog(Write write);

  std::ostream& out_;
  const std::string program_;  // argv[0], for the command that resumes a stopped run
  const std::clock_t startClock_;
  RngPtr runRng_;                           // which neighbouring pair of levels is offered the exchange
  std::optional<RunLock> lock_;             // from the settings to the end
  std::unique_ptr<Checkpoint> checkpoint_;  // OWNED: a resumed run's, until its state is back
  const RunSettings settings_;
  const std::string logPath_;
  const std::string checkpointPath_;
  std::size_t checkpointBytes_ = 0;  // the size of the last checkpoint's image
  std::ofstream log_;  // open through set-up, for a fresh run only
  DataSet data_;       // the chains borrow it
  int threads_ = 1;
  std::vector<double> betas_;                   // by temperature level
  std::vector<std::unique_ptr<Chain>> chains_;  // OWNED; they exchange levels, not places
  std::vector<int> rank_;                       // rank_[k] = the chain at level k
  std::vector<long long> pairTried_;            // exchanges between levels j and j + 1
  std::vector<long long> pairAccepted_;
  HaplotypeTallies tallies_;  // the cold chain's haplotypes, for the .hap report
  CycleStream cycleStream_;
  std::uint64_t key_ = 0;  // what a checkpoint of this run must share with it
  std::string runId_;
  long long firstSweep_ = 1;
  long long lastSweep_ = 0;
  std::optional<OutputFiles> files_;
  std::optional<StopSignals> stopSignals_;  // from the first sweep to the end
  std::optional<ProgressLine> progress_;
  double wallStart_ = 0;
};
