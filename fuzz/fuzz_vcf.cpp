// libFuzzer target for the VCF/BCF reader: any bytes, as a file, must give either native text
// from which the native loader builds a data set that keeps its promises without drawing a
// random allele (every kept site has both alleles), or a refusal (RunStopped); never a crash, a
// hang, a leak or an out-of-bounds read. Each input is read whole, within a region, for one
// sample, without one sample and for two FILTER values on a whole contig, and, when htslib can
// index it, within a region and on a whole contig through the index.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/vcf.h>

#include "graph/rng.h"
#include "main/loader.h"
#include "main/stop.h"
#include "main/vcf_loader.h"
#include "promises.h"

namespace {

std::string scratch;  // this process's file for the input; htslib reads files

void removeScratch() {
  std::remove(scratch.c_str());
  std::remove((scratch + ".csi").c_str());
}

void readAs(const RunSettings& settings) {
  std::ostringstream log, out;
  try {
    const std::string text = readVariantFile(settings, log, out).native;
    std::istringstream in(text);
    RngPtr rng = makeRng(1), twin = makeRng(1);
    checkPromises(readDataSet(in, static_cast<std::int64_t>(text.size()), settings, rng.get(), log, out));
    if (gsl_rng_get(rng.get()) != gsl_rng_get(twin.get())) std::abort();
  } catch (const RunStopped&) {
  }
}

// htslib allocates what a BCF header or record says it holds (up to 4 GiB) before it finds the
// file too short and refuses it. A real run never touches those pages, but under AddressSanitizer
// each such allocation costs seconds and looks like a memory blow-up, so inputs that declare more
// bytes than they hold are left out: the refusal they end in is htslib's, not the reader's.
bool declaresMoreThanItHolds(const std::string& path) {
  BGZF* file = bgzf_open(path.c_str(), "r");
  if (file == nullptr) return false;
  std::string bytes(1 << 20, '\0');
  const ssize_t got = bgzf_read(file, bytes.data(), bytes.size());
  bgzf_close(file);
  if (got < 9 || got == static_cast<ssize_t>(bytes.size()) || bytes.compare(0, 3, "BCF") != 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  auto word = [&](std::size_t at) {
    std::uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
    return static_cast<std::uint64_t>(w);
  };
  std::uint64_t at = 9 + word(5);  // magic, version, header length, header text
  while (at < bytes.size()) {
    if (at + 8 > bytes.size()) return false;
    at += 8 + word(at) + word(at + 4);  // a record's shared and per-sample lengths, then its bytes
  }
  return at > bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts_set_log_level(HTS_LOG_OFF);
  scratch = "/tmp/tessal-fuzz-vcf-" + std::to_string(getpid());
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (inputFormat(path) != InputFormat::kVariants || declaresMoreThanItHolds(path)) return 0;

  RunSettings whole;
  whole.inputPath = path;
  readAs(whole);
  RunSettings region = whole;
  region.regions = {GenomicRegion{"1:1-1000000", "1", 1, 1000000}};
  readAs(region);
  RunSettings sample = whole;
  sample.samples = {"s0"};
  sample.samplesSource = "-samples";
  readAs(sample);
  RunSettings others = sample;
  others.excludeSamples = true;
  others.applyFilters = {"PASS", "."};
  others.regions = {GenomicRegion{"1", "1", 1, INT64_MAX}};
  readAs(others);
  if (bcf_index_build(path.c_str(), 14) == 0) {
    readAs(region);
    readAs(others);
    std::remove((path + ".csi").c_str());
  }
  return 0;
}
