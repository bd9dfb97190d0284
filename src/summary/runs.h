// One Tessal run as the summary sees it: its data set (read again with Tessal's own loader, so
// that the marker positions are exactly those the run used), its gaps, and its samples matched
// across the sample files by sweep, after the -burnin fraction.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "chain/dataset.h"
#include "summary/kept_sites.h"
#include "summary/sample_files.h"

namespace summary {

// A stretch between neighbouring markers of a locus.
struct Gap {
  int locus;
  double left;   // bp
  double right;  // bp
  double length() const { return right - left; }
};

// The scalars of one sample, in the order of the summary table.
enum Scalar {
  kMeanBackground,
  kMapLength,
  kF1,
  kTheta,
  kHotspotCount,
  kLogLikelihood,
  kLogPrior,
  kScalarCount
};

struct ScalarInfo {
  const char* name;  // column or row name in the tables
  const char* unit;  // for the table headers
};
extern const std::array<ScalarInfo, kScalarCount> kScalars;

struct Sample {
  long long sweep;
  std::vector<double> rate;  // per gap: the crossing-over rate of .rho, rate units
  std::vector<HotspotRecord> hotspots;
  std::array<double, kScalarCount> scalar;
};

struct Run {
  std::string prefix;
  std::string dataPath;  // PREFIX.input.txt, or PREFIX itself
  DataSet data;
  std::vector<Gap> gaps;
  std::size_t written = 0;       // samples found in every sample file, before the -burnin fraction
  std::vector<Sample> samples;   // the samples kept
  std::optional<HapReport> hap;  // genotype data with a complete .hap only
  std::optional<KeptSites> sites;  // VCF/BCF input only: PREFIX.sites.tsv
};

// The gaps of a data set, locus by locus.
std::vector<Gap> gapsOf(const DataSet& data);

// Reads the run written under `prefix` and drops the leading `burnin` fraction of its samples.
// Sample files that do not belong to the data, or that disagree about their sweeps, are refused
// with a message naming them (RunStopped, status 1).
Run loadRun(const std::string& prefix, double burnin, std::ostream& out);

// Refuses (RunStopped, status 1) runs whose data differ: replicate runs must share their markers
// and, for genotype data, their individuals; runs from VCF/BCF input, their kept sites and samples.
void checkReplicates(const std::vector<Run>& runs, std::ostream& out);

}  // namespace summary
