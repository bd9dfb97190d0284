/*
 * Builds a chain's starting state from the data set and two seeds, then keeps the stored rate
 * rows, log priors and log-likelihoods in step with the parameters and graphs. Construction runs
 * one way: drawn parameters give the rate rows, the rows give the simulated graphs, and the graphs
 * give the scores. Afterwards a move hands in the values it has already scored through the adopt
 * and keep methods, while a state set by hand goes through rescore, which derives everything
 * again. The hotspot edits change the list alone and leave the rows to the rate proposal that
 * follows.
 */
#include "chain/chain_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <gsl/gsl_randist.h>

#include "chain/starting_phase.h"
#include "graph/check.h"
#include "graph/util.h"

// The data set is held by reference, so it must outlive the state. A locus with n markers has n -
// 1 gaps, hence the row lengths.
ChainState::ChainState(const DataSet& data, const Priors& priors, std::uint64_t rngSeed,
                       std::uint64_t urngSeed, StartingGraph start)
    : data_(data), priors_(priors), rng_(makeRng(rngSeed)), urng_(makeRng(urngSeed)) {
  const int nloci = data_.nloci;
  TESSAL_ASSERT(nloci >= 1);
  rho_.resize(nloci);
  rhoBackg_.resize(nloci);
  for (int i = 0; i < nloci; ++i) {
    rho_[i].assign(data_.nmarkers[i] - 1, 0.0);
    rhoBackg_[i].assign(data_.nmarkers[i] - 1, 0.0);
  }
  logPrior_.assign(nloci, 0.0);
  logLik_.assign(nloci, 0.0);
  halfMissing_.resize(nloci);
  if (data_.isGenotype()) {
    for (int i = 0; i < nloci; ++i) halfMissing_[i].resize(data_.nseqs[i] / 2);
    // Rows 2i and 2i + 1 belong to individual i, so seq ^ 1 is the other haplotype: row 6 pairs
    // with row 7, both of individual 3. An entry is listed only when its partner is not missing
    // too. Sorting a copy lets the search work whatever the order of the data set's list, while k
    // still indexes that list.
    std::vector<std::array<int, 3>> entries;
    for (const missSnp& m : data_.missing) entries.push_back({m.locus, m.seq, m.marker});
    std::sort(entries.begin(), entries.end());
    for (std::size_t k = 0; k < data_.missing.size(); ++k) {
      const missSnp& m = data_.missing[k];
      const std::array<int, 3> partner{m.locus, m.seq ^ 1, m.marker};
      if (!std::binary_search(entries.begin(), entries.end(), partner)) {
        halfMissing_[m.locus][m.seq / 2].push_back(static_cast<int>(k));
      }
    }
  }

  // The initial state, its draws in this order.
  gsl_rng* rng = rng_.get();
  for (int i = 0; i < nloci; ++i) {
    for (double& r : rhoBackg_[i]) r = gsl_ran_flat(rng, 1e-6, 200);
  }
  theta_ = gsl_ran_flat(rng, 1e-6, 0.1);
  rhoBackgScale_ = gsl_ran_flat(rng, 1e-6, 5);
  f1_ = priors_.f1Fixed.value_or(1);
  // The rows must be filled before the graphs are simulated, because ratesOf reads them.
  for (int i = 0; i < nloci; ++i) {
    updateRho(rho_[i].data(), rhoBackg_[i].data(), hotspots_, data_.positions[i].data(), data_.nmarkers[i]);
  }
  simulateGenealogy(start);
}

void ChainState::simulateGenealogy(StartingGraph start) {
  // Every entry starts on its own row again, since phasedRows flips these tips relative to that
  // start.
  missingTip_.clear();
  for (const missSnp& m : data_.missing) missingTip_.push_back(m.seq);
  loci_.clear();
  for (int i = 0; i < data_.nloci; ++i) {
    // The graph must be in loci_ before ratesOf(i) is called, which reads its totals.
    loci_.emplace_back(data_.nseqs[i], data_.nmarkers[i], rng_.get(), urng_.get());
    ProposalGraph& locus = loci_.back();
    if (start == StartingGraph::kFromData && data_.isGenotype()) {
      locus.simulate(data_.scaledPos[i].data(), phasedRows(i), ratesOf(i), start);
    } else {
      locus.simulate(data_.scaledPos[i].data(), data_.seqs[i], ratesOf(i), start);
    }
    logPrior_[i] = locus.scorePrior(ratesOf(i), &warnings_);
    logLik_[i] = locus.scoreLikelihood(theta_, data_.statDist.data());
  }
}

// Works on a copy, so the data set keeps its input phase. The phase draws come from the chain's
// generator, ahead of the simulation of the same locus.
std::vector<std::vector<int>> ChainState::phasedRows(int locus) {
  std::vector<std::vector<int>> rows = data_.seqs[locus];
  std::vector<std::vector<char>> missing(rows.size(), std::vector<char>(data_.nmarkers[locus], 0));
  for (const missSnp& m : data_.missing) {
    if (m.locus == locus) missing[m.seq][m.marker] = 1;
  }
  const std::vector<std::vector<char>> exchanged = startingPhase(rows, missing, rng_.get());
  for (std::size_t i = 0; i < exchanged.size(); ++i) {
    for (std::size_t m = 0; m < exchanged[i].size(); ++m) {
      if (exchanged[i][m]) std::swap(rows[2 * i][m], rows[2 * i + 1][m]);
    }
    // A half-missing entry goes where its allele went, as under the phase move.
    for (int k : halfMissing_[locus][i]) {
      // Where both alleles are missing, a swap leaves both tips missing, so only half-missing
      // entries need carrying.
      if (exchanged[i][data_.missing[k].marker]) carryMissingEntry(static_cast<std::size_t>(k));
    }
  }
  return rows;
}

