#include "main/output_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>

#include "chain/chain.h"
#include "graph/check.h"
#include "main/stop.h"

namespace {

void openOrStop(std::ofstream& file, const std::string& path, std::ostream& out) {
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

}  // namespace

void stopOnOpenFailure(const std::string& path, int error, std::ostream& out) {
  out << "Cannot open file " << path << ": " << std::strerror(error != 0 ? error : EIO) << "." << std::endl;
  throw RunStopped{1};
}

void stopOnWriteFailure(const std::string& path, int error, std::ostream& out) {
  out << "Cannot write file " << path << ": " << std::strerror(error != 0 ? error : EIO) << "." << std::endl;
  throw RunStopped{1};
}

OutputFiles::OutputFiles(const std::string& prefix, const DataSet& data, std::ostream& out_)
    : base(prefix), out(out_) {
  openOrStop(monitor, base + ".monitor", out);
  Chain::printMonitorHeader(monitor);
  openOrStop(hotsp, base + ".hotsp", out);
  openOrStop(rec, base + ".rec", out);
  openOrStop(rhoBackg, base + ".rhoBackg", out);
  Chain::printGapMidpoints(rhoBackg, data);
  openOrStop(rho, base + ".rho", out);
  Chain::printGapMidpoints(rho, data);
  openFiles = this;
  setStopHook(&flushOpenFiles);
}

OutputFiles::OutputFiles(const std::string& prefix, const std::vector<std::uint64_t>& lengths, std::ostream& out_)
    : base(prefix), out(out_) {
  std::ofstream* files[] = {&monitor, &hotsp, &rec, &rhoBackg, &rho};
  for (std::size_t k = 0; k < std::size(files); ++k) {
    const std::string path = base + kSampleSuffixes[k];
    std::error_code ec;
    std::filesystem::resize_file(path, lengths.at(k), ec);
    if (ec) {
      out << "Cannot write file " << path << ": " << ec.message() << "." << std::endl;
      throw RunStopped{1};
    }
    errno = 0;
    files[k]->open(path, std::ios::out | std::ios::app);
    if (!*files[k]) stopOnOpenFailure(path, errno, out);
  }
  openFiles = this;
  setStopHook(&flushOpenFiles);
}

std::vector<std::uint64_t> OutputFiles::lengths() const {
  std::vector<std::uint64_t> out_;
  for (const char* suffix : kSampleSuffixes) out_.push_back(std::filesystem::file_size(base + suffix));
  return out_;
}

OutputFiles::~OutputFiles() {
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

bool OutputFiles::close() {
  bool ok = true;
  const std::pair<std::ofstream*, const char*> files[] = {
      {&rec, ".rec"}, {&rho, ".rho"}, {&rhoBackg, ".rhoBackg"}, {&monitor, ".monitor"}, {&hotsp, ".hotsp"}};
  for (const auto& [file, suffix] : files) {
    errno = 0;
    file->close();
    if (file->fail()) {
      out << "Cannot write file " << base << suffix << ": " << std::strerror(errno != 0 ? errno : EIO) << "."
          << std::endl;
      ok = false;
    }
  }
  return ok;
}
