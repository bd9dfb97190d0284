// The loader of the native input format: reads the input data file, derives the admitted
// alleles, corrects and scales the positions, records the missing entries, and writes the
// data-set section of the .log file as it goes.
//
// The file is read word by word: a count and a position are each one whitespace-separated word,
// read in full, and a row of the allele matrix (one letter per marker) one or more words that end
// with the row. Anything the loader does not
// understand (a letter other than A, C, G, T and N, a row of the wrong length, a position that is
// not a whole number) is refused with a message naming the locus and the place, never skipped or
// cut short, so that what is sampled is always what the file says. Nothing in the file can make
// the loader hang, read past an array or go on with undefined values.
#include "main/loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "graph/positions.h"
#include "graph/util.h"
#include "main/file_errors.h"
#include "main/stop.h"

namespace {

bool isAlleleLetter(int c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'N'; }

// A character of the file as a message quotes it.
std::string quoted(char c) {
  if (std::isprint(static_cast<unsigned char>(c))) return std::string("\"") + c + "\"";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(c));
  return hex;
}

// A word of the file as a message quotes it: long ones cut, unprintable bytes replaced.
std::string quoted(const std::string& word) {
  std::string shown;
  for (const char c : word.substr(0, 40)) shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return "\"" + shown + (word.size() > 40 ? "...\"" : "\"");
}

// Doubles hold every whole number up to 2^53 exactly; a position beyond would not be the one
// written.
constexpr double kLargestPosition = 9007199254740992.0;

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

  // The next whitespace-separated word; empty at the end of the file.
  std::string readWord();
  // A whole number from the file; `what` names it in the refusal.
  std::int64_t readCount(int locus, const char* what);
  void readLocus(DataSet& d, int k);
  std::vector<int> readRow(int k, int row, int nseq, int nmk);
  void deriveSnps(DataSet& d, int k);
  double readPosition(int k, int j, int nmk);
  void readPositions(DataSet& d, int k);
  void checkDistances(int k, const std::vector<double>& pos, const std::vector<double>& scaled);

  const RunSettings& settings_;
  gsl_rng* rng_;
  std::ostream& log_;
  std::ostream& out_;
  std::istream& in_;
  const std::int64_t fileSize_;
  long long movedPositions_ = 0;  // positions not above the one before, moved up
  double largestMove_ = 0;
};

std::string Loader::readWord() {
  std::string word;
  in_ >> word;
  return word;
}

std::int64_t Loader::readCount(int locus, const char* what) {
  const std::string word = readWord();
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno != 0) {
    const std::string message = std::string("the ") + what + " is missing or not a whole number" +
                                (word.empty() ? "." : " (read " + quoted(word) + ").");
    if (locus < 0) refuse(message);
    refuseLocus(locus, message);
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
         << " not above the one before and moved up, by at most " << positionText(largestMove_) << " bp.\n";
  }

  d.startInterv = d.positions[0][0];
  d.endInterv = d.positions[d.nloci - 1].back();
  log_ << "Interval: " << positionText(d.startInterv) << "\t" << positionText(d.endInterv) << "\n";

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

  std::vector<std::vector<int>> matrix(nseq);
  for (int i = 0; i < nseq; ++i) {
    matrix[i] = readRow(k, i, nseq, nmk);
    log_ << i << "---";
    for (int j = 0; j < nmk; ++j) log_ << static_cast<char>(matrix[i][j]) << " ";
    log_ << "\n";
  }
  log_ << "\n";
  d.seqs.push_back(std::move(matrix));

  deriveSnps(d, k);
  readPositions(d, k);
}

