// libFuzzer target for the input-file loader: any bytes must give either a data set that obeys
// the loader's promises or a refusal (RunStopped), never a crash, a hang or an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "graph/rng.h"
#include "main/loader.h"
#include "main/stop.h"

namespace {

// What every chain relies on once loading has succeeded.
void checkPromises(const DataSet& d) {
  bool ok = d.nloci >= 1 && static_cast<int>(d.nseqs.size()) == d.nloci;
  for (int k = 0; ok && k < d.nloci; ++k) {
    ok = d.nseqs[k] >= 2 && d.nmarkers[k] >= 2 && static_cast<int>(d.seqs[k].size()) == d.nseqs[k] &&
         static_cast<int>(d.positions[k].size()) == d.nmarkers[k] && d.lengths[k] > 0;
    for (int j = 1; ok && j < d.nmarkers[k]; ++j) {
      ok = d.positions[k][j] > d.positions[k][j - 1] && d.scaledPos[k][j] - d.scaledPos[k][j - 1] >= 1e-6;
    }
    for (int j = 0; ok && j < d.nmarkers[k]; ++j) ok = d.SNPs[k][j][0] != d.SNPs[k][j][1];
    for (const auto& row : d.seqs[k]) {
      for (int a : row) ok = ok && (a == 'A' || a == 'C' || a == 'G' || a == 'T');
    }
  }
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  RunSettings settings;
  settings.inputPath = "fuzz-input";
  RngPtr rng = makeRng(1);
  std::ostringstream log, out;
  try {
    checkPromises(readDataSet(in, static_cast<std::int64_t>(size), settings, rng.get(), log, out));
  } catch (const RunStopped&) {
  }
  return 0;
}
