/*
 * Opens a run's five sample files, either afresh with their headers or cut back to recorded
 * lengths for appending, and keeps a running checksum of each for checkpoints. Samples pass
 * through the ofstreams; flush() hands their buffers to the system, and settle() then reads the
 * new bytes back through descriptors of its own, so it sees only what was flushed before. The
 * digests, the recorded lengths and sums, and kSampleSuffixes share one index order. The resuming
 * constructor trusts its lengths, so sampleFilesDiffer() has to accept the files before it cuts
 * them. A file-level pointer to the current OutputFiles lets the stop hook flush it.
 */
#include "main/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>

#include "chain/sample_format.h"
#include "graph/check.h"
#include "main/stop.h"

void refuseFifoOutputs(const std::string& prefix, std::ostream& out) {
  for (const char* suffix : kOutputSuffixes) {
    // The checkpoint's reads and writes open without waiting and refuse a FIFO themselves.
    if (std::strcmp(suffix, ".ckpt") == 0 || std::strcmp(suffix, ".ckpt.tmp") == 0) continue;
    const std::string path = prefix + suffix;
    std::error_code ec;
    // With an error code passed in, a path that does not exist yet simply has another type and
    // goes through.
    if (std::filesystem::status(path, ec).type() != std::filesystem::file_type::fifo) continue;
    out << "Cannot open file " << path << ": it is a FIFO, which would hold the run until something reads it. Exit."
        << std::endl;
    throw RunStopped{1};
  }
}

