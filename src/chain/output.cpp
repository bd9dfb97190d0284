// The chain's records in the sample files (laid out by sample_format.h), the haplotype tallies and
// the .hap report.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "chain/sample_format.h"
#include "graph/check.h"
#include "graph/util.h"

// Orders by falling frequency, so 0.7 against 0.2 gives -1. Equal frequencies give 0, which leaves
// their order to the sort that calls it.
int compQsortFreq(const void* a, const void* b) {
  const double fa = static_cast<const haplotypeFreq*>(a)->freq;
  const double fb = static_cast<const haplotypeFreq*>(b)->freq;
  if (fa > fb) return -1;
  if (fa < fb) return 1;
  return 0;
}

// Flattens the rate rows locus after locus, in the gap order that gapMidpoints uses for the
// header, so group g belongs to midpoint g. f1, the mean tract and theta are single values of the
// chain, repeated in the groups because the layout asks for them there.
void Chain::printRho(std::ostream& out, long long sweep) const {
  const double f1 = state_.f1(), theta = state_.theta(), meanTract = state_.priors().meanTract;
  RhoRecord r{sweep, f1, {}};
  for (const std::vector<double>& row : state_.rho()) {
    // The conversion-initiation rate of the gap is f1 times its crossing-over rate.
    for (double rho : row) r.groups.push_back({rho, f1 * rho, meanTract, theta});
  }
  writeRhoRecord(out, r);
}

void Chain::printRhoBackg(std::ostream& out, long long sweep) const {
  BackgRecord r{sweep, {}};
  for (const std::vector<double>& row : state_.rhoBackg()) r.rates.insert(r.rates.end(), row.begin(), row.end());
  writeBackgRecord(out, r);
}

// A breakpoint is kept as a fraction of its locus: on a locus from 1000 to 5000, 0.25 becomes
// position 2000. Nodes with a zero rectime are skipped. Positions are appended and the whole list
// is sorted at the end, which merges the events of several loci.
void Chain::recomGenealogy(std::vector<double>& list) const {
  const DataSet& data = state_.data();
  for (int i = 0; i < data.nloci; ++i) {
    const double startint = data.positions[i].front();
    const double endint = data.positions[i].back();
    if (data.nloci == 1) TESSAL_ASSERT(startint == data.startInterv && endint == data.endInterv);
    for (const Node* n : state_.graph(i).nodes) {
      if (n->rectime != 0) list.push_back(startint + (endint - startint) * n->bkpoint);
    }
  }
  std::sort(list.begin(), list.end(), Util::compareTwoNumbers);
}

void Chain::printRec(std::ostream& out, long long sweep) const {
  RecRecord r{sweep, {}};
  recomGenealogy(r.events);
  writeRecRecord(out, r);
}

// A sweep without hotspots still writes its block, with a count of 0 and the closing empty line.
void Chain::printHotspots(std::ostream& out, long long sweep) const {
  HotspBlock b{sweep, {}};
  for (const Hotspot& h : state_.hotspots()) b.hotspots.push_back({h.X1, h.X2, h.heat});
  writeHotspBlock(out, b);
}

void Chain::monitor(std::ostream& out, long long sweep) const {
  writeMonitorRecord(out, {sweep, state_.totalLogPrior(), state_.totalLogLik()});
}

int Chain::hapsAreSame(const int* a, const int* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

// Adds one to the tally of every tip, so the counts of a tip sum to the number of calls made on
// these tallies. They must already be sized by locus and tip, since they are indexed directly.
void Chain::sampleHaplotypes(HaplotypeTallies& tallies) const {
  const DataSet& data = state_.data();
  for (int k = 0; k < data.nloci; ++k) {
    for (int i = 0; i < data.nseqs[k]; ++i) {
      const std::vector<int>& alleles = state_.graph(k).findNode(i)->leftAncLocs;
      chrHaps& tip = tallies[k][i];
      bool found = false;
      for (auto& record : tip.haps) {
        if (hapsAreSame(record->hap.data(), alleles.data(), data.nmarkers[k])) {
          ++record->count;
          found = true;
          break;
        }
      }
      if (!found) {
        auto record = std::make_unique<haplotypeCount>();
        // A copy, so the tally keeps these alleles when the graph changes later.
        record->hap = alleles;
        record->count = 1;
        tip.haps.push_back(std::move(record));
      }
    }
  }
}

void Chain::postHaplotypes(const HaplotypeTallies& tallies, std::ostream& out) const {
  const DataSet& data = state_.data();
  for (int k = 0; k < data.nloci; ++k) {
    out << hapLocusLine(k) << "\n\n";
    for (int i = 0; i < data.nseqs[k]; ++i) {
      out << hapTipLine(i) << "\n";
      const chrHaps& tip = tallies[k][i];
      // A double, so that the division below is not a whole-number one: 3 of 4 gives 0.75.
      double total = 0;
      for (const auto& record : tip.haps) total += record->count;
      std::vector<haplotypeFreq> report;
      for (const auto& record : tip.haps) report.push_back({record->hap.data(), record->count / total, 0});
      // Stable, so haplotypes of equal frequency keep their order of first appearance.
      std::stable_sort(report.begin(), report.end(), [](const haplotypeFreq& a, const haplotypeFreq& b) {
        return compQsortFreq(&a, &b) < 0;
      });
      double cumulative = 0;
      for (haplotypeFreq& r : report) {
        cumulative += r.freq;
        // The sum includes the haplotype itself: frequencies 0.6, 0.3 and 0.1 reach 0.6, 0.9 and
        // 1.0 and are flagged 1, 1 and 0.
        r.credible = cumulative <= 0.95 ? 1 : 0;
        writeHapRecord(out, {std::string(r.hap, r.hap + data.nmarkers[k]), r.freq, r.credible != 0});
      }
      out << "\n";
    }
  }
}
