// The state checked against a recomputation of everything it keeps: the debug chain runs it
// around every move, a checkpoint after it is read back, the tests after their loops.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "chain/chain_state.h"

namespace {
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b); }
bool close(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::fabs(b); }
}  // namespace

std::string ChainState::checkState() const {
  std::ostringstream out;
  out.precision(17);
  for (std::size_t k = 1; k < hotspots_.size(); ++k) {
    if (hotspots_[k].X1 < hotspots_[k - 1].X2)
      out << "hotspots " << k - 1 << " and " << k << " overlap or are out of order\n";
  }
  for (std::size_t k = 0; k < hotspots_.size(); ++k) {
    const Hotspot& h = hotspots_[k];
    if (!(h.X1 <= h.X2) || h.X1 < data_.startInterv || h.X2 > data_.endInterv || !(h.heat >= 0)) {
      out << "hotspot " << k << " [" << h.X1 << ", " << h.X2 << "] heat " << h.heat << " is invalid\n";
    }
  }
  if (static_cast<int>(hotspots_.size()) > kMaxHotspots) out << "more than " << kMaxHotspots << " hotspots\n";
  if (!(f1_ >= 0 && f1_ <= priors_.f1Max)) out << "f1 " << f1_ << " is outside its prior\n";
  if (priors_.f1Fixed && f1_ != *priors_.f1Fixed) out << "f1 " << f1_ << " is not the fixed " << *priors_.f1Fixed << "\n";
  out << checkObservedAlleles();
  for (int i = 0; i < data_.nloci; ++i) {
    const int gaps = data_.nmarkers[i] - 1;
    std::vector<double> r(gaps);
    updateRho(r.data(), rhoBackg_[i].data(), hotspots_, data_.positions[i].data(), data_.nmarkers[i]);
    // The constant-area hotspot move keeps the rows, which then differ from a fresh computation
    // by rounding only.
    for (int j = 0; j < gaps; ++j) {
      if (!close(r[j], rho_[i][j])) {
        out << "locus " << i << " gap " << j << ": rate " << rho_[i][j] << " should be " << r[j] << "\n";
      }
    }
    const Graph& graph = loci_[i].graph();
    const LocusRates rates = ratesOf(i);
    if (!priors_.conversion() && graph.nconv != 0) out << "locus " << i << ": a conversion without conversion\n";
    const std::string graphProblems = graph.checkConsistency(rates);
    if (!graphProblems.empty()) {
      out << "locus " << i << " graph:\n" << graphProblems;
      continue;
    }
    const double lp = graph.getlogprior(rates);
    const double ll = graph.logllhGraph(theta_, data_.statDist.data());
    if (!near(logPrior_[i], lp))
      out << "locus " << i << ": cached logPrior " << logPrior_[i] << " should be " << lp << "\n";
    // The likelihood's terms are reused from proposal to proposal in the order of a computation
    // from scratch: the cached value must be that computation's, to the last bit.
    if (logLik_[i] != ll)
      out << "locus " << i << ": cached logLik " << logLik_[i] << " should be " << ll << "\n";
    const LikelihoodCache& terms = loci_[i].likelihoodTerms();
    if (!terms.valid() || terms.total() != logLik_[i]) {
      out << "locus " << i << ": the likelihood terms kept are not those of logLik\n";
    } else {
      const std::string termProblems = terms.differencesFromScratch(graph, data_.statDist.data());
      if (!termProblems.empty()) out << "locus " << i << " likelihood terms:\n" << termProblems;
    }
  }
  return out.str();
}

std::string ChainState::checkObservedAlleles() const {
  std::ostringstream out;
  const std::vector<missSnp>& missing = data_.missing;
  if (missingTip_.size() != missing.size()) {
    out << missingTip_.size() << " missing entries held for " << missing.size() << " recorded\n";
    return out.str();
  }
  std::vector<char> half(missing.size(), 0);
  for (const auto& locus : halfMissing_) {
    for (const auto& individual : locus) {
      for (int k : individual) half[k] = 1;
    }
  }
  for (int i = 0; i < data_.nloci; ++i) {
    const int nseqs = data_.nseqs[i], nmarkers = data_.nmarkers[i];
    // Which rows were missing in the input, and which tips hold missing entries now.
    std::vector<std::vector<char>> wasMissing(nseqs, std::vector<char>(nmarkers, 0));
    std::vector<std::vector<char>> holds = wasMissing;
    for (std::size_t k = 0; k < missing.size(); ++k) {
      const missSnp& m = missing[k];
      if (m.locus != i) continue;
      const int tip = missingTip_[k];
      if (tip != m.seq && !(half[k] && tip == (m.seq ^ 1))) {
        out << "missing entry " << k << " (row " << m.seq << ", marker " << m.marker << ") is held by tip "
            << tip << "\n";
        continue;
      }
      wasMissing[m.seq][m.marker] = 1;
      if (holds[tip][m.marker])
        out << "tip " << tip << " holds two missing entries at marker " << m.marker << "\n";
      holds[tip][m.marker] = 1;
    }
    // Within an individual (two rows for genotypes, one for haplotypes) the typed tips carry the
    // typed alleles of the input, in either order.
    const int group = data_.isGenotype() ? 2 : 1;
    const Graph& g = loci_[i].graph();
    for (int first = 0; first + group <= nseqs; first += group) {
      for (int j = 0; j < nmarkers; ++j) {
        std::vector<int> typed, carried;
        for (int row = first; row < first + group; ++row) {
          if (!wasMissing[row][j]) typed.push_back(data_.seqs[i][row][j]);
          if (!holds[row][j]) carried.push_back(g.findNode(row)->leftAncLocs[j]);
        }
        std::sort(typed.begin(), typed.end());
        std::sort(carried.begin(), carried.end());
        if (typed != carried) {
          out << "locus " << i << " marker " << j << ": the tips from " << first
              << " carry other alleles than the typed ones\n";
        }
      }
    }
  }
  return out.str();
}
