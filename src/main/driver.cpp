// The run driver's steps; the flow of a run is runTessal at the end.
#include "main/driver.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <sstream>

#include "chain/chain.h"
#include "main/checkpoint.h"
#include "main/input.h"
#include "main/run_report.h"
#include "main/stop.h"

namespace {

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
  refuseFifoOutputs(given.outputPrefix(), out);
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
  out << "Cannot resume from " << path << ": " << why << ". The files are left as they are. Exit."
      << std::endl;
  throw RunStopped{1};
}

// What every chain is built with: the prior, the starting widths of the options, the proposal of
// new hotspots, which -autotune informs with the genealogies' breakpoints as it tunes the widths,
// the graphs' start, which -autotune builds from the data to shorten the burn-in, and how the
// genealogy proposals draw and how often the breakpoint move runs, which -autotune shapes by the
// graph's rates and spends on the genealogy, and whether the rate move also scales the level of
// the background rates and the theta move theta, and the redraw of the graphs' top, which
// -autotune adds.
ChainSettings chainSettings(const RunSettings& settings) {
  ChainSettings c;
  c.deltaTheta = settings.deltaTheta;
  c.deltaRhoBackg = settings.deltaRhoBackg;
  c.deltaRhoBackgScale = settings.deltaRhoBackgScale;
  c.hotspotShapes.informedInsertion = settings.autotune;
  if (settings.autotune) {
    c.start = StartingGraph::kFromData;
    c.draws = ProposalDraws::kShaped;
    c.breakpointShare = 0.25;
    c.backgroundLevel = true;
    c.thetaLogScale = true;
    c.topShare = 0.05;
  }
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

double Run::CycleStream::next() { return erand48(state_.data()); }

Run::Run(int argc, const char* const* argv, std::ostream& out)
    : out_(out),
      program_(argv[0]),
      startClock_(std::clock()),
      runRng_(makeRng(0)),
      settings_(readSettings(argc, argv, out, lock_, checkpoint_)),
      logPath_(settings_.outputPrefix() + ".log"),
      checkpointPath_(settings_.outputPrefix() + ".ckpt") {}

Run::~Run() = default;

void Run::setUp() {
  gsl_rng_set(runRng_.get(), static_cast<unsigned long>(settings_.seed));
  // The loader opens the .log for a fresh run only: a resumed run's log_ stays closed and discards
  // the set-up section, which its .log holds already.
  data_ = loadInput(settings_, runRng_.get(), log_, out_);
  const int nChains = settings_.nChains;
  log_ << "# chains: " << nChains << "\n";
  log_ << "delta Temperature: " << settings_.temp << "\n";
  // Only a run that chose f1 or its prior says so, so that the .log of one that did not stays as it was.
  if (settings_.f1) {
    log_ << "f1: fixed at " << *settings_.f1 << (*settings_.f1 == 0 ? " (no gene conversion)" : "") << "\n";
  } else if (settings_.f1Mean > 0) {
    log_ << "f1 prior: exponential with mean " << settings_.f1Mean << ", cut at " << Priors().f1Max << "\n";
  }
  for (int i = 0; i < nChains; ++i) {
    betas_.push_back(1 / std::pow(settings_.temp, i));
    log_ << "beta for chain " << i << ": " << betas_[i] << "\n";
    const std::uint64_t stream = 2 * static_cast<std::uint64_t>(i);
    chains_.push_back(std::make_unique<Chain>(betas_[i], data_, chainSettings(settings_),
                                              deriveSeed(settings_.seed, stream + 1),
                                              deriveSeed(settings_.seed, stream + 2)));
  }
  log_ << "\nInitial rho's: \n";
  chains_[0]->printRho(log_, 0);
  log_ << "number of chains: " << nChains << "\n";
  // One thread per chain, but never more than there are cores: a chain is advanced by one thread
  // at a time, so more threads than cores only make them wait for each other.
  threads_ =
      settings_.threads > 0 ? std::min(settings_.threads, nChains) : std::min(nChains, omp_get_num_procs());
  log_ << "number of threads: " << threads_ << "\n";

  tallies_.resize(data_.nloci);
  for (int k = 0; k < data_.nloci; ++k) tallies_[k].resize(data_.nseqs[k]);
  rank_.resize(nChains);
  for (int k = 0; k < nChains; ++k) rank_[k] = k;
  pairTried_.assign(nChains - 1, 0);
  pairAccepted_.assign(nChains - 1, 0);
  key_ = checkpointKey(data_, settings_);
  lastSweep_ = static_cast<long long>(settings_.burnin) + settings_.iter;
}

void Run::resume() {
  if (!checkpoint_) {
    runId_ = newRunId();
    return;
  }
  if (checkpoint_->key != key_) {
    refuseResume(checkpointPath_,
                 "it was written for other data or other options (the seed, -burnin, -thin, -dTheta, -dRho, "
                 "-dScale, -nChains, -temp, -autotune, -f1 or -f1Mean differ)",
                 out_);
  }
  const DriverState& d = checkpoint_->driver;
  const std::string differ = sampleFilesDiffer(settings_.outputPrefix(), d.fileLengths, d.fileSums);
  if (!differ.empty()) refuseResume(checkpointPath_, differ + " (run " + d.runId + ")", out_);
  try {
    checkpoint_->restore(tallies_, chains_);
    setRngImage(runRng_.get(), d.runRng);
  } catch (const std::runtime_error& e) {
    refuseResume(checkpointPath_, e.what(), out_);
  }
  rank_ = d.rank;
  pairTried_ = d.pairTried;
  pairAccepted_ = d.pairAccepted;
  cycleStream_.state() = d.cycleStream;
  firstSweep_ = d.sweep + 1;
  runId_ = d.runId;
}

void Run::openSampleFiles() {
  if (checkpoint_) {
    const DriverState& d = checkpoint_->driver;
    files_.emplace(settings_.outputPrefix(), d.fileLengths, d.fileSums, out_);
    appendToLog([&d, this](std::ostream& log) {
      log << "resumed from sweep " << d.sweep << " of run " << runId_ << "\n";
    });
    checkpoint_.reset();
  } else {
    files_.emplace(settings_.outputPrefix(), data_, out_);
    // A checkpoint left by an earlier run under this prefix no longer matches these files.
    std::error_code ignored;
    std::filesystem::remove(checkpointPath_, ignored);
  }
  chains_[0]->printMoveProbabilities(log_);
  log_ << "\n\n\n";
  errno = 0;
  log_.close();
  if (log_.fail() && !settings_.resume) stopOnWriteFailure(logPath_, errno, out_);
}

void Run::sweeps() {
  wallStart_ = omp_get_wtime();
  out_ << "Number of processors available = " << omp_get_num_procs() << "\n";
  out_ << "Number of threads = " << threads_ << "\n";
  out_.flush();
  stopSignals_.emplace();
  progress_.emplace(settings_.progress, lastSweep_, settings_.burnin, firstSweep_ - 1);
  for (long long s = firstSweep_; s <= lastSweep_; ++s) {
    sweep(s);
    if (s > settings_.burnin && s % settings_.thin == 0) sample(s);
    progress_->update(s, chains_[rank_[0]]->totalLogLik(), exchangesAccepted());
    const int signal = StopSignals::pending();
    if (signal != 0 || (settings_.checkpointEvery > 0 && s % settings_.checkpointEvery == 0)) checkpoint(s);
    if (signal != 0) stop(s, signal);
  }
  progress_->finish();
}

void Run::sweep(long long s) {
  const int nChains = static_cast<int>(chains_.size());
  std::vector<int> cycles(nChains);
  for (int r = 0; r < nChains; ++r) cycles[r] = static_cast<int>(500 * cycleStream_.next());
  // The widths may adapt during burn-in only: every sample comes from fixed proposals.
  for (auto& c : chains_) c->setTuning(settings_.autotune && s <= settings_.burnin);
  // The longest shares of the sweep go out first, so that the threads finish together. Every
  // chain draws from its own streams and its share was drawn above: the order cannot change any
  // result.
  std::vector<int> order(nChains);
  for (int r = 0; r < nChains; ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(), [&cycles](int a, int b) { return cycles[a] > cycles[b]; });
  std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads_)
  for (int q = 0; q < nChains; ++q) {
    const int r = order[q];
    try {
      chains_[rank_[r]]->modifyChain(cycles[r]);
    } catch (...) {
#pragma omp critical(tessal_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  for (auto& c : chains_) {
    for (const std::string& w : c->takeWarnings()) out_ << w << "\n";
  }

  if (nChains > 1 && s > 1) {
    const int j = static_cast<int>(gsl_rng_uniform_int(runRng_.get(), nChains - 1));
    ++pairTried_[j];
    if (chains_[rank_[j]]->swapChains(*chains_[rank_[j + 1]])) ++pairAccepted_[j];
  }
  rebuildRanks(chains_, betas_, rank_);
}

void Run::sample(long long s) {
  const Chain& cold = *chains_[rank_[0]];
  OutputFiles& files = *files_;
  cold.printRho(files.rho, s);
  cold.printRhoBackg(files.rhoBackg, s);
  cold.printRec(files.rec, s);
  cold.printHotspots(files.hotsp, s);
  cold.monitor(files.monitor, s);
  if (data_.isGenotype()) cold.sampleHaplotypes(tallies_);
  files.flush();
}

void Run::checkpoint(long long s) {
  files_->flush();
  DriverState d;
  d.sweep = s;
  d.runRng = rngImage(runRng_.get());
  d.cycleStream = cycleStream_.state();
  d.rank = rank_;
  d.pairTried = pairTried_;
  d.pairAccepted = pairAccepted_;
  d.runId = runId_;
  files_->settle(d.fileLengths, d.fileSums);
  saveCheckpoint(checkpointPath_, settings_, key_, d, tallies_, chains_, out_, checkpointBytes_);
}

void Run::stop(long long s, int signal) {
  progress_->finish();
  const bool closed = files_->close();
  out_ << "Stopped by " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << " after sweep " << s << " of "
       << lastSweep_ << "; the state is in " << checkpointPath_ << ".\n"
       << "Resume with: " << program_ << " " << settings_.inputPath;
  if (!settings_.prefix.empty()) out_ << " -prefix " << settings_.prefix;
  out_ << " -resume" << std::endl;
  throw RunStopped{closed ? 128 + signal : 1};
}

int Run::finish() {
  out_ << "wtime: " << omp_get_wtime() - wallStart_ << "\n";
  const bool written = files_->close();
  out_ << "-----mcmc-----\n";
  out_ << "running time: " << static_cast<double>(std::clock() - startClock_) / 1000000 << "\n";
  const std::vector<const Chain*> byLevel = chainsByLevel();
  printRunReport(out_, byLevel, pairTried_, pairAccepted_, settings_.autotune);
  out_.flush();
  if (!written) throw RunStopped{1};
  // The tuned widths join the run's summary, so that a later run can start from them.
  if (settings_.autotune) appendToLog([&byLevel](std::ostream& log) { printTunedWidths(log, byLevel); });

  if (data_.isGenotype()) {
    const std::string hapPath = settings_.outputPrefix() + ".hap";
    errno = 0;
    std::ofstream hap(hapPath);
    if (!hap) {
      out_ << hapPath << " can't be opened: " << std::strerror(errno != 0 ? errno : EIO) << "." << std::endl;
      throw RunStopped{1};
    }
    chains_[0]->postHaplotypes(tallies_, hap);
    errno = 0;
    hap.close();
    if (hap.fail()) stopOnWriteFailure(hapPath, errno, out_);
  }
  return 0;
}

double Run::exchangesAccepted() const {
  long long tried = 0, accepted = 0;
  for (std::size_t j = 0; j < pairTried_.size(); ++j) {
    tried += pairTried_[j];
    accepted += pairAccepted_[j];
  }
  return tried > 0 ? static_cast<double>(accepted) / static_cast<double>(tried) : -1;
}

std::vector<const Chain*> Run::chainsByLevel() const {
  std::vector<const Chain*> byLevel;
  for (int chain : rank_) byLevel.push_back(chains_[chain].get());
  return byLevel;
}

template <typename Write>
void Run::appendToLog(Write write) {
  std::ofstream log(logPath_, std::ios::app);
  write(log);
  errno = 0;
  log.close();
  if (log.fail()) stopOnWriteFailure(logPath_, errno, out_);
}

int runTessal(int argc, const char* const* argv, std::ostream& out) {
  Run run(argc, argv, out);
  run.setUp();
  run.resume();
  run.openSampleFiles();
  run.sweeps();
  return run.finish();
}
