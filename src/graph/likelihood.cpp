// The likelihood of the alleles given the graph. Each marker's marginal tree is never built:
// every marginal coalescence finds its two children by walking down to the next marginal node,
// and a per-marker lineage counter spots the marginal root.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"
#include "graph/likelihood_cache.h"

namespace {

int nucleotideIndex(int allele) {
  switch (allele) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

bool isNucleotide(int allele) { return nucleotideIndex(allele) >= 0; }

// Walks down from x to the marginal child at marker i: the next tip or coalescence node at which
// two lineages carrying i meet.
const Node* marginalChild(const Node* x, int i) {
  for (;;) {
    if (x->isRec()) {
      x = x->descendant();
      continue;
    }
    if (!x->isCoal()) {
      TESSAL_ASSERT_TEXT(x->isTip(), "decTrees[i]->isTip()");
      return x;
    }
    const std::vector<int>* first;
    const std::vector<int>* second;
    x->coalescenceInputs(first, second);
    const bool viaFirst = (*first)[i] != kNotAncestral;
    const bool viaSecond = (*second)[i] != kNotAncestral;
    if (viaFirst && viaSecond) return x;
    if (viaFirst) {
      x = x->dec1;
    } else if (viaSecond) {
      x = x->dec2;
    } else {
      TESSAL_ASSERT_TEXT(false, "a marginal coalescence's marker reaches it along one of its branches");
    }
  }
}

// log P(allele b at the bottom of a branch of length t | allele a at its top).
double branchTerm(int a, int b, double t, double theta, const double* statDist) {
  const double e = std::exp(-(theta / 2) * t);
  const double pb = statDist[nucleotideIndex(b)];
  return std::log(a == b ? e + (1 - e) * pb : (1 - e) * pb);
}

// Is D a marginal coalescence at marker i, given the arrays its descendants pass up?
bool meetsAt(const Node* d, const std::vector<int>& left, const std::vector<int>& right, int i) {
  return d->leftAncLocs[i] != kNotAncestral && left[i] != kNotAncestral && right[i] != kNotAncestral;
}


// The branch terms of one marginal coalescence node towards the children it meets across
// markers: the same few children recur at marker after marker, so each term is computed once per
// child and allele pair.
class BranchTerms {
 public:
  BranchTerms(double theta, const double* statDist) : theta_(theta), statDist_(statDist) {}
  void startNode(const Node* d) {
    d_ = d;
    entries_.clear();
  }
  double term(const Node* child, int a, int b) {
    Entry* e = nullptr;
    for (Entry& x : entries_) {
      if (x.child == child) {
        e = &x;
        break;
      }
    }
    if (e == nullptr) {
      entries_.push_back(Entry{child, {}});
      e = &entries_.back();
      for (double& v : e->value) v = kUnset;
    }
    const int k = 4 * nucleotideIndex(a) + nucleotideIndex(b);
    if (e->value[k] == kUnset) e->value[k] = branchTerm(a, b, d_->getTime() - child->getTime(), theta_, statDist_);
    return e->value[k];
  }

 private:
  static constexpr double kUnset = 1.0;  // no log-probability is positive
  struct Entry {
    const Node* child;
    double value[16];
  };
  double theta_;
  const double* statDist_;
  const Node* d_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace

namespace {

// Markers as bit sets, one bit per marker, for the whole-graph likelihood: the markers a node's
// material carries, those at which a node is a marginal coalescence, and those still looking for
// their marginal child on the way down. A walk down then serves every marker that takes the same
// path at once instead of one marker at a time.
class MarkerMasks {
 public:
  void build(const Graph& g) {
    words_ = (g.nsites + 63) / 64;
    masks_.assign(2 * g.nodes.size() * words_, 0);
    for (const Node* n : g.nodes) {
      fill(n->leftAncLocs, left(n));
      if (n->isRec()) fill(n->rightAncLocs, right(n));
    }
  }
  int words() const { return words_; }
  std::uint64_t* left(const Node* n) { return &masks_[(2 * static_cast<std::size_t>(n->id)) * words_]; }
  std::uint64_t* right(const Node* n) { return &masks_[(2 * static_cast<std::size_t>(n->id) + 1) * words_]; }
  // What `n` passes up to `anc`.
  std::uint64_t* passedUpTo(const Node* n, const Node* anc) {
    return (n->rectime == 0 || (n->anc1 != nullptr && n->anc1->id == anc->id)) ? left(n) : right(n);
  }
  // The two input masks of coalescence node x, as coalescenceInputs gives its arrays.
  void inputs(const Node* x, const std::uint64_t*& in1, const std::uint64_t*& in2) {
    if (x->dec1 == x->dec2) {
      in1 = left(x->dec1);
      in2 = right(x->dec1);
    } else {
      in1 = passedUpTo(x->dec1, x);
      in2 = passedUpTo(x->dec2, x);
    }
  }
  static void fill(const std::vector<int>& material, std::uint64_t* mask) {
    for (std::size_t i = 0; i < material.size(); ++i) {
      if (material[i] != kNotAncestral) mask[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }

 private:
  int words_ = 0;
  std::vector<std::uint64_t> masks_;
};

// Finds, for every marker of a set, the marginal child reached from node `start`: the walk of
// marginalChild, taken by all markers together and split where their paths part.
class ChildFinder {
 public:
  void reset(MarkerMasks& masks, int nsites) {
    masks_ = &masks;
    words_ = masks.words();
    child_.assign(nsites, nullptr);
    scratch_.assign(4 * words_, 0);
  }

  void find(const Node* start, const std::uint64_t* markers) {
    stack_.clear();
    pending_.clear();
    push(start, markers);
    std::uint64_t* m = &scratch_[0];
    std::uint64_t* both = &scratch_[words_];
    std::uint64_t* first = &scratch_[2 * words_];
    std::uint64_t* second = &scratch_[3 * words_];
    while (!stack_.empty()) {
      const Node* x = stack_.back();
      std::copy(pending_.end() - words_, pending_.end(), m);
      stack_.pop_back();
      pending_.resize(pending_.size() - words_);
      while (x->isRec()) x = x->descendant();
      if (!x->isCoal()) {
        TESSAL_ASSERT_TEXT(x->isTip(), "decTrees[i]->isTip()");
        assign(x, m);
        continue;
      }
      const std::uint64_t* in1;
      const std::uint64_t* in2;
      masks_->inputs(x, in1, in2);
      bool anyFirst = false, anySecond = false;
      for (int w = 0; w < words_; ++w) {
        both[w] = m[w] & in1[w] & in2[w];
        first[w] = m[w] & in1[w] & ~in2[w];
        second[w] = m[w] & in2[w] & ~in1[w];
        TESSAL_ASSERT_TEXT((m[w] & ~(in1[w] | in2[w])) == 0,
                           "a marginal coalescence's marker reaches it along one of its branches");
        anyFirst |= first[w] != 0;
        anySecond |= second[w] != 0;
      }
      assign(x, both);
      if (anyFirst) push(x->dec1, first);
      if (anySecond) push(x->dec2, second);
    }
  }
  const Node* child(int i) const { return child_[i]; }

 private:
  void push(const Node* x, const std::uint64_t* m) {
    stack_.push_back(x);
    pending_.insert(pending_.end(), m, m + words_);
  }
  void assign(const Node* x, const std::uint64_t* m) {
    for (int w = 0; w < words_; ++w) {
      for (std::uint64_t bits = m[w]; bits != 0; bits &= bits - 1) child_[64 * w + __builtin_ctzll(bits)] = x;
    }
  }
  MarkerMasks* masks_ = nullptr;
  int words_ = 0;
  std::vector<const Node*> child_;
  std::vector<const Node*> stack_;
  std::vector<std::uint64_t> pending_;  // the markers of every frame of the stack
  std::vector<std::uint64_t> scratch_;
};

// The scratch of a likelihood computation, one per thread, kept between calls.
struct LikelihoodScratch {
  MarkerMasks masks;
  ChildFinder first, second;
  std::vector<int> lineages;
  std::vector<double> treeLength;
  std::vector<std::uint64_t> meets;
};

LikelihoodScratch& scratch() {
  thread_local LikelihoodScratch s;
  return s;
}

}  // namespace

double LikelihoodCache::compute(const Graph& g, double theta, const double* statDist) {
  LikelihoodScratch& s = scratch();
  const int nsites = g.nsites;
  s.masks.build(g);
  const int words = s.masks.words();
  s.first.reset(s.masks, nsites);
  s.second.reset(s.masks, nsites);
  s.lineages.assign(nsites, g.numTips);
  s.treeLength.assign(nsites, 0.0);
  s.meets.assign(words, 0);
  BranchTerms terms(theta, statDist);
  // The terms are added in the order of the marker-by-marker walk: node by node in time order,
  // marker by marker within a node, so the sum is the same to the last bit.
  double result = 0;
  for (std::size_t k = g.numTips; k < g.nodes.size(); ++k) {
    const Node* d = g.nodes[k];
    if (!d->isCoal() || d->dec1 == d->dec2) continue;
    const std::uint64_t* own = s.masks.left(d);
    const std::uint64_t* in1 = s.masks.passedUpTo(d->dec1, d);
    const std::uint64_t* in2 = s.masks.passedUpTo(d->dec2, d);
    bool any = false;
    for (int w = 0; w < words; ++w) {
      s.meets[w] = own[w] & in1[w] & in2[w];
      any |= s.meets[w] != 0;
    }
    if (!any) continue;
    s.first.find(d->dec1, s.meets.data());
    s.second.find(d->dec2, s.meets.data());
    terms.startNode(d);
    for (int w = 0; w < words; ++w) {
      for (std::uint64_t bits = s.meets[w]; bits != 0; bits &= bits - 1) {
        const int i = 64 * w + __builtin_ctzll(bits);
        const int allele = d->leftAncLocs[i];
        TESSAL_ASSERT(allele == (int)'A' || allele == (int)'T' || allele == (int)'G' || allele == (int)'C');
        const Node* children[2] = {s.first.child(i), s.second.child(i)};
        for (int c = 0; c < 2; ++c) {
          const int* alle = children[c]->leftAncLocs.data();
          TESSAL_ASSERT(alle[i] == (int)'A' || alle[i] == (int)'T' || alle[i] == (int)'G' || alle[i] == (int)'C');
          const double t = d->getTime() - children[c]->getTime();
          result += terms.term(children[c], allele, alle[i]);
          s.treeLength[i] += t;
          if (c == 0 && --s.lineages[i] == 1) result += std::log(statDist[nucleotideIndex(allele)]);
        }
      }
    }
  }
  for (int i = 0; i < nsites; ++i) result -= std::log(1 - std::exp(-(theta / 2) * s.treeLength[i]));
  total_ = result;
  valid_ = true;
  return result;
}

double LikelihoodCache::update(const Graph& g, double theta, const double* statDist, const Graph&,
                               const LikelihoodCache&) {
  return compute(g, theta, statDist);
}

double LikelihoodCache::updateAlleles(const Graph& g, double theta, const double* statDist,
                                      const std::vector<std::uint64_t>&, const LikelihoodCache&) {
  return compute(g, theta, statDist);
}

double Graph::logllhGraph(double theta, const double* statDist) const {
  thread_local LikelihoodCache cache;
  return cache.compute(*this, theta, statDist);
}

double Graph::logllhGraphSingleSite(double theta, const double* statDist, int i) const {
  int nlineages = numTips;
  double treeLength = 0;
  double result = 0;
  for (std::size_t k = numTips; k < nodes.size(); ++k) {
    const Node* d = nodes[k];
    if (!d->isCoal() || d->dec1 == d->dec2) continue;
    if (!meetsAt(d, d->dec1->passedUpTo(d), d->dec2->passedUpTo(d), i)) continue;
    const int allele = d->leftAncLocs[i];
    TESSAL_ASSERT_TEXT(isNucleotide(allele), "the allele of a marginal coalescence is a nucleotide");
    const Node* children[2] = {marginalChild(d->dec1, i), marginalChild(d->dec2, i)};
    for (int c = 0; c < 2; ++c) {
      const int* alle = children[c]->leftAncLocs.data();
      TESSAL_ASSERT(alle[i] != 999);
      TESSAL_ASSERT_TEXT(isNucleotide(alle[i]), "the allele of a marginal child is a nucleotide");
      const double t = d->coaltime - children[c]->getTime();
      result += branchTerm(allele, alle[i], t, theta, statDist);
      treeLength += t;
      if (c == 0 && --nlineages == 1) result += std::log(statDist[nucleotideIndex(allele)]);
    }
  }
  TESSAL_ASSERT(nlineages == 1);
  return result - std::log(1 - std::exp(-(theta / 2) * treeLength));
}
