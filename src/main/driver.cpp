// The run driver: builds the Metropolis-coupled chains, completes the .log file, runs the sweeps
// (parallel advance, one offered temperature exchange, rank rebuild, sampling) and finishes with
// the timing lines, the acceptance report and, for genotype data, the .hap report.
//
// Reproducibility: every chain draws only from its own generator and uniform stream, seeded from
// the run seed and its index, and the per-sweep cycle counts are drawn on the main thread before
// the parallel phase. The same input, options and seed therefore give identical files whatever
// the number of threads.
#include "main/driver.h"

#include <omp.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <vector>

#include "chain/chain.h"
#include "graph/rng.h"
#include "main/checkpoint.h"
#include "main/input.h"
#include "main/options.h"
#include "main/output_files.h"
#include "main/progress.h"
#include "main/run_lock.h"
#include "main/run_report.h"
#include "main/stop.h"
#include "main/stop_signals.h"

namespace {

// The driver's uniform stream for the cycle counts: the C library's 48-bit congruential sequence
// from its unseeded initial state, kept in the driver so that it is used by one thread only and
// starts afresh in every run.
class CycleStream {
 public:
  double next() { return erand48(state_.data()); }
  std::array<unsigned short, 3>& state() { return state_; }

 private:
  std::array<unsigned short, 3> state_{};
};

// A seed for stream `index` derived from the run seed: distinct streams get unrelated seeds, and
// the same run seed always gives the same ones.
std::uint64_t deriveSeed(std::uint64_t seed, std::uint64_t index) {
  auto splitmix64 = [](std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  };
  return splitmix64(seed ^ splitmix64(index));
}

// Whether `args` only say where the run is and how to run it, not what it samples.
bool onlyRunningOptions(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-resume" || a == "-progress" || a == "-quiet") continue;
    if (a != "-prefix" && a != "-threads" && a != "-checkpoint") return false;
    ++i;
  }
  return true;
}

// The settings of the run. A resume reads PREFIX.ckpt (into `checkpoint`, under the run's lock).
// Given only running options (-prefix, -threads, -checkpoint, -progress, -quiet), it takes the
// checkpoint's options with those on top; given others, they are the run's options, which the
// checkpoint must fit, with the checkpoint's seed unless -seed is among them.
RunSettings readSettings(int argc, const char* const* argv, std::ostream& out, std::optional<RunLock>& lock,
                         std::unique_ptr<Checkpoint>& checkpoint) {
  std::ostringstream firstMessages;
  RunSettings given;
  try {
    given = parseOptions(argc, argv, firstMessages);
  } catch (const RunStopped&) {
    out << firstMessages.str();
    out.flush();
    throw;
  }
  lock.emplace(given.outputPrefix() + ".log", out);
  if (!given.resume) {
    out << firstMessages.str();
    return given;
  }
  const std::string path = given.outputPrefix() + ".ckpt";
  try {
    checkpoint = std::make_unique<Checkpoint>(path);
  } catch (const CheckpointError& e) {
    out << "Cannot resume: " << e.what() << ". Exit." << std::endl;
    throw RunStopped{1};
  }
  const std::vector<std::string>& stored = checkpoint->args;
  std::vector<std::string> command{argv[0], argv[1]};
  if (onlyRunningOptions(given.args)) {
    command.insert(command.end(), stored.begin(), stored.end());
  } else if (std::find(given.args.begin(), given.args.end(), "-seed") == given.args.end()) {
    const auto seed = std::find(stored.rbegin(), stored.rend(), "-seed");
    if (seed != stored.rbegin()) command.insert(command.end(), {"-seed", *std::prev(seed)});
  }
  command.insert(command.end(), argv + 2, argv + argc);
  return parseOptions(command, out);
}

// Refuses to resume; nothing has been written yet.
[[noreturn]] void refuseResume(const std::string& path, const std::string& why, std::ostream& out) {
  out << "Cannot resume from " << path << ": " << why << ". The files are left as they are. Exit." << std::endl;
  throw RunStopped{1};
}

