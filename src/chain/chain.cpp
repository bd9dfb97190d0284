// Chain construction, its initial state, the move schedule, the temperature exchange and the
// recomputation of every cached value from the state.
#include "chain/chain.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <gsl/gsl_randist.h>

#include "graph/check.h"

Chain::Chain(double beta_, const DataSet& data, std::uint64_t rngSeed, std::uint64_t urngSeed)
    : beta(beta_),
      nloci(data.nloci),
      nseqs(data.nseqs),
      nmarkers(data.nmarkers),
      positions(data.positions),
      scaledPos(data.scaledPos),
      seqs(data.seqs),
      lengths(data.lengths),
      startInterv(data.startInterv),
      endInterv(data.endInterv),
      statDist(data.statDist.data()),
      missing(&data.missing),
      SNPs(data.SNPs),
      rngOwner(makeRng(rngSeed)),
      urngOwner(makeRng(urngSeed)),
      rng(rngOwner.get()),
      urng(urngOwner.get()) {
  TESSAL_ASSERT(nloci >= 1);
  rho.resize(nloci);
  rhoBackg.resize(nloci);
  for (int i = 0; i < nloci; ++i) {
    rho[i].assign(nmarkers[i] - 1, 0.0);
    rhoBackg[i].assign(nmarkers[i] - 1, 0.0);
  }
  meanTract.assign(nloci, 0.0);
  logPrior.assign(nloci, 0.0);
  logLik.assign(nloci, 0.0);
  halfMissing_.resize(nloci);
  genotypes_ = data.isGenotype();
  if (genotypes_) {
    for (int i = 0; i < nloci; ++i) halfMissing_[i].resize(nseqs[i] / 2);
    std::vector<std::array<int, 3>> entries;
    for (const missSnp& m : *missing) entries.push_back({m.locus, m.seq, m.marker});
    std::sort(entries.begin(), entries.end());
    for (std::size_t k = 0; k < missing->size(); ++k) {
      const missSnp& m = (*missing)[k];
      const std::array<int, 3> partner{m.locus, m.seq ^ 1, m.marker};
      if (!std::binary_search(entries.begin(), entries.end(), partner)) {
        halfMissing_[m.locus][m.seq / 2].push_back(static_cast<int>(k));
      }
    }
  }
  initializeChain();
}

Chain::~Chain() = default;

void Chain::initializeChain() {
  nTried.fill(0);
  nAccepted.fill(0);
  f1 = 1;
  for (int i = 0; i < nloci; ++i) {
    for (double& r : rhoBackg[i]) r = gsl_ran_flat(rng, 1e-6, 200);
    meanTract[i] = 125;
  }
  theta = gsl_ran_flat(rng, 1e-6, 0.1);
  rhoBackgScale = gsl_ran_flat(rng, 1e-6, 5);
  for (int i = 0; i < nloci; ++i) {
    updateRho(rho[i].data(), rhoBackg[i].data(), hotspots, positions[i].data(), nmarkers[i]);
  }
  simulateGenealogy();
}

void Chain::simulateGenealogy() {
  missingTip.clear();
  for (const missSnp& m : *missing) missingTip.push_back(m.seq);
  loci_.clear();
  for (int i = 0; i < nloci; ++i) {
    loci_.emplace_back(nseqs[i], nmarkers[i], rng, urng);
    ProposalGraph& locus = loci_.back();
    locus.simulate(scaledPos[i].data(), seqs[i], ratesOf(i));
    logPrior[i] = locus.scorePrior(ratesOf(i), &warnings);
    logLik[i] = locus.scoreLikelihood(theta, statDist);
  }
}

void Chain::setGraph(int i, const Graph& g) {
  ProposalGraph& locus = loci_[i];
  locus.replace(g);
  locus.setnewprob(ratesOf(i));
  logPrior[i] = locus.scorePrior(ratesOf(i), &warnings);
  logLik[i] = locus.scoreLikelihood(theta, statDist);
}