// One row of the allele matrix: one letter per marker, lower case read as upper case, in one word
// or in several (a row may be split over blanks and lines), but no word runs on past the row's end,
// so that rows of the wrong length are found where they are.
std::vector<int> Loader::readRow(int k, int row, int nseq, int nmk) {
  const std::string where = "row " + std::to_string(row);
  std::vector<int> alleles;
  alleles.reserve(nmk);
  while (static_cast<int>(alleles.size()) < nmk) {
    const std::string word = readWord();
    if (word.empty()) {
      refuseLocus(k, "the file ends inside the allele matrix, in " + where + " of " + std::to_string(nseq) +
                         " rows of " + std::to_string(nmk) + " markers.");
    }
    const int first = static_cast<int>(alleles.size());
    if (first + static_cast<long>(word.size()) > nmk) {
      refuseLocus(k, where + " runs on past its " + std::to_string(nmk) + " markers: " + quoted(word) +
                         " would take it to " + std::to_string(first + word.size()) +
                         " letters (rows are numbered from 0; each has one letter per marker).");
    }
    for (std::size_t j = 0; j < word.size(); ++j) {
      const int c = std::toupper(static_cast<unsigned char>(word[j]));
      if (!isAlleleLetter(c)) {
        refuseLocus(k, where + ", marker " + std::to_string(first + j) + ": " + quoted(word[j]) +
                           " is not an allele (rows and markers are numbered from 0; the letters are A, C, "
                           "G, T, and N for a missing entry).");
      }
      alleles.push_back(c);
    }
  }
  return alleles;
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

// Position j of locus k: a whole number of base pairs, written in full ("3O" is no position).
double Loader::readPosition(int k, int j, int nmk) {
  const std::string word = readWord();
  const std::string which = "position " + std::to_string(j + 1) + " of " + std::to_string(nmk);
  if (word.empty()) refuseLocus(k, which + " is missing.");
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value) || value != std::floor(value)) {
    refuseLocus(k, which + " is " + quoted(word) + ", not a whole number of base pairs.");
  }
  if (std::fabs(value) > kLargestPosition) {
    refuseLocus(k, which + " is " + quoted(word) + ", beyond the largest position that can be held exactly (" +
                       positionText(kLargestPosition) + ").");
  }
  return value;
}

void Loader::readPositions(DataSet& d, int k) {
  const int nmk = d.nmarkers[k];
  std::vector<double> pos(nmk);
  for (int j = 0; j < nmk; ++j) {
    const double value = readPosition(k, j, nmk);
    log_ << positionText(value) << " ";
    // Coinciding or decreasing positions are moved apart by whole base pairs.
    pos[j] = (j > 0 && value <= pos[j - 1]) ? pos[j - 1] + 1 : value;
    if (pos[j] != value) {
      ++movedPositions_;
      largestMove_ = std::max(largestMove_, pos[j] - value);
    }
  }
  log_ << "\n";

  const double length = pos[nmk - 1] - pos[0];
  std::vector<double> scaled(nmk);
  for (int j = 0; j < nmk; ++j) {
    scaled[j] = (pos[j] - pos[0]) / length;
    log_ << scaled[j] << " ";
  }
  checkDistances(k, pos, scaled);
  log_ << "\n";
  if (length > kMaxLocusLengthBp) {
    std::ostringstream m;
    m << "the locus is " << positionText(length) << " base pairs long; at most "
      << positionText(kMaxLocusLengthBp) << " are supported.";
    refuseLocus(k, m.str());
  }
  log_ << "length: " << positionText(length) << "\n";

  d.positions.push_back(std::move(pos));
  d.scaledPos.push_back(std::move(scaled));
  d.lengths.push_back(length);
}

// Markers closer than a millionth of their locus's length cannot be told apart by the graph code,
// which places everything on the scaled positions.
void Loader::checkDistances(int k, const std::vector<double>& pos, const std::vector<double>& scaled) {
  for (std::size_t j = 1; j < scaled.size(); ++j) {
    if (scaled[j] - scaled[j - 1] >= 1e-6) continue;
    const double length = pos.back() - pos.front();
    std::ostringstream m;
    m << "markers " << j - 1 << " and " << j << " (at " << positionText(pos[j - 1]) << " and "
      << positionText(pos[j]) << " bp) are " << positionText(pos[j] - pos[j - 1])
      << " bp apart: minimum distance is 1e-6 between markers, a millionth of the locus's length ("
      << positionText(length * 1e-6) << " bp for this locus of " << positionText(length)
      << " bp; markers are numbered from 0).";
    refuseLocus(k, m.str());
  }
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
  return loadWithRunLog(settings, log, out, [&](std::ostream& lines) {
    return readDataSet(in, size, settings, rng, lines, out);
  });
}

DataSet loadWithRunLog(const RunSettings& settings, std::ofstream& log, std::ostream& out,
                       const std::function<DataSet(std::ostream& log)>& read) {
  const std::string logPath = settings.outputPrefix() + ".log";
  std::ostringstream lines;
  lines << "seed: " << settings.seedText << "\n";
  DataSet data;
  try {
    data = read(lines);
  } catch (const RunStopped&) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(logPath, ec);
    if (!settings.resume && (ec || size == 0)) {
      std::ofstream(logPath, std::ios::out | std::ios::trunc) << lines.str();
    }
    throw;
  }
  if (settings.resume) return data;
  errno = 0;
  log.open(logPath, std::ios::out | std::ios::trunc);
  if (!log) stopOnOpenFailure(logPath, errno, out);
  log << lines.str();
  return data;
}