// What every chain is built with: the prior, the starting widths of the options, the proposal of
// new hotspots, which -autotune informs with the genealogies' breakpoints as it tunes the widths,
// and the graphs' start, which -autotune builds from the data to shorten the burn-in.
ChainSettings chainSettings(const RunSettings& settings) {
  ChainSettings c;
  c.deltaTheta = settings.deltaTheta;
  c.deltaRhoBackg = settings.deltaRhoBackg;
  c.deltaRhoBackgScale = settings.deltaRhoBackgScale;
  c.hotspotShapes.informedInsertion = settings.autotune;
  if (settings.autotune) c.start = StartingGraph::kFromData;
  c.priors.f1Fixed = settings.f1;
  c.priors.f1Mean = settings.f1Mean;
  return c;
}

}  // namespace

void rebuildRanks(const std::vector<std::unique_ptr<Chain>>& chains, const std::vector<double>& betas,
                  std::vector<int>& rank) {
  // Levels whose temperatures coincide (a huge `temp` makes the warmest betas underflow to 0) must
  // still go to distinct chains, or two threads would advance one chain at once.
  std::vector<bool> taken(chains.size(), false);
  for (std::size_t k = 0; k < betas.size(); ++k) {
    for (std::size_t i = 0; i < chains.size(); ++i) {
      if (!taken[i] && chains[i]->beta() == betas[k]) {
        rank[k] = static_cast<int>(i);
        taken[i] = true;
        break;
      }
    }
  }
}