void Chain::setupMixingPar(double dTheta, double dRhoBackg, double dRhoBackgScale, double dGamma) {
  deltaTheta = dTheta;
  deltaRhoBackg = dRhoBackg;
  deltaRhoBackgScale = dRhoBackgScale;
  deltaGamma = dGamma;
}

void Chain::setupProb(double pG, double pT, double pM, double pH, double pR1, double pR2, double pHs, double pTh) {
  pGenealogy = pG;
  pTree = pT;
  pMissing = pM;
  pHaplotype = pH;
  pRhoBackg1 = pR1;
  pRhoBackg2 = pR2;
  pHotspot = pHs;
  pTheta = pTh;
}

void Chain::modifyChain(int n) {
  for (int cycle = 0; cycle < n; ++cycle) {
    const double u = gsl_rng_uniform_pos(rng);
    const double s2 = pGenealogy + pTree;
    const double s3 = s2 + pMissing;
    const double s4 = s3 + pHaplotype;
    const double s5 = s4 + pRhoBackg1 + pRhoBackg2;
    if (u < pGenealogy) {
      runMove(&Chain::modifyGenealogy);
    } else if (u < s2) {
      runMove(&Chain::modifyTree);
    } else if (u < s3) {
      runMove(&Chain::modifyMissingData);
    } else if (u < s4) {
      runMove(&Chain::modifyHaplotype);
    } else if (u < s5) {
      runMove(&Chain::modifyRhoBackg);
    } else if (u < s5 + pHotspot) {
      runMove(&Chain::modifyHotspot);
    } else {
      runMove(&Chain::modifyTheta);
    }
    runMove(&Chain::modifyTree);
    runMove(&Chain::modifyRhoBackg);
  }
}

bool Chain::swapChains(Chain& b) {
  const double la = totalLogLik(), lb = b.totalLogLik();
  const double ratio = std::exp((la - lb) * b.beta + (lb - la) * beta);
  ++nTried[kSlotExchange];
  const double u = gsl_rng_uniform_pos(rng);
  if (!(ratio > u)) return false;
  exchangeVariablesChains(*this, b);
  ++nAccepted[kSlotExchange];
  return true;
}

void Chain::exchangeVariablesChains(Chain& a, Chain& b) {
  std::swap(a.beta, b.beta);
  std::swap(a.nTried, b.nTried);
  std::swap(a.nAccepted, b.nAccepted);
  // The proposal widths belong to the temperature level too.
  for (int m = 0; m < kTunedMoves; ++m) std::swap(a.width(m), b.width(m));
  std::swap(a.tuning, b.tuning);
}

double Chain::totalLogPrior() const {
  double sum = 0;
  for (double x : logPrior) sum += x;
  return sum + logPriorRhoBackg(rhoBackg, rhoBackgScale) + logPriorHotspots(hotspots);
}

double Chain::totalLogLik() const {
  double sum = 0;
  for (double x : logLik) sum += x;
  return sum;
}

namespace {
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b); }
bool close(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::fabs(b); }
}  // namespace

void Chain::rescoreLikelihood() {
  for (int i = 0; i < nloci; ++i) logLik[i] = loci_[i].scoreLikelihood(theta, statDist);
}

