// The sample files' headers and the chain's records in them, the haplotype tallies and the .hap
// report.
#include <algorithm>
#include <ostream>

#include "chain/chain.h"
#include "graph/check.h"
#include "graph/util.h"

int compQsortFreq(const void* a, const void* b) {
  const double fa = static_cast<const haplotypeFreq*>(a)->freq;
  const double fb = static_cast<const haplotypeFreq*>(b)->freq;
  if (fa > fb) return -1;
  if (fa < fb) return 1;
  return 0;
}

void Chain::printMonitorHeader(std::ostream& out) { out << "iterations\tlog-prior\tlog-likelihood\tsum\n"; }

void Chain::printGapMidpoints(std::ostream& out, const DataSet& data) {
  bool first = true;
  for (int k = 0; k < data.nloci; ++k) {
    for (int j = 0; j + 1 < data.nmarkers[k]; ++j) {
      if (!first) out << "\t";
      first = false;
      out << (data.positions[k][j] + data.positions[k][j + 1]) / 2;
    }
  }
  out << "\n";
}

void Chain::printRho(std::ostream& out, long long sweep) const {
  const double f1 = state_.f1(), theta = state_.theta(), meanTract = state_.priors().meanTract;
  // The third column, a second ratio of rates, has always been 1.
  out << sweep << "\t" << f1 << "\t" << 1 << "\t";
  bool first = true;
  for (const std::vector<double>& row : state_.rho()) {
    for (double rho : row) {
      if (!first) out << "\t";
      first = false;
      // The conversion-initiation rate of the gap is f1 times its crossing-over rate.
      out << "(" << rho << " , " << f1 * rho << " , " << meanTract << " , " << theta << ")";
    }
  }
  out << "\n";
}

void Chain::printRhoBackg(std::ostream& out, long long sweep) const {
  out << sweep << "\t";
  bool first = true;
  for (const std::vector<double>& row : state_.rhoBackg()) {
    for (double r : row) {
      if (!first) out << "\t";
      first = false;
      out << r;
    }
  }
  out << "\n";
}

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
  std::vector<double> breakpoints;
  recomGenealogy(breakpoints);
  out << sweep << "\t";
  for (std::size_t k = 0; k < breakpoints.size(); ++k) out << (k ? "\t" : "") << breakpoints[k];
  out << "\n";
}

void Chain::printHotspots(std::ostream& out, long long sweep) const {
  const std::vector<Hotspot>& hotspots = state_.hotspots();
  out << sweep << "\t" << hotspots.size() << "\n";
  for (const Hotspot& h : hotspots) out << h.X1 << "\t" << h.X2 << "\t" << h.heat << "\n";
  out << "\n";
}

void Chain::monitor(std::ostream& out, long long sweep) const {
  const double lp = state_.totalLogPrior();
  const double ll = state_.totalLogLik();
  out << sweep << "\t" << lp << "\t" << ll << "\t" << lp + ll << "\n";
}

int Chain::hapsAreSame(const int* a, const int* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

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
    out << "Graph # " << k << "\n\n";
    for (int i = 0; i < data.nseqs[k]; ++i) {
      out << "Tip " << i << "\n";
      const chrHaps& tip = tallies[k][i];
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
        r.credible = cumulative <= 0.95 ? 1 : 0;
        for (int j = 0; j < data.nmarkers[k]; ++j) out << static_cast<char>(r.hap[j]) << " ";
        out << ":\t" << r.freq << "\t" << r.credible << "\n";
      }
      out << "\n";
    }
  }
}