namespace {

void openOrStop(std::ofstream& file, const std::string& path, std::ostream& out) {
  // Cleared first, so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  file.open(path, std::ios::out | std::ios::trunc);
  if (!file) stopOnOpenFailure(path, errno, out);
}

// The files of the run, for the flush before a failed check ends the program.
OutputFiles* openFiles = nullptr;

void flushOpenFiles() {
  if (openFiles == nullptr) return;
  for (std::ofstream* f : {&openFiles->monitor, &openFiles->hotsp, &openFiles->rec, &openFiles->rhoBackg, &openFiles->rho}) {
    f->flush();
  }
}

// Extends `digest` with the bytes of the open file `fd` from digest.length up to `length`; false
// (with errno set) when they cannot all be read.
bool extendDigest(int fd, std::uint64_t length, FileDigest& digest) {
  char buffer[1 << 16];
  while (digest.length < length) {
    // At most one buffer at a time: 100000 new bytes are read as 65536 and then 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, length - digest.length));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(digest.length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file ended before `length`. pread sets no errno for that, so one is supplied for the
      // caller's message.
      if (n == 0) errno = EIO;
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // FNV-1a takes the XOR before the multiplication; swapping them would no longer match the
      // sums in existing checkpoints.
      digest.sum ^= static_cast<unsigned char>(buffer[i]);
      digest.sum *= 0x100000001b3ULL;
    }
    // Advances by what was really read, so a short read goes on at the right offset.
    digest.length += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// The digests start at length 0, so the first settle() takes in the headers written here as well.
OutputFiles::OutputFiles(const std::string& prefix, const DataSet& data, std::ostream& out_)
    : base(prefix), out(out_), digests_(std::size(kSampleSuffixes)) {
  const std::vector<std::string> midpoints = gapMidpoints(data);
  openOrStop(monitor, base + ".monitor", out);
  writeMonitorHeader(monitor);
  openOrStop(hotsp, base + ".hotsp", out);
  openOrStop(rec, base + ".rec", out);
  openOrStop(rhoBackg, base + ".rhoBackg", out);
  writeGapMidpoints(rhoBackg, midpoints);
  openOrStop(rho, base + ".rho", out);
  writeGapMidpoints(rho, midpoints);
  // Registered last: if an open above throws, the destructor does not run, and the pointer would
  // be left to a dead object.
  openFiles = this;
  setStopHook(&flushOpenFiles);
}

OutputFiles::OutputFiles(const std::string& prefix, const std::vector<std::uint64_t>& lengths,
                         const std::vector<std::uint64_t>& sums, std::ostream& out_)
    : base(prefix), out(out_) {
  std::ofstream* files[] = {&monitor, &hotsp, &rec, &rhoBackg, &rho};
  for (std::size_t k = 0; k < std::size(files); ++k) {
    digests_.push_back(FileDigest{lengths.at(k), sums.at(k)});
    const std::string path = base + kSampleSuffixes[k];
    std::error_code ec;
    // This would also lengthen a shorter file, filling it with zero bytes, which is why the
    // lengths must have been checked before.
    std::filesystem::resize_file(path, lengths.at(k), ec);
    if (ec) {
      out << "Cannot write file " << path << ": " << ec.message() << "." << std::endl;
      throw RunStopped{1};
    }
    errno = 0;
    // Append mode keeps the content and writes after the cut; `out` alone would empty the file.
    files[k]->open(path, std::ios::out | std::ios::app);
    if (!*files[k]) stopOnOpenFailure(path, errno, out);
  }
  openFiles = this;
  setStopHook(&flushOpenFiles);
}

void OutputFiles::settle(std::vector<std::uint64_t>& lengths, std::vector<std::uint64_t>& sums) {
  lengths.clear();
  sums.clear();
  for (std::size_t k = 0; k < std::size(kSampleSuffixes); ++k) {
    const std::string path = base + kSampleSuffixes[k];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Only bytes added since the last settle() are read: a file grown from 1000 to 1500 bytes
    // costs 500. The sync comes after the digest, and any failing step ends in the same message.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !extendDigest(fd, static_cast<std::uint64_t>(info.st_size), digests_[k]) ||
        ::fsync(fd) != 0) {
      // Saved before close(), which may change errno.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      stopOnWriteFailure(path, error, out);
    }
    ::close(fd);
    lengths.push_back(digests_[k].length);
    sums.push_back(digests_[k].sum);
  }
}

std::string sampleFilesDiffer(const std::string& prefix, const std::vector<std::uint64_t>& lengths,
                              const std::vector<std::uint64_t>& sums) {
  for (std::size_t k = 0; k < std::size(kSampleSuffixes); ++k) {
    const std::string path = prefix + kSampleSuffixes[k];
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return path + " is missing";
    // A longer file is accepted, since a run may have written on after its checkpoint; the surplus
    // is cut on reopening.
    if (size < lengths.at(k)) return path + " is shorter than when the checkpoint was written";
    FileDigest digest;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && extendDigest(fd, lengths[k], digest);
    if (fd >= 0) ::close(fd);
    if (!read) return path + " cannot be read";
    if (digest.sum != sums.at(k)) {
      return path + " is not the file the checkpoint was written with (its first " + std::to_string(lengths[k]) +
             " bytes differ): the checkpoint belongs to another run, or the file was changed";
    }
  }
  return "";
}

OutputFiles::~OutputFiles() {
  // Only the registered object takes the hook away, so destroying an older one leaves a newer
  // one's registration in place.
  if (openFiles == this) {
    setStopHook(nullptr);
    openFiles = nullptr;
  }
}

void OutputFiles::flush() {
  const std::pair<std::ofstream*, const char*> files[] = {
      {&monitor, ".monitor"}, {&hotsp, ".hotsp"}, {&rec, ".rec"}, {&rhoBackg, ".rhoBackg"}, {&rho, ".rho"}};
  for (const auto& [file, suffix] : files) {
    errno = 0;
    file->flush();
    if (!*file) stopOnWriteFailure(base + suffix, errno, out);
  }
}

// Goes on after a failure so that each bad file gets its message, unlike flush(), which stops at
// the first. Closing a stream that is not open counts as a failure, so a second call returns
// false.
bool OutputFiles::close() {
  bool ok = true;
  const std::pair<std::ofstream*, const char*> files[] = {
      {&rec, ".rec"}, {&rho, ".rho"}, {&rhoBackg, ".rhoBackg"}, {&monitor, ".monitor"}, {&hotsp, ".hotsp"}};
  for (const auto& [file, suffix] : files) {
    errno = 0;
    file->close();
    // The stream keeps the failed state of an earlier write, so this catches it even when close()
    // itself set no errno; EIO then stands in.
    if (file->fail()) {
      out << "Cannot write file " << base << suffix << ": " << std::strerror(errno != 0 ? errno : EIO) << "."
          << std::endl;
      ok = false;
    }
  }
  return ok;
}
