// libFuzzer target for the input-file loader: any bytes must give either a data set that obeys
// the loader's promises or a refusal (RunStopped), never a crash, a hang or an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "graph/rng.h"
#include "main/loader.h"
#include "main/stop.h"
#include "promises.h"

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
