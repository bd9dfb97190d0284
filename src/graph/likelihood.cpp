// The likelihood of the alleles given the graph. Each marker's marginal tree is never built:
// every marginal coalescence finds its two children by walking down to the next marginal node,
// and a per-marker lineage counter spots the marginal root.
#include <cmath>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"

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

double Graph::logllhGraph(double theta, const double* statDist) const {
  std::vector<int> lineages(nsites, numTips);
  std::vector<double> treeLength(nsites, 0.0);
  BranchTerms terms(theta, statDist);
  double result = 0;
  for (std::size_t k = numTips; k < nodes.size(); ++k) {
    const Node* d = nodes[k];
    if (!d->isCoal() || d->dec1 == d->dec2) continue;
    const std::vector<int>& left = d->dec1->passedUpTo(d);
    const std::vector<int>& right = d->dec2->passedUpTo(d);
    terms.startNode(d);
    for (int i = d->ls; i < d->le; ++i) {
      if (!meetsAt(d, left, right, i)) continue;
      const int allele = d->leftAncLocs[i];
      TESSAL_ASSERT(allele == (int)'A' || allele == (int)'T' || allele == (int)'G' || allele == (int)'C');
      const Node* children[2] = {marginalChild(d->dec1, i), marginalChild(d->dec2, i)};
      for (int c = 0; c < 2; ++c) {
        const int* alle = children[c]->leftAncLocs.data();
        TESSAL_ASSERT(alle[i] == (int)'A' || alle[i] == (int)'T' || alle[i] == (int)'G' || alle[i] == (int)'C');
        const double t = d->getTime() - children[c]->getTime();
        result += terms.term(children[c], allele, alle[i]);
        treeLength[i] += t;
        if (c == 0 && --lineages[i] == 1) result += std::log(statDist[nucleotideIndex(allele)]);
      }
    }
  }
  for (int i = 0; i < nsites; ++i) result -= std::log(1 - std::exp(-(theta / 2) * treeLength[i]));
  return result;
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