int runTessal(int argc, const char* const* argv, std::ostream& out) {
  RngPtr runRng = makeRng(0);
  const std::clock_t startClock = std::clock();

  std::optional<RunLock> lock;
  std::unique_ptr<Checkpoint> checkpoint;
  const RunSettings settings = readSettings(argc, argv, out, lock, checkpoint);
  const std::uint64_t seed = settings.seed;
  gsl_rng_set(runRng.get(), static_cast<unsigned long>(seed));
  const std::string checkpointPath = settings.outputPrefix() + ".ckpt";

  // A resumed run sets up exactly as the first one did, every draw included, but writes no part
  // of the .log again: the stream is left closed and discards what it is given.
  std::ofstream log;
  const DataSet data = loadInput(settings, runRng.get(), log, out);
  const int nChains = settings.nChains;

  log << "# chains: " << nChains << "\n";
  log << "delta Temperature: " << settings.temp << "\n";
  // Only a run that chose f1 or its prior says so, so that the .log of one that did not stays as it was.
  if (settings.f1) {
    log << "f1: fixed at " << *settings.f1 << (*settings.f1 == 0 ? " (no gene conversion)" : "") << "\n";
  } else if (settings.f1Mean > 0) {
    log << "f1 prior: exponential with mean " << settings.f1Mean << ", cut at " << Priors().f1Max << "\n";
  }
  std::vector<double> betas(nChains);
  std::vector<std::unique_ptr<Chain>> chains;
  for (int i = 0; i < nChains; ++i) {
    betas[i] = 1 / std::pow(settings.temp, i);
    log << "beta for chain " << i << ": " << betas[i] << "\n";
    const std::uint64_t stream = 2 * static_cast<std::uint64_t>(i);
    chains.push_back(std::make_unique<Chain>(betas[i], data, chainSettings(settings),
                                             deriveSeed(seed, stream + 1), deriveSeed(seed, stream + 2)));
  }
  log << "\nInitial rho's: \n";
  chains[0]->printRho(log, 0);
  log << "number of chains: " << nChains << "\n";
  // One thread per chain, but never more than there are cores: a chain is advanced by one thread
  // at a time, so more threads than cores only make them wait for each other.
  const int threads = settings.threads > 0 ? std::min(settings.threads, nChains) : std::min(nChains, omp_get_num_procs());
  log << "number of threads: " << threads << "\n";

  HaplotypeTallies tallies(data.nloci);
  for (int k = 0; k < data.nloci; ++k) tallies[k].resize(data.nseqs[k]);

  std::vector<int> rank(nChains);
  for (int k = 0; k < nChains; ++k) rank[k] = k;
  std::vector<long long> pairTried(nChains - 1, 0), pairAccepted(nChains - 1, 0);
  CycleStream cycleStream;
  const std::uint64_t key = checkpointKey(data, settings);
  long long firstSweep = 1;
  if (checkpoint) {
    if (checkpoint->key != key) {
      refuseResume(checkpointPath,
                   "it was written for other data or other options (the seed, -burnin, -thin, -dTheta, -dRho, "
                   "-dScale, -nChains, -temp, -autotune, -f1 or -f1Mean differ)",
                   out);
    }
    const DriverState& d = checkpoint->driver;
    const std::string differ = sampleFilesDiffer(settings.outputPrefix(), d.fileLengths, d.fileSums);
    if (!differ.empty()) refuseResume(checkpointPath, differ + " (run " + d.runId + ")", out);
    try {
      checkpoint->restore(tallies, chains);
      setRngImage(runRng.get(), d.runRng);
    } catch (const std::runtime_error& e) {
      refuseResume(checkpointPath, e.what(), out);
    }
    rank = d.rank;
    pairTried = d.pairTried;
    pairAccepted = d.pairAccepted;
    cycleStream.state() = d.cycleStream;
    firstSweep = d.sweep + 1;
  }
  const std::string runId = checkpoint ? checkpoint->driver.runId : newRunId();
  OutputFiles files = checkpoint ? OutputFiles(settings.outputPrefix(), checkpoint->driver.fileLengths,
                                               checkpoint->driver.fileSums, out)
                                 : OutputFiles(settings.outputPrefix(), data, out);
  if (checkpoint) {
    const std::string logPath = settings.outputPrefix() + ".log";
    std::ofstream resumed(logPath, std::ios::app);
    resumed << "resumed from sweep " << checkpoint->driver.sweep << " of run " << runId << "\n";
    errno = 0;
    resumed.close();
    if (resumed.fail()) stopOnWriteFailure(logPath, errno, out);
    checkpoint.reset();
  } else {
    // A checkpoint left by an earlier run under this prefix no longer matches these files.
    std::error_code ignored;
    std::filesystem::remove(checkpointPath, ignored);
  }

  chains[0]->printMoveProbabilities(log);
  log << "\n\n\n";
  errno = 0;
  log.close();
  if (log.fail() && !settings.resume) stopOnWriteFailure(settings.outputPrefix() + ".log", errno, out);

  const double wallStart = omp_get_wtime();
  out << "Number of processors available = " << omp_get_num_procs() << "\n";
  out << "Number of threads = " << threads << "\n";
  out.flush();

  std::vector<int> cycles(nChains);
  std::vector<int> order(nChains);

  const long long sweeps = static_cast<long long>(settings.burnin) + settings.iter;
  const StopSignals stopSignals;
  ProgressLine progress(settings.progress, sweeps, settings.burnin, firstSweep - 1);
  for (long long sweep = firstSweep; sweep <= sweeps; ++sweep) {
    for (int r = 0; r < nChains; ++r) cycles[r] = static_cast<int>(500 * cycleStream.next());
    // The widths may adapt during burn-in only: every sample comes from fixed proposals.
    for (auto& c : chains) c->setTuning(settings.autotune && sweep <= settings.burnin);
    // The longest shares of the sweep go out first, so that the threads finish together. Every
    // chain draws from its own streams and its share was drawn above: the order cannot change
    // any result.
    for (int r = 0; r < nChains; ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), [&cycles](int a, int b) { return cycles[a] > cycles[b]; });
    std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int q = 0; q < nChains; ++q) {
      const int r = order[q];
      try {
        chains[rank[r]]->modifyChain(cycles[r]);
      } catch (...) {
#pragma omp critical(tessal_failure)
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    for (auto& c : chains) {
      for (const std::string& w : c->takeWarnings()) out << w << "\n";
    }

    if (nChains > 1 && sweep > 1) {
      const int j = static_cast<int>(gsl_rng_uniform_int(runRng.get(), nChains - 1));
      ++pairTried[j];
      if (chains[rank[j]]->swapChains(*chains[rank[j + 1]])) ++pairAccepted[j];
    }
    rebuildRanks(chains, betas, rank);
    if (sweep > settings.burnin && sweep % settings.thin == 0) {
      const Chain& cold = *chains[rank[0]];
      cold.printRho(files.rho, sweep);
      cold.printRhoBackg(files.rhoBackg, sweep);
      cold.printRec(files.rec, sweep);
      cold.printHotspots(files.hotsp, sweep);
      cold.monitor(files.monitor, sweep);
      if (data.isGenotype()) cold.sampleHaplotypes(tallies);
      files.flush();
    }
    {
      long long tried = 0, accepted = 0;
      for (int j = 0; j + 1 < nChains; ++j) {
        tried += pairTried[j];
        accepted += pairAccepted[j];
      }
      progress.update(sweep, chains[rank[0]]->totalLogLik(),
                      tried > 0 ? static_cast<double>(accepted) / static_cast<double>(tried) : -1);
    }

    const int stopSignal = StopSignals::pending();
    if (stopSignal != 0 || (settings.checkpointEvery > 0 && sweep % settings.checkpointEvery == 0)) {
      files.flush();
      DriverState d;
      d.sweep = sweep;
      d.runRng = rngImage(runRng.get());
      d.cycleStream = cycleStream.state();
      d.rank = rank;
      d.pairTried = pairTried;
      d.pairAccepted = pairAccepted;
      d.runId = runId;
      files.settle(d.fileLengths, d.fileSums);
      saveCheckpoint(checkpointPath, settings, key, d, tallies, chains, out);
    }
    if (stopSignal != 0) {
      progress.finish();
      const bool closed = files.close();
      out << "Stopped by " << (stopSignal == SIGINT ? "SIGINT" : "SIGTERM") << " after sweep " << sweep << " of "
          << sweeps << "; the state is in " << checkpointPath << ".\n"
          << "Resume with: " << argv[0] << " " << settings.inputPath;
      if (!settings.prefix.empty()) out << " -prefix " << settings.prefix;
      out << " -resume" << std::endl;
      throw RunStopped{closed ? 128 + stopSignal : 1};
    }
  }
  progress.finish();

  out << "wtime: " << omp_get_wtime() - wallStart << "\n";
  const bool written = files.close();
  out << "-----mcmc-----\n";
  out << "running time: " << static_cast<double>(std::clock() - startClock) / 1000000 << "\n";
  std::vector<const Chain*> byLevel;
  for (int k = 0; k < nChains; ++k) byLevel.push_back(chains[rank[k]].get());
  printRunReport(out, byLevel, pairTried, pairAccepted, settings.autotune);
  out.flush();
  if (!written) throw RunStopped{1};
  if (settings.autotune) {
    // The tuned widths join the run's summary, so that a later run can start from them.
    const std::string logPath = settings.outputPrefix() + ".log";
    std::ofstream log2(logPath, std::ios::app);
    printTunedWidths(log2, byLevel);
    errno = 0;
    log2.close();
    if (log2.fail()) stopOnWriteFailure(logPath, errno, out);
  }

  if (data.isGenotype()) {
    const std::string hapPath = settings.outputPrefix() + ".hap";
    errno = 0;
    std::ofstream hap(hapPath);
    if (!hap) {
      out << hapPath << " can't be opened: " << std::strerror(errno != 0 ? errno : EIO) << "." << std::endl;
      throw RunStopped{1};
    }
    chains[0]->postHaplotypes(tallies, hap);
    errno = 0;
    hap.close();
    if (hap.fail()) stopOnWriteFailure(hapPath, errno, out);
  }
  return 0;
}
