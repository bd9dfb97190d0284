// The loader of the native input format: reads the input data file, derives the admitted
// alleles, corrects and scales the positions, records the missing entries, and writes the
// data-set section of the .log file as it goes. Every malformed input is refused with a message naming the locus and the problem; nothing
// in the file can make the loader hang, read past an array or go on with undefined values.
#include "main/loader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "graph/util.h"
#include "main/stop.h"

namespace {

bool isAlleleLetter(int c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'N'; }

class Loader {
 public:
  Loader(const RunSettings& settings, gsl_rng* rng, std::istream& in, std::int64_t size, std::ostream& log,
         std::ostream& out)
      : settings_(settings), rng_(rng), log_(log), out_(out), in_(in), fileSize_(size) {}

  DataSet run();

 private:
  [[noreturn]] void refuse(const std::string& message) {
    out_ << "Input file " << settings_.inputPath << ": " << message << "\n";
    out_.flush();
    log_.flush();
    throw RunStopped{1};
  }
  [[noreturn]] void refuseLocus(int k, const std::string& message) {
    std::ostringstream m;
    m << "locus " << k << ": " << message;
    refuse(m.str());
  }

  // A whole number from the file; `what` names it in the refusal.
  std::int64_t readCount(int locus, const char* what);
  void readLocus(DataSet& d, int k);
  void deriveSnps(DataSet& d, int k);
  void readPositions(DataSet& d, int k);

