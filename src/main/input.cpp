// Both input formats end in the native loader: a VCF is first turned into native text, so the
// data set, the .log's data-set section and every random draw are those of a native run on the
// same data, and that text is what PREFIX.input.txt keeps.
#include "main/input.h"

#include <cerrno>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "main/loader.h"
#include "main/output_files.h"
#include "main/stop.h"
#include "main/vcf_loader.h"

namespace {

void writeTextFile(const std::string& path, const std::string& text, std::ostream& out) {
  errno = 0;
  std::ofstream copy(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!copy) stopOnOpenFailure(path, errno, out);
  copy << text;
  errno = 0;
  copy.close();
  if (copy.fail()) stopOnWriteFailure(path, errno, out);
}

}  // namespace

DataSet loadInput(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out) {
  const std::string& path = settings.inputPath;
  const InputFormat format = inputFormat(path);
  if (format == InputFormat::kCompressedUnknown) {
    out << "Input file " << path
        << ": compressed, but htslib cannot read it as VCF or BCF (is it truncated or "
        << "corrupt?), and the native format is plain text.\n";
    out.flush();
    throw RunStopped{1};
  }
  const bool variants = format == InputFormat::kVariants;
  std::string text, sites;
  if (!variants) {
    // Read whole, so that PREFIX.input.txt is a copy of exactly what was loaded.
    std::ifstream in(path, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      out << "The inputfile (" << path << ") cannot be opened.\n";
      out.flush();
      throw RunStopped{1};
    }
  }
  DataSet data = loadWithRunLog(settings, log, out, [&](std::ostream& lines) {
    if (variants) {
      VariantText read = readVariantFile(settings, lines, out);
      text = std::move(read.native);
      sites = std::move(read.sites);
    }
    std::istringstream in(text);
    return readDataSet(in, static_cast<std::int64_t>(text.size()), settings, rng, lines, out);
  });
  if (settings.resume) return data;
  if (variants || settings.outputPrefix() != path) writeTextFile(settings.outputPrefix() + ".input.txt", text, out);
  if (variants) writeTextFile(settings.outputPrefix() + ".sites.tsv", sites, out);
  return data;
}
