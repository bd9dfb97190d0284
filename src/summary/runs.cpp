// Loading of one run and the checks that its files belong together and to its data.
#include "summary/runs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "chain/sample_format.h"
#include "graph/rng.h"
#include "main/loader.h"
#include "main/command_line.h"
#include "main/stop.h"

namespace summary {

// The entries are matched to enum Scalar by position alone, so a change of order must be made in
// both. An entry left out would still compile and leave null names at the end.
const std::array<ScalarInfo, kScalarCount> kScalars = {{
    {"mean_background_rate",
     "rate units (rho per 1e6 bp), background rate of every gap weighted by its length"},
    {"map_length", "rho = 4Nr summed over the marker span (sum of gap rate x gap length x 1e-6)"},
    {"f1", "conversion-initiation rate over crossing-over rate"},
    {"theta", "mutation parameter per marker"},
    {"hotspot_count", "hotspots in the sample"},
    {"log_likelihood", "natural log, chain at temperature 1"},
    {"log_prior", "natural log, chain at temperature 1"},
}};

namespace {

// Swallows the data-set section the loader writes for a .log.
class NullBuffer : public std::streambuf {
 protected:
  // Returning the character reports success. Returning end-of-file instead would put the stream
  // that uses this buffer into a failed state.
  int overflow(int c) override { return c; }
};

// `path` is an output: it receives the name of the file chosen, PREFIX.input.txt before PREFIX
// itself, for use in later messages.
DataSet loadData(const std::string& prefix, std::string& path, std::ostream& out) {
  path = prefix + ".input.txt";
  if (!std::filesystem::exists(path)) path = prefix;
  std::ifstream in(path, std::ios::binary);
  // Opening a directory for reading can succeed on Linux, so it needs a test of its own.
  if (!in || std::filesystem::is_directory(path)) {
    refuseExit(out, "Cannot open the data of run " + prefix + ": neither " + prefix + ".input.txt nor " + prefix +
                    " is a readable file.");
  }
  // The loader wants the size in bytes: seek to the end, note the offset, and go back so that it
  // reads from the start.
  in.seekg(0, std::ios::end);
  const std::int64_t size = static_cast<std::int64_t>(in.tellg());
  in.seekg(0, std::ios::beg);
  RunSettings settings;
  settings.inputPath = path;
  // The generator only fills in the second allele of monomorphic markers, which no table uses.
  RngPtr rng = makeRng(0);
  NullBuffer nothing;
  std::ostream log(&nothing);
  std::ostringstream messages;  // the run has shown its warnings already
  try {
    return readDataSet(in, size, settings, rng.get(), log, messages);
  } catch (const RunStopped&) {
    // Only a refusal shows what the loader collected, after the name of the run it concerns. The
    // rethrow keeps the loader's exit status.
    out << "The data of run " << prefix << " cannot be read. " << messages.str();
    out.flush();
    throw;
  }
}

// The header midpoints of .rho or .rhoBackg must be those of the data's gaps, to the digits printed
// (in full, or rounded as runs of earlier versions left them).
void checkMidpoints(const std::string& path, const std::vector<std::string>& header,
                    const std::vector<Gap>& gaps, const std::string& dataPath, std::ostream& out) {
  // The counts must agree before the loop below may index the header by gap.
  if (header.size() != gaps.size()) {
    refuseExit(out, path + ": its header has " + std::to_string(header.size()) +
                    " gap midpoints, but the data in " + dataPath + " has " + std::to_string(gaps.size()) +
                    " gaps: the run was not made from this data.");
  }
  for (std::size_t g = 0; g < gaps.size(); ++g) {
    const std::string expected = gapMidpointText(gaps[g].left, gaps[g].right);
    // Either spelling of the midpoint is accepted, but the message quotes only the current one.
    // Gaps are numbered from 1 in messages.
    if (header[g] != expected && header[g] != gapMidpointTextBefore(gaps[g].left, gaps[g].right)) {
      refuseExit(out, path + ": the midpoint of gap " + std::to_string(g + 1) + " is " + header[g] +
                      " in its header but " + expected + " in the data in " + dataPath +
                      ": the run was not made from this data.");
    }
  }
}

// The sweeps of one sample file without the rest of its rows, so that files with different row
// types can be compared together. sweeps[i] and lines[i] describe the same row.
struct SweepList {
  std::string path;
  std::vector<long long> sweeps;
  std::vector<int> lines;
};

template <typename Row>
SweepList sweepsOf(const std::string& path, const std::vector<Row>& rows) {
  SweepList list{path, {}, {}};
  for (const Row& r : rows) {
    list.sweeps.push_back(r.sweep);
    list.lines.push_back(r.line);
  }
  return list;
}

// How many leading samples every file has in common. Samples that only some files have are
// allowed at the end (a run stopped between writing one file and the next) and dropped with a
// warning; anywhere else they mean the files do not belong together.
std::size_t commonSamples(const std::vector<SweepList>& files, std::ostream& out) {
  // Becomes the smallest of the files' final sweeps, the last one that all of them can hold; -1
  // means not set yet. Files ending at sweeps 300, 300, 200 and 300 give 200. A file without
  // samples makes the common count 0, which loadRun refuses.
  long long last = -1;
  for (const SweepList& f : files) {
    if (f.sweeps.empty()) return 0;
    if (last < 0 || f.sweeps.back() < last) last = f.sweeps.back();
  }
  std::size_t common = 0;
  // Goes through the files in step, and stops once one of them has ended or gone past `last`.
  while (true) {
    bool allHave = true;
    for (const SweepList& f : files)
      allHave = allHave && common < f.sweeps.size() && f.sweeps[common] <= last;
    if (!allHave) break;
    for (const SweepList& f : files) {
      if (f.sweeps[common] != files[0].sweeps[common]) {
        // With sweeps in rising order, the smaller of two differing sweeps is the one the other
        // file skipped: 200 against 300 names the file holding 200 first, and the other as lacking
        // it.
        const SweepList& first = f.sweeps[common] < files[0].sweeps[common] ? f : files[0];
        const SweepList& other = &first == &f ? files[0] : f;
        refuseExit(out, first.path + " line " + std::to_string(first.lines[common]) + " holds sweep " +
                        std::to_string(first.sweeps[common]) + ", which " + other.path +
                        " lacks: the sample files do not belong to one run.");
      }
    }
    ++common;
  }
  // The walk can also stop because one file jumped past `last` while another did not. With files
  // holding 100, 200 and 100, 300, `last` is 200 and the walk ends after one sample; sweep 200 is
  // then missing from the second file, which is no mere difference in length.
  for (const SweepList& f : files) {
    if (common < f.sweeps.size() && f.sweeps[common] <= last) {
      refuseExit(out, f.path + " line " + std::to_string(f.lines[common]) + " holds sweep " +
                      std::to_string(f.sweeps[common]) +
                      ", which the other sample files lack: they do not belong to one run.");
    }
  }
  // What remains beyond the common samples lies after `last`, so it is a surplus at the end and
  // costs only a warning.
  for (const SweepList& f : files) {
    if (f.sweeps.size() > common) {
      out << "warning: " << f.path << ": " << f.sweeps.size() - common << " sample(s) after sweep " << last
          << " are not in every sample file of the run (it was stopped, or is still running): dropped.\n";
    }
  }
  return common;
}

// Tessal holds a lock on its .log for as long as it runs.
bool stillRunning(const std::string& logPath) {
  // A log that cannot be opened counts as no running program.
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused with EWOULDBLOCK while another process holds an exclusive one, and
  // LOCK_NB makes the call return at once instead of waiting for the run to end. Other errors do
  // not count as busy. A lock obtained here goes away with the close.
  const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

}  // namespace

std::vector<Gap> gapsOf(const DataSet& data) {
  std::vector<Gap> gaps;
  for (int k = 0; k < data.nloci; ++k) {
    // Markers at 100, 250 and 400 give the gaps 100-250 and 250-400. A locus with a single marker
    // gives none, and no gap joins two loci.
    for (int j = 0; j + 1 < data.nmarkers[k]; ++j)
      gaps.push_back({k, data.positions[k][j], data.positions[k][j + 1]});
  }
  return gaps;
}

// The order matters: the data gives the gaps, the gaps check the headers of the sample files, and
// only files that passed are matched by sweep.
Run loadRun(const std::string& prefix, double burnin, std::ostream& out) {
  Run run;
  run.prefix = prefix;
  run.data = loadData(prefix, run.dataPath, out);
  run.gaps = gapsOf(run.data);
  run.sites = readKeptSites(prefix + ".sites.tsv", run.data, run.dataPath, out);
  if (stillRunning(prefix + ".log")) {
    out << "warning: a run is still writing " << prefix
        << "'s files: the samples written so far are summarised.\n";
  }

  // Makes the header check for one file. The path is captured by value because the returned
  // function outlives this call's argument; `run` and `out` live until loadRun returns.
  auto against = [&](const std::string& path) {
    return [&run, &out, path](const std::vector<std::string>& midpoints) {
      checkMidpoints(path, midpoints, run.gaps, run.dataPath, out);
    };
  };
  RhoFile rho = readRhoFile(prefix + ".rho", against(prefix + ".rho"), out);
  BackgFile backg = readBackgFile(prefix + ".rhoBackg", against(prefix + ".rhoBackg"), out);
  std::vector<HotspRow> hotsp = readHotspFile(prefix + ".hotsp", out);
  const std::vector<MonitorRow> monitor = readMonitorFile(prefix + ".monitor", out);

  // From here on, index i below run.written means the same sweep in all four files, which the loop
  // over samples relies on.
  run.written =
      commonSamples({sweepsOf(prefix + ".rho", rho.rows), sweepsOf(prefix + ".rhoBackg", backg.rows),
                     sweepsOf(prefix + ".hotsp", hotsp), sweepsOf(prefix + ".monitor", monitor)},
                    out);
  if (run.written == 0) refuseExit(out, "Run " + prefix + " has no sample yet.");
  // Rounded down: a fraction of 0.25 of 10 samples drops 2 and keeps 8.
  const std::size_t dropped = static_cast<std::size_t>(std::floor(burnin * static_cast<double>(run.written)));
  if (dropped >= run.written) {
    refuseExit(out, "Run " + prefix + " has " + std::to_string(run.written) +
                    " samples: none is left after dropping the -burnin fraction.");
  }

  double span = 0;
  for (const Gap& g : run.gaps) span += g.length();
  for (std::size_t i = dropped; i < run.written; ++i) {
    Sample s;
    s.sweep = rho.rows[i].sweep;
    double background = 0, mapLength = 0;
    for (std::size_t g = 0; g < run.gaps.size(); ++g) {
      // Weighted by length: background rates 2 and 4 over gaps of 1000 and 3000 bp give (2000 +
      // 12000) / 4000 = 3.5.
      background += backg.rows[i].rates[g] * run.gaps[g].length();
      // Uses the .rho rates, not the background ones, and is a sum rather than a mean: a rate of
      // 10 over 1000 bp adds 0.01.
      mapLength += rho.rows[i].groups[g].rho * run.gaps[g].length() * 1e-6;
    }
    s.scalar[kMeanBackground] = background / span;
    s.scalar[kMapLength] = mapLength;
    s.scalar[kF1] = rho.rows[i].f1;
    s.scalar[kTheta] = rho.rows[i].groups.front().theta;  // the header has a gap at least
    s.scalar[kHotspotCount] = static_cast<double>(hotsp[i].hotspots.size());
    s.scalar[kLogLikelihood] = monitor[i].logLik;
    s.scalar[kLogPrior] = monitor[i].logPrior;
    for (const RhoGroup& g : rho.rows[i].groups) s.rate.push_back(g.rho);
    // Moves the hotspots out of the file's row, so their number has to be taken before this line.
    s.hotspots = std::move(hotsp[i].hotspots);
    run.samples.push_back(std::move(s));
  }

  if (run.data.isGenotype()) {
    const std::string hapPath = prefix + ".hap";
    if (std::filesystem::exists(hapPath)) {
      run.hap = readHapFile(hapPath, run.data.nseqs, run.data.nmarkers, out);
    } else {
      out << "warning: " << hapPath
          << " does not exist (Tessal writes it when the run ends): no phased table from " << prefix << ".\n";
    }
  }
  return run;
}

// Compares each later run with the first, which must exist. A single run passes without any
// comparison.
void checkReplicates(const std::vector<Run>& runs, std::ostream& out) {
  const Run& a = runs[0];
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const Run& b = runs[r];
    const std::string both = "Runs " + a.prefix + " and " + b.prefix +
                             " are not replicates of the same data (" + a.dataPath + ", " + b.dataPath +
                             "): ";
    if (a.data.isGenotype() != b.data.isGenotype())
      refuseExit(out, both + "one has genotypes, the other haplotypes.");
    // Locus and marker counts are compared before the loops that index both runs by them.
    if (a.data.nloci != b.data.nloci) {
      refuseExit(out,
             both + std::to_string(a.data.nloci) + " loci against " + std::to_string(b.data.nloci) + ".");
    }
    for (int k = 0; k < a.data.nloci; ++k) {
      const std::string locus = "locus " + std::to_string(k) + " has ";
      if (a.data.nmarkers[k] != b.data.nmarkers[k]) {
        refuseExit(out, both + locus + std::to_string(a.data.nmarkers[k]) + " markers against " +
                        std::to_string(b.data.nmarkers[k]) + ", so " +
                        std::to_string(a.data.nmarkers[k] - 1) + " gaps against " +
                        std::to_string(b.data.nmarkers[k] - 1) + ".");
      }
      for (int j = 0; j < a.data.nmarkers[k]; ++j) {
        // An exact comparison: a difference of a fraction of a base pair is refused too.
        if (a.data.positions[k][j] != b.data.positions[k][j]) {
          std::ostringstream m;
          // With the default six digits, positions 1234567 and 1234568 would both print as
          // 1.23457e+06 and the message would show no difference.
          m.precision(12);
          m << both << locus << "marker " << j + 1 << " at " << a.data.positions[k][j] << " bp against "
            << b.data.positions[k][j] << " bp.";
          refuseExit(out, m.str());
        }
      }
      // For haplotype data the sequences may differ between replicates; there only loci and
      // markers must agree.
      if (a.data.isGenotype() && (a.data.nseqs[k] != b.data.nseqs[k] || a.data.seqs[k] != b.data.seqs[k])) {
        refuseExit(out, both + locus + "different individuals or genotypes.");
      }
    }
    const auto& ma = a.data.missing;
    const auto& mb = b.data.missing;
    // Entries are compared pairwise in their stored order, so the same entries in another order
    // count as different. Equal sizes are needed before mb may be indexed.
    bool sameMissing = ma.size() == mb.size();
    for (std::size_t i = 0; sameMissing && i < ma.size(); ++i) {
      sameMissing = ma[i].locus == mb[i].locus && ma[i].seq == mb[i].seq && ma[i].marker == mb[i].marker;
    }
    if (a.data.isGenotype() && !sameMissing) refuseExit(out, both + "their missing entries differ.");
    // Compared only when both runs have a kept-sites file.
    if (a.sites && b.sites && !(*a.sites == *b.sites)) {
      refuseExit(out, both + a.sites->path + " and " + b.sites->path + " list other sites or samples.");
    }
  }
}

}  // namespace summary