std::string Chain::checkState() const {
  std::ostringstream out;
  out.precision(17);
  for (std::size_t k = 1; k < hotspots.size(); ++k) {
    if (hotspots[k].X1 < hotspots[k - 1].X2) out << "hotspots " << k - 1 << " and " << k << " overlap or are out of order\n";
  }
  for (std::size_t k = 0; k < hotspots.size(); ++k) {
    const Hotspot& h = hotspots[k];
    if (!(h.X1 <= h.X2) || h.X1 < startInterv || h.X2 > endInterv || !(h.heat >= 0)) {
      out << "hotspot " << k << " [" << h.X1 << ", " << h.X2 << "] heat " << h.heat << " is invalid\n";
    }
  }
  if (static_cast<int>(hotspots.size()) > kMaxHotspots) out << "more than " << kMaxHotspots << " hotspots\n";
  out << checkObservedAlleles();
  for (int i = 0; i < nloci; ++i) {
    const int gaps = nmarkers[i] - 1;
    std::vector<double> r(gaps);
    updateRho(r.data(), rhoBackg[i].data(), hotspots, positions[i].data(), nmarkers[i]);
    // The constant-area hotspot move keeps the rows, which then differ from a fresh computation
    // by rounding only.
    for (int j = 0; j < gaps; ++j) {
      if (!close(r[j], rho[i][j])) {
        out << "locus " << i << " gap " << j << ": rate " << rho[i][j] << " should be " << r[j] << "\n";
      }
    }
    const Graph& graph = loci_[i].graph();
    const LocusRates rates = ratesOf(i);
    const std::string graphProblems = graph.checkConsistency(rates);
    if (!graphProblems.empty()) {
      out << "locus " << i << " graph:\n" << graphProblems;
      continue;
    }
    const double lp = graph.getlogprior(rates);
    const double ll = graph.logllhGraph(theta, statDist);
    if (!near(logPrior[i], lp)) out << "locus " << i << ": cached logPrior " << logPrior[i] << " should be " << lp << "\n";
    // The likelihood's terms are reused from proposal to proposal in the order of a computation
    // from scratch: the cached value must be that computation's, to the last bit.
    if (logLik[i] != ll) out << "locus " << i << ": cached logLik " << logLik[i] << " should be " << ll << "\n";
    const LikelihoodCache& terms = loci_[i].likelihoodTerms();
    if (!terms.valid() || terms.total() != logLik[i]) {
      out << "locus " << i << ": the likelihood terms kept are not those of logLik\n";
    }
  }
  return out.str();
}

std::string Chain::checkObservedAlleles() const {
  std::ostringstream out;
  if (missingTip.size() != missing->size()) {
    out << missingTip.size() << " missing entries held for " << missing->size() << " recorded\n";
    return out.str();
  }
  std::vector<char> half(missing->size(), 0);
  for (const auto& locus : halfMissing_) {
    for (const auto& individual : locus) {
      for (int k : individual) half[k] = 1;
    }
  }
  for (int i = 0; i < nloci; ++i) {
    // Which rows were missing in the input, and which tips hold missing entries now.
    std::vector<std::vector<char>> wasMissing(nseqs[i], std::vector<char>(nmarkers[i], 0));
    std::vector<std::vector<char>> holds = wasMissing;
    for (std::size_t k = 0; k < missing->size(); ++k) {
      const missSnp& m = (*missing)[k];
      if (m.locus != i) continue;
      const int tip = missingTip[k];
      if (tip != m.seq && !(half[k] && tip == (m.seq ^ 1))) {
        out << "missing entry " << k << " (row " << m.seq << ", marker " << m.marker << ") is held by tip " << tip
            << "\n";
        continue;
      }
      wasMissing[m.seq][m.marker] = 1;
      if (holds[tip][m.marker]) out << "tip " << tip << " holds two missing entries at marker " << m.marker << "\n";
      holds[tip][m.marker] = 1;
    }
    // Within an individual (two rows for genotypes, one for haplotypes) the typed tips carry the
    // typed alleles of the input, in either order.
    const int group = genotypes_ ? 2 : 1;
    const Graph& g = loci_[i].graph();
    for (int first = 0; first + group <= nseqs[i]; first += group) {
      for (int j = 0; j < nmarkers[i]; ++j) {
        std::vector<int> typed, carried;
        for (int row = first; row < first + group; ++row) {
          if (!wasMissing[row][j]) typed.push_back(seqs[i][row][j]);
          if (!holds[row][j]) carried.push_back(g.findNode(row)->leftAncLocs[j]);
        }
        std::sort(typed.begin(), typed.end());
        std::sort(carried.begin(), carried.end());
        if (typed != carried) {
          out << "locus " << i << " marker " << j << ": the tips from " << first << " carry other alleles than the "
              << "typed ones\n";
        }
      }
    }
  }
  return out.str();
}
