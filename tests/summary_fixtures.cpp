/*
 * Builds small sampler runs as text, writes them to a temporary directory, runs the summary
 * program in this process and parses tables. HandRun::files() turns a run into a map from file
 * suffix to text, and write() stores that map and returns the files' common path prefix. readTable
 * splits a table for lookup by column name through Table::at.
 */
#include "summary_fixtures.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "chain/sample_format.h"
#include "summary/summarise.h"

std::map<std::string, std::string> HandRun::files() const {
  std::ostringstream rho, backg, hotsp, monitor;
  writeGapMidpoints(rho, midpoints);
  writeGapMidpoints(backg, midpoints);
  writeMonitorHeader(monitor);
  for (const HandSample& s : samples) {
    RhoRecord r{s.sweep, s.f1, {}};
    // Each gap's group carries its own conversion rate, f1 times the gap's rate: at sweep 10 of
    // haplotypeRun, 0.5 * 100 = 50.
    for (double rate : s.rate) r.groups.push_back({rate, s.f1 * rate, 125, s.theta});
    writeRhoRecord(rho, r);
    writeBackgRecord(backg, {s.sweep, s.backg});
    writeHotspBlock(hotsp, {s.sweep, s.hotspots});
    writeMonitorRecord(monitor, {s.sweep, s.logPrior, s.logLik});
  }
  std::map<std::string, std::string> f = {{"", data},
                                          {".rho", rho.str()},
                                          {".rhoBackg", backg.str()},
                                          {".hotsp", hotsp.str()},
                                          {".monitor", monitor.str()}};
  if (!hap.empty()) f[".hap"] = hap;
  return f;
}

std::string HandRun::write(const TempDir& dir, const std::string& name) const { return write(dir, name, {}); }

std::string HandRun::write(const TempDir& dir, const std::string& name,
                           const std::map<std::string, std::string>& replaced) const {
  std::map<std::string, std::string> f = files();
  // A suffix that files() did not produce adds a file; a known one has its text overwritten before
  // anything is written.
  for (const auto& [suffix, text] : replaced) f[suffix] = text;
  for (const auto& [suffix, text] : f) dir.write(name + suffix, text);
  return dir.path() + "/" + name;
}

HandRun haplotypeRun() {
  HandRun run;
  run.data = "1 h 2 3 ACG ATG 100 200 400\n";
  // Midway between neighbouring markers: (100 + 200) / 2 = 150 and (200 + 400) / 2 = 300. Nothing
  // derives them from the data line, so both must change together.
  run.midpoints = {"150", "300"};
  // The rates are not computed from the hotspots: sweep 30 has a hotspot but equal rate and
  // background rows.
  run.samples = {
      {10, 0.5, 0.01, {100, 400}, {100, 400}, {}, -5, -20},
      {20, 1.5, 0.02, {200, 500}, {150, 450}, {{150, 250, 50}}, -4, -18},
      {30, 2.5, 0.03, {300, 600}, {300, 600}, {{120, 180, 100}}, -6, -19},
  };
  return run;
}

HandRun genotypeRun(const std::string& hap) {
  HandRun run;
  run.data = "1 g\n2 4\nACGT\nTGCT\nACGA\nNGCT\n100 200 400 700\n";
  run.midpoints = {"150", "300", "550"};
  run.samples = {
      {10, 0.5, 0.01, {100, 200, 300}, {100, 200, 300}, {}, -5, -20},
      {20, 1.5, 0.02, {200, 300, 400}, {200, 300, 400}, {}, -4, -18},
      {30, 2.5, 0.03, {300, 400, 500}, {300, 400, 500}, {}, -6, -19},
  };
  run.hap = hap;
  return run;
}

std::string hapText(const std::vector<std::vector<std::pair<std::string, double>>>& tips) {
  std::ostringstream s;
  s << hapLocusLine(0) << "\n\n";
  for (std::size_t t = 0; t < tips.size(); ++t) {
    s << hapTipLine(static_cast<int>(t)) << "\n";
    double cumulative = 0;
    for (const auto& [alleles, freq] : tips[t]) {
      cumulative += freq;
      // The flag holds while the running total is at most 0.95: frequencies 0.7, 0.2, 0.1 give
      // true, true, false. Nothing is sorted here, so the caller's order decides.
      writeHapRecord(s, {alleles, freq, cumulative <= 0.95});
    }
    s << "\n";
  }
  return s.str();
}

SummaryResult runSummaryTool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"tessal-summary"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  const int status = summary::summaryMain(static_cast<int>(argv.size()), argv.data(), out);
  return {status, out.str()};
}

std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream s(line);
  // An empty field between two tabs is kept, but a tab at the end of the line adds none.
  for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
  return out;
}

const std::string& Table::at(std::size_t row, const std::string& column) const {
  const auto it = std::find(columns.begin(), columns.end(), column);
  if (it == columns.end()) throw std::runtime_error("no column " + column);
  // Both lookups are range-checked, so a row too short for the column throws.
  return rows.at(row).at(static_cast<std::size_t>(it - columns.begin()));
}

Table readTable(const std::string& path) {
  Table t;
  for (const std::string& line : readLines(path)) {
    if (!line.empty() && line[0] == '#') {
      t.comments.push_back(line);
    } else if (t.columns.empty()) {
      // An empty line yields no fields, so the line after it is still taken as the column line.
      t.columns = tabFields(line);
    } else {
      t.rows.push_back(tabFields(line));
    }
  }
  return t;
}
