#include "main/output_files.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "main/stop.h"

namespace {

void openOrStop(std::ofstream& file, const std::string& path, std::ostream& out) {
  file.open(path, std::ios::out | std::ios::trunc);
  if (!file) {
    out << "Cannot open file " << path << "." << std::endl;
    throw RunStopped{1};
  }
}

// The midpoint of every gap, locus by locus.
void writeMidpoints(std::ofstream& file, const DataSet& data) {
  bool first = true;
  for (int k = 0; k < data.nloci; ++k) {
    for (int j = 0; j + 1 < data.nmarkers[k]; ++j) {
      if (!first) file << "\t";
      first = false;
      file << (data.positions[k][j] + data.positions[k][j + 1]) / 2;
    }
  }
  file << "\n";
}

}  // namespace

void stopOnWriteFailure(const std::string& path, int error, std::ostream& out) {
  out << "Cannot write file " << path << ": " << std::strerror(error != 0 ? error : EIO) << "." << std::endl;
  throw RunStopped{1};
}

OutputFiles::OutputFiles(const std::string& prefix, const DataSet& data, std::ostream& out_)
    : base(prefix), out(out_) {
  openOrStop(monitor, base + ".monitor", out);
  monitor << "iterations\tlog-prior\tlog-likelihood\tsum\n";
  openOrStop(hotsp, base + ".hotsp", out);
  openOrStop(rec, base + ".rec", out);
  openOrStop(rhoBackg, base + ".rhoBackg", out);
  writeMidpoints(rhoBackg, data);
  openOrStop(rho, base + ".rho", out);
  writeMidpoints(rho, data);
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
