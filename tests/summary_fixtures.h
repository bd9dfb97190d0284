// Hand-made Tessal runs for the tessal-summary tests: a data file and sample files written with
// Tessal's own writers (chain/sample_format.h), with values small enough to work the summaries out
// by hand.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "summary/sample_files.h"
#include "test_support.h"

struct HandSample {
  long long sweep;
  double f1;
  double theta;
  std::vector<double> rate;   // per gap, .rho
  std::vector<double> backg;  // per gap, .rhoBackg
  std::vector<HotspotRecord> hotspots;
  double logPrior;
  double logLik;
};

struct HandRun {
  std::string data;                    // the input file
  std::vector<std::string> midpoints;  // the sample files' header
  std::vector<HandSample> samples;
  std::string hap;  // the .hap report, written when not empty

  // Suffix (".rho", ...; "" for the data file) to the file's text.
  std::map<std::string, std::string> files() const;
  // Writes every file under `dir/name` and returns that prefix.
  std::string write(const TempDir& dir, const std::string& name = "run") const;
  // The same with the text of some files replaced.
  std::string write(const TempDir& dir, const std::string& name,
                    const std::map<std::string, std::string>& replaced) const;
};

// Haplotypes at markers 100, 200 and 400 bp (gaps of 100 and 200 bp), three samples at sweeps 10,
// 20 and 30 with gap rates {100, 200, 300} and {400, 500, 600}, background rates {100, 150, 300}
// and {400, 450, 600}, hotspots: none; [150, 250] heat 50; [120, 180] heat 100.
HandRun haplotypeRun();

// Genotypes of two individuals at four markers (100, 200, 400, 700 bp), one missing entry (row
// 3, marker 0), three samples, and the .hap report given.
HandRun genotypeRun(const std::string& hap);

// The text of a .hap report of one locus: per tip, its haplotypes (letters) and frequencies.
std::string hapText(const std::vector<std::vector<std::pair<std::string, double>>>& tips);

// Runs tessal-summary in this process with the given arguments (the program name is added).
struct SummaryResult {
  int status;
  std::string out;
};
SummaryResult runSummaryTool(const std::vector<std::string>& args);

// The rows of a written table: comment lines ("#") and the column line are returned apart.
struct Table {
  std::vector<std::string> comments;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // The value of `column` in row `row`.
  const std::string& at(std::size_t row, const std::string& column) const;
};
Table readTable(const std::string& path);
// The tab-separated fields of one line.
std::vector<std::string> tabFields(const std::string& line);