  const RunSettings& settings_;
  gsl_rng* rng_;
  std::ostream& log_;
  std::ostream& out_;
  std::istream& in_;
  const std::int64_t fileSize_;
  bool warnedFraction_ = false;
  long long movedPositions_ = 0;  // positions not above the one before, moved up
  double largestMove_ = 0;
};

std::int64_t Loader::readCount(int locus, const char* what) {
  long long value = 0;
  if (!(in_ >> value)) {
    if (locus < 0) refuse(std::string("the ") + what + " is missing or not a whole number.");
    refuseLocus(locus, std::string("the ") + what + " is missing or not a whole number.");
  }
  return value;
}

DataSet Loader::run() {
  DataSet d;
  const std::int64_t nloci = readCount(-1, "number of loci");
  if (nloci < 1) refuse("the number of loci must be at least 1 (read " + std::to_string(nloci) + ").");
  // Every locus needs at least a few bytes; a larger count cannot be honest.
  if (nloci > fileSize_) refuse("the number of loci (" + std::to_string(nloci) + ") is larger than the file can hold.");
  d.nloci = static_cast<int>(nloci);

  char type = 0;
  if (!(in_ >> type)) refuse("the data type character is missing.");
  d.dataType = type;
  log_ << "data type: " << d.dataType << "\n";

  for (int k = 0; k < d.nloci; ++k) readLocus(d, k);
  if (movedPositions_ > 0) {
    out_ << "warning: " << movedPositions_ << " marker position" << (movedPositions_ > 1 ? "s were" : " was")
         << " not above the one before and moved up, by at most " << largestMove_ << " bp.\n";
  }

  d.startInterv = d.positions[0][0];
  d.endInterv = d.positions[d.nloci - 1].back();
  log_ << "Interval: " << d.startInterv << "\t" << d.endInterv << "\n";

  log_ << "Stationary distribution of nucleotides:\n";
  for (double p : d.statDist) log_ << "\t" << p;
  log_ << "\n";
  log_ << "Burnin, iteration, thinning parameters: \n";
  log_ << "\t" << settings_.burnin << "\t" << settings_.iter << "\t" << settings_.thin << "\n";
  log_ << "Mixing parameters: deltaTheta, deltaRhoBackg, delteRhoBackgScale, deltaGamma: \n";
  log_ << "\t" << settings_.deltaTheta << "\t" << settings_.deltaRhoBackg << "\t"
       << settings_.deltaRhoBackgScale << "\t" << settings_.deltaGamma << "\n";

  log_ << "missing data: \n";
  for (int k = 0; k < d.nloci; ++k) {
    for (int i = 0; i < d.nseqs[k]; ++i) {
      for (int j = 0; j < d.nmarkers[k]; ++j) {
        if (d.seqs[k][i][j] != 'N') continue;
        d.missing.push_back(missSnp{k, i, j});
        log_ << "site: " << k << ", " << i << ", " << j << "\n";
        d.seqs[k][i][j] = d.SNPs[k][j][0];
      }
    }
  }
  log_ << "Total missing sites: " << d.missing.size() << "\n";
  return d;
}

void Loader::readLocus(DataSet& d, int k) {
  std::int64_t rows = readCount(k, "number of sequences");
  if (d.isGenotype()) {
    if (rows < 1) refuseLocus(k, "at least one individual is needed (read " + std::to_string(rows) + ").");
    if (rows > fileSize_) refuseLocus(k, "the number of individuals (" + std::to_string(rows) + ") is larger than the file can hold.");
    rows *= 2;
  } else if (rows < 2) {
    refuseLocus(k, "at least two sequences are needed (read " + std::to_string(rows) + ").");
  }
  log_ << "nseqs: " << rows << "\n";

  const std::int64_t markers = readCount(k, "number of markers");
  log_ << "nmarkers: " << markers << "\n";
  if (markers < 2) refuseLocus(k, "at least two markers are needed (read " + std::to_string(markers) + ").");
  // Each allele takes at least one byte: refuse before allocating what the file cannot hold.
  if (rows > fileSize_ || markers > fileSize_ / rows || rows > INT32_MAX || markers > INT32_MAX) {
    refuseLocus(k, std::to_string(rows) + " sequences of " + std::to_string(markers) +
                       " markers cannot fit in a file of " + std::to_string(fileSize_) + " bytes.");
  }
  const int nseq = static_cast<int>(rows);
  const int nmk = static_cast<int>(markers);
  d.nseqs.push_back(nseq);
  d.nmarkers.push_back(nmk);

  std::vector<std::vector<int>> matrix(nseq, std::vector<int>(nmk));
  for (int i = 0; i < nseq; ++i) {
    for (int j = 0; j < nmk; ++j) {
      int c;
      do {
        c = in_.get();
      } while (c != std::char_traits<char>::eof() && !isAlleleLetter(c));
      if (c == std::char_traits<char>::eof()) {
        refuseLocus(k, "the file ends inside the allele matrix (row " + std::to_string(i) + ", marker " +
                           std::to_string(j) + " of " + std::to_string(nseq) + " rows of " +
                           std::to_string(nmk) + " markers).");
      }
      matrix[i][j] = c;
    }
    log_ << i << "---";
    for (int j = 0; j < nmk; ++j) log_ << static_cast<char>(matrix[i][j]) << " ";
    log_ << "\n";
  }
  log_ << "\n";
  d.seqs.push_back(std::move(matrix));

  deriveSnps(d, k);
  readPositions(d, k);
}

void Loader::deriveSnps(DataSet& d, int k) {
  const auto& matrix = d.seqs[k];
  std::vector<std::array<int, 2>> snps(d.nmarkers[k]);
  for (int j = 0; j < d.nmarkers[k]; ++j) {
    int first = 'A';
    int firstRow = -1;
    for (int i = 0; i < d.nseqs[k]; ++i) {
      if (matrix[i][j] != 'N') {
        first = matrix[i][j];
        firstRow = i;
        break;
      }
    }
    int second = 0;
    if (firstRow >= 0) {
      for (int i = firstRow + 1; i < d.nseqs[k]; ++i) {
        if (matrix[i][j] != 'N' && matrix[i][j] != first) {
          second = matrix[i][j];
          break;
        }
      }
    }
    if (second == 0) second = Util::randNuc(first, rng_);
    snps[j] = {first, second};
    log_ << "site" << j << ": " << static_cast<char>(first) << "\t" << static_cast<char>(second) << "\n";
  }
  d.SNPs.push_back(std::move(snps));
}

void Loader::readPositions(DataSet& d, int k) {
  const int nmk = d.nmarkers[k];
  std::vector<double> pos(nmk);
  for (int j = 0; j < nmk; ++j) {
    double value;
    if (!(in_ >> value) || !std::isfinite(value)) {
      log_ << "\n";
      refuseLocus(k, "position " + std::to_string(j + 1) + " of " + std::to_string(nmk) +
                         " is missing or not a number.");
    }
    log_ << value << " ";
    // Tracts and breakpoints are placed on whole base pairs: a fractional position would put a
    // marker on both sides of a tract boundary at once.
    const double whole = std::round(value);
    if (whole != value && !warnedFraction_) {
      out_ << "warning: marker positions rounded to whole base pairs.\n";
      warnedFraction_ = true;
    }
    // Coinciding or decreasing positions are moved apart by whole base pairs.
    pos[j] = (j > 0 && whole <= pos[j - 1]) ? pos[j - 1] + 1 : whole;
    if (pos[j] != whole) {
      ++movedPositions_;
      largestMove_ = std::max(largestMove_, pos[j] - whole);
    }
  }
  log_ << "\n";

  const double length = pos[nmk - 1] - pos[0];
  std::vector<double> scaled(nmk);
  bool tooClose = false;
  for (int j = 0; j < nmk; ++j) {
    scaled[j] = (pos[j] - pos[0]) / length;
    log_ << scaled[j] << " ";
    // Written so that a NaN (a length lost to rounding) counts as too close as well.
    if (j > 0 && !(scaled[j] - scaled[j - 1] >= 1e-6)) tooClose = true;
  }
  if (tooClose) {
    out_ << "minimum distance is 1e-6 between markers.\n";
    out_.flush();
    log_.flush();
    throw RunStopped{1};
  }
  log_ << "\n";
  if (length > kMaxLocusLengthBp) {
    std::ostringstream m;
    m << "the locus is " << length << " base pairs long; at most " << kMaxLocusLengthBp << " are supported.";
    refuseLocus(k, m.str());
  }
  log_ << "length: " << length << "\n";

  d.positions.push_back(std::move(pos));
  d.scaledPos.push_back(std::move(scaled));
  d.lengths.push_back(length);
}

}  // namespace

DataSet readDataSet(std::istream& in, std::int64_t size, const RunSettings& settings, gsl_rng* rng,
                    std::ostream& log, std::ostream& out) {
  return Loader(settings, rng, in, size, log, out).run();
}

DataSet loadDataSet(const RunSettings& settings, gsl_rng* rng, std::ofstream& log, std::ostream& out) {
  const std::string& path = settings.inputPath;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out << "The inputfile (" << path << ") cannot be opened.\n";
    out.flush();
    throw RunStopped{1};
  }
  in.seekg(0, std::ios::end);
  const std::int64_t size = static_cast<std::int64_t>(in.tellg());
  in.seekg(0, std::ios::beg);

  openRunLog(settings, log, out);
  return readDataSet(in, size, settings, rng, log, out);
}

void openRunLog(const RunSettings& settings, std::ofstream& log, std::ostream& out) {
  // A resumed run keeps the .log of its first part; `log` stays closed and discards its lines.
  if (settings.resume) return;
  const std::string logPath = settings.outputPrefix() + ".log";
  log.open(logPath, std::ios::out | std::ios::trunc);
  if (!log) {
    out << "Cannot open file " << logPath << ".\n";
    out.flush();
    throw RunStopped{1};
  }
  log << "seed: " << settings.seedText << "\n";
}