int ChainState::drawLocus() const {
  return data_.nloci == 1 ? 0 : static_cast<int>(gsl_rng_uniform_int(rng_.get(), data_.nloci));
}

LocusRates ChainState::ratesOf(int locus) const {
  // The graphs take the conversion-initiation rates as f1 times the crossing-over rows.
  const double* row = rho_[locus].data();
  LocusRates rates{row, row, data_.lengths[locus], priors_.meanTract, loci_[locus].totals(), f1_};
  rates.conversion = priors_.conversion();
  return rates;
}

double ChainState::totalLogPrior() const {
  double sum = 0;
  for (double x : logPrior_) sum += x;
  return sum + logPriorRhoBackg(priors_, rhoBackg_, rhoBackgScale_) +
         logPriorHotspots(priors_, data_.startInterv, data_.endInterv, hotspots_) + priors_.logPriorF1(f1_);
}

double ChainState::totalLogLik() const {
  double sum = 0;
  for (double x : logLik_) sum += x;
  return sum;
}

double ChainState::backgLogDensity(int locus, int j) const {
  if (backgDensity_.size() != rhoBackg_.size()) backgDensity_.resize(rhoBackg_.size());
  std::vector<GapDensity>& row = backgDensity_[locus];
  const std::vector<double>& rates = rhoBackg_[locus];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN key matches no ordinary rate, so the first read of each gap computes its density.
  if (row.size() != rates.size()) row.assign(rates.size(), GapDensity{nan, nan, nan, 0});
  GapDensity& d = row[j];
  const GapDensity key{rates[j], rhoBackgScale_, priors_.rhoBackgShape, 0};
  // Compared as bits, so that a density is only reused for the very arguments it was computed for.
  if (std::memcmp(&d, &key, 3 * sizeof(double)) != 0) {
    // The comparison covers the first three doubles, so rate, scale and shape must stay at the
    // front of GapDensity, with value after them.
    d = key;
    d.value = Util::logGamma(key.rate, key.shape, key.scale);
  }
  return d.value;
}

double ChainState::currentLogPriorRhoBackg() const {
  double sum = 0;
  for (std::size_t i = 0; i < rhoBackg_.size(); ++i) {
    for (std::size_t j = 0; j < rhoBackg_[i].size(); ++j) {
      sum += backgLogDensity(static_cast<int>(i), static_cast<int>(j));
    }
  }
  // The order of the additions affects the last bits of the sum, so loci and gaps must keep this
  // order for an exact match.
  return sum;
}

// An index equal to the list's size appends. The caller picks k so that the list stays sorted by
// position.
void ChainState::insertHotspotAt(std::size_t k, const Hotspot& h) {
  hotspots_.insert(hotspots_.begin() + static_cast<long>(k), h);
}

void ChainState::eraseHotspotAt(std::size_t k) { hotspots_.erase(hotspots_.begin() + static_cast<long>(k)); }

void ChainState::setHotspot(std::size_t k, const Hotspot& h) { hotspots_[k] = h; }

// The log priors stay, as they are scored from the rates without theta.
void ChainState::adoptTheta(double theta, const std::vector<double>& logLiks) {
  theta_ = theta;
  logLik_ = logLiks;
  for (ProposalGraph& locus : loci_) locus.adoptLikelihood();
}

void ChainState::adoptProposal(int locus, double lp, double ll) {
  logPrior_[locus] = lp;
  logLik_[locus] = ll;
  loci_[locus].adoptProposal();
}

// The likelihood terms were computed for the redrawn times beforehand, so they are adopted along
// with them.
void ChainState::keepWaitingTimes(int locus, double lp, double ll) {
  logPrior_[locus] = lp;
  logLik_[locus] = ll;
  loci_[locus].adoptLikelihood();
  loci_[locus].keepWaitingTimes();
}

void ChainState::adoptAlleles(int locus, double ll) {
  logLik_[locus] = ll;
  loci_[locus].adoptLikelihood();
}

ChainState::Parameters ChainState::parameters() const {
  return {rhoBackg_, rhoBackgScale_, hotspots_, theta_, f1_};
}

// The background rates must have the shape of the current ones, locus by locus and gap by gap. The
// tips of the missing entries are not among the parameters and stay as they are.
void ChainState::setParameters(const Parameters& p) {
  TESSAL_ASSERT(p.rhoBackg.size() == rhoBackg_.size());
  for (std::size_t i = 0; i < rhoBackg_.size(); ++i)
    TESSAL_ASSERT(p.rhoBackg[i].size() == rhoBackg_[i].size());
  rhoBackg_ = p.rhoBackg;
  rhoBackgScale_ = p.rhoBackgScale;
  hotspots_ = p.hotspots;
  theta_ = p.theta;
  f1_ = p.f1;
  rescore();
}

void ChainState::setGraph(int locus, const Graph& g) {
  loci_[locus].replace(g);
  rescore();
}

// Each locus goes in a fixed order: rows, graph totals, then scores. ratesOf is called afresh for
// the prior because it carries the totals that setnewprob has just renewed.
void ChainState::rescore() {
  for (int i = 0; i < data_.nloci; ++i) {
    updateRho(rho_[i].data(), rhoBackg_[i].data(), hotspots_, data_.positions[i].data(), data_.nmarkers[i]);
    ProposalGraph& locus = loci_[i];
    locus.setnewprob(ratesOf(i));
    logPrior_[i] = locus.scorePrior(ratesOf(i), &warnings_);
    logLik_[i] = locus.scoreLikelihood(theta_, data_.statDist.data());
  }
}
