#include "main/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <iterator>
#include <ostream>

#include "chain/chain.h"
#include "graph/state_io.h"
#include "main/output_files.h"
#include "main/stop.h"

namespace {

const char kMagic[] = "Tessal checkpoint\n";
// Version 2: nodes keep their conversion totals per unit of the conversion ratio. Version 3: those
// totals are summed in another order, so the totals an older image holds are not the ones this
// build computes to the bit. Version 4: the driver's state names the run and holds the checksums
// of the sample files. Versions 5 to 7 were images of a development build that changed the chain's
// state in steps; version 8 holds them all: every chain says which tip holds each missing entry;
// graphs no longer keep their total branch length; chains no longer keep their conversion rates
// (f1 times the crossing-over rates) nor a second ratio that was always 1; a chain's temperature
// level (beta, counters, widths and their tuning) comes first, each counter's tries beside its
// acceptances and each width beside its tuning. Version 9: a level holds the counter and the width
// of the move that scales the level of the background rates. Version 10: and those of the move
// that scales theta. Version 11: without gene conversion (-f1 0) every node's conversion totals
// are 0. Version 12: a level holds the counter of the redraw of the graphs' top.
constexpr std::uint32_t kVersion = 12;

// FNV-1a, 64 bits: enough to tell a damaged or foreign image from the one written.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

void putTallies(StateWriter& w, const HaplotypeTallies& tallies) {
  w.put(static_cast<std::uint64_t>(tallies.size()));
  for (const auto& locus : tallies) {
    w.put(static_cast<std::uint64_t>(locus.size()));
    for (const chrHaps& tip : locus) {
      w.put(static_cast<std::uint64_t>(tip.haps.size()));
      for (const auto& h : tip.haps) {
        w.put(h->hap);
        w.put(h->count);
      }
    }
  }
}

void getTallies(StateReader& r, HaplotypeTallies& tallies) {
  std::uint64_t n = 0;
  r.get(n);
  if (n != tallies.size()) throw CheckpointError("haplotype tallies for another number of loci");
  for (auto& locus : tallies) {
    r.get(n);
    if (n != locus.size()) throw CheckpointError("haplotype tallies for another number of tips");
    for (chrHaps& tip : locus) {
      r.get(n);
      if (n > r.remaining()) throw CheckpointError("the data end early");
      tip.haps.clear();
      for (std::uint64_t k = 0; k < n; ++k) {
        auto h = std::make_unique<haplotypeCount>();
        r.get(h->hap);
        r.get(h->count);
        tip.haps.push_back(std::move(h));
      }
    }
  }
}

// Syncs the folder that holds `path`, so that a rename into it survives a power loss. A file
// system that cannot sync folders (EINVAL) has nothing to sync.
bool syncFolder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// The whole of a regular file. A path that is not one (a folder, a FIFO, a device) is refused
// before anything is read from it; O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
std::string readRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw CheckpointError("there is no checkpoint " + path);
    throw CheckpointError(path + " cannot be opened: " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw CheckpointError(path + " is not a regular file");
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw CheckpointError(path + " cannot be read: " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes all of `bytes` to the descriptor; false with errno set on failure.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string newRunId() {
  std::random_device entropy;
  const std::uint64_t id = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

std::uint64_t checkpointKey(const DataSet& data, const RunSettings& settings) {
  StateWriter w;
  w.put(data.dataType);
  w.put(data.nseqs);
  w.put(data.nmarkers);
  w.put(data.seqs);
  w.put(data.SNPs);
  w.put(data.positions);
  w.put(data.statDist);
  for (const missSnp& m : data.missing) {
    w.put(m.locus);
    w.put(m.seq);
    w.put(m.marker);
  }
  w.put(settings.seed);
  w.put(settings.burnin);
  w.put(settings.thin);
  w.put(settings.deltaTheta);
  w.put(settings.deltaRhoBackg);
  w.put(settings.deltaRhoBackgScale);
  w.put(settings.nChains);
  w.put(settings.temp);
  w.put(settings.autotune);
  // Only when given, so that the key of a run without them is the one earlier builds computed.
  if (settings.f1) {
    w.put(std::string("-f1"));
    w.put(*settings.f1);
  }
  if (settings.f1Mean > 0) {
    w.put(std::string("-f1Mean"));
    w.put(settings.f1Mean);
  }
  return fnv1a(w.bytes());
}

void saveCheckpoint(const std::string& path, const RunSettings& settings, std::uint64_t key,
                    const DriverState& driver, const HaplotypeTallies& tallies,
                    const std::vector<std::unique_ptr<Chain>>& chains, std::ostream& out,
                    std::size_t& imageBytes) {
  StateWriter body;
  body.reserve(imageBytes + imageBytes / 8);
  // The seed goes with the options: a run seeded from the clock resumes with the same seed.
  std::vector<std::string> args = settings.args;
  args.push_back("-seed");
  args.push_back(settings.seedText);
  body.put(args);
  body.put(key);
  body.put(driver);
  putTallies(body, tallies);
  body.put(static_cast<std::uint64_t>(chains.size()));
  for (const auto& c : chains) c->writeState(body);

  // The file is the magic, the version, the image with its length and the image's hash. The
  // image is written from where it was built, not copied next to the rest.
  const std::string& image = body.bytes();
  imageBytes = image.size();
  StateWriter head, tail;
  head.put(std::string(kMagic));
  head.put(kVersion);
  head.put(static_cast<std::uint64_t>(image.size()));
  tail.put(fnv1a(image));

  // Aside first, then renamed over: a stop in the middle leaves the last checkpoint whole.
  const std::string aside = path + ".tmp";
  // O_NONBLOCK: a FIFO in the way is refused (ENXIO) instead of waiting for a reader.
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) stopOnWriteFailure(aside, errno, out);
  const bool written = writeAll(fd, head.bytes()) && writeAll(fd, image) && writeAll(fd, tail.bytes()) &&
                       ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(aside.c_str());
    stopOnWriteFailure(aside, written ? errno : error, out);
  }
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(aside.c_str());
    stopOnWriteFailure(path, renameError, out);
  }
  if (!syncFolder(path)) stopOnWriteFailure(path, errno, out);
}

Checkpoint::Checkpoint(const std::string& path) {
  const std::string bytes = readRegularFile(path);
  try {
    StateReader file(bytes);
    std::string magic;
    std::uint32_t version = 0;
    file.get(magic);
    if (magic != kMagic) throw CheckpointError(path + " is not a Tessal checkpoint");
    file.get(version);
    if (version != kVersion) {
      throw CheckpointError(path + " has format version " + std::to_string(version) + "; this Tessal reads version " +
                            std::to_string(kVersion));
    }
    file.get(image_);
    std::uint64_t sum = 0;
    file.get(sum);
    if (!file.done() || sum != fnv1a(image_)) throw CheckpointError(path + " is corrupt (its checksum does not match)");
    StateReader r(image_);
    r.get(args);
    r.get(key);
    r.get(driver);
    if (driver.fileLengths.size() != std::size(kSampleSuffixes) || driver.fileSums.size() != std::size(kSampleSuffixes)) {
      throw CheckpointError(path + " is corrupt (it does not describe every sample file)");
    }
    chainsAt_ = r.position();
  } catch (const CheckpointError&) {
    throw;
  } catch (const std::runtime_error&) {
    throw CheckpointError(path + " is truncated or corrupt");
  }
}

void Checkpoint::restore(HaplotypeTallies& tallies, std::vector<std::unique_ptr<Chain>>& chains) const {
  try {
    StateReader r(image_, chainsAt_);
    getTallies(r, tallies);
    std::uint64_t n = 0;
    r.get(n);
    if (n != chains.size()) throw CheckpointError("it holds " + std::to_string(n) + " chains");
    for (auto& c : chains) c->readState(r);
    if (!r.done()) throw CheckpointError("it holds more than the run's chains");
    if (driver.rank.size() != chains.size() || driver.pairTried.size() + 1 != chains.size() ||
        driver.pairAccepted.size() + 1 != chains.size() || driver.fileLengths.size() != std::size(kSampleSuffixes)) {
      throw CheckpointError("its driver state does not fit the run");
    }
    for (const int k : driver.rank) {
      if (k < 0 || static_cast<std::size_t>(k) >= chains.size()) throw CheckpointError("its rank table is out of range");
    }
  } catch (const CheckpointError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw CheckpointError(std::string("its state does not fit the run: ") + e.what());
  }
}
