// The likelihood of the alleles given the graph. Each marker's marginal tree is never built:
// every marginal coalescence finds its two children by walking down to the next marginal node,
// and a per-marker lineage counter spots the marginal root.
//
// The log-likelihood is the sum, in marker order, of every marker's own log-likelihood; a
// marker's is the sum of its terms in the time order of its marginal coalescences, less its
// conditioning term. That order is the same whether all markers are computed or only those whose
// marginal trees a proposal changed, so a likelihood updated from the one before is the same to
// the last bit as one computed from scratch; and a marker taken up from a checkpoint (see
// likelihood_cache.h) goes on in that order from where the checkpoint left its sums.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"
#include "graph/likelihood_cache.h"

namespace {

// 0 to 3 for A, C, G and T, -1 for any other code.
int nucleotideIndex(int allele) {
  static constexpr signed char kIndex[20] = {0, -1, 1, -1, -1, -1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3};
  const unsigned offset = static_cast<unsigned>(allele - 'A');
  return offset < 20 ? kIndex[offset] : -1;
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

// P(no mutation on a branch of length t).
double unchanged(double t, double theta) { return std::exp(-(theta / 2) * t); }

// log P(allele b at the bottom of a branch | allele a at its top), e being unchanged(its length).
double branchTermOf(int a, int b, double e, const double* statDist) {
  const double pb = statDist[nucleotideIndex(b)];
  return std::log(a == b ? e + (1 - e) * pb : (1 - e) * pb);
}

// log P(allele b at the bottom of a branch of length t | allele a at its top).
double branchTerm(int a, int b, double t, double theta, const double* statDist) {
  return branchTermOf(a, b, unchanged(t, theta), statDist);
}

// Is D a marginal coalescence at marker i, given the arrays its descendants pass up?
bool meetsAt(const Node* d, const std::vector<int>& left, const std::vector<int>& right, int i) {
  return d->leftAncLocs[i] != kNotAncestral && left[i] != kNotAncestral && right[i] != kNotAncestral;
}


// Branch terms by branch length, kept from computation to computation under the same theta and
// allele frequencies: a proposal leaves most marginal branches as they were, so most of their terms
// are found here instead of computed again. A term depends on its length, on whether the alleles at
// its ends agree and on the lower one; slots are overwritten when another length maps to them.
// There are two banks, one per theta, so that the terms under the chain's theta outlive a theta
// proposal that is refused.
class TermMemo {
 public:
  void reset(double theta, const double* statDist) {
    for (int k = 0; k < 2; ++k) {
      if (theta == banks_[k].theta && std::equal(statDist, statDist + 4, banks_[k].statDist)) {
        bank_ = &banks_[k];
        return;
      }
    }
    // The bank not in use gives way.
    bank_ = bank_ == &banks_[0] ? &banks_[1] : &banks_[0];
    bank_->theta = theta;
    std::copy(statDist, statDist + 4, bank_->statDist);
    bank_->generation = ++generations_;
    bank_->uniform = std::equal(statDist + 1, statDist + 4, statDist);
  }
  double term(int a, int b, int ib, double t, const double* statDist) {
    bool fresh;
    Slot& slot = claim(bank_->slots, kSlotBits, t, fresh);
    if (fresh) {
      // The branch's terms share one exponential.
      slot.unchanged = unchanged(t, bank_->theta);
      std::fill(slot.value, slot.value + 8, kUnset);
    }
    const int agree = a == b ? 4 : 0;
    double& value = slot.value[agree + ib];
    if (value == kUnset) {
      value = branchTermOf(a, b, slot.unchanged, statDist);
      // A term depends on the lower allele through its frequency alone: under equal frequencies
      // the same bits serve all four nucleotides.
      if (bank_->uniform) std::fill(slot.value + agree, slot.value + agree + 4, value);
    }
    return value;
  }
  // Are the four frequencies equal?
  bool uniform() const { return bank_->uniform; }
  // A marker's conditioning term, log P(it is polymorphic), by the length of its marginal tree:
  // a recomputed marker's tree often keeps its length.
  double conditioning(double treeLength) {
    bool fresh;
    LengthSlot& slot = claim(bank_->conditioning, kLengthBits, treeLength, fresh);
    if (fresh) slot.value = std::log(1 - unchanged(treeLength, bank_->theta));
    return slot.value;
  }

 private:
  static constexpr int kSlotBits = 11;
  static constexpr int kLengthBits = 10;
  static constexpr double kUnset = 1.0;  // no log-probability is positive
  struct Slot {
    std::uint64_t generation = 0;
    std::uint64_t bits = 0;
    double unchanged = 0;
    double value[8];
  };
  struct LengthSlot {
    std::uint64_t generation = 0;
    std::uint64_t bits = 0;
    double value = 0;
  };
  struct Bank {
    double theta = std::numeric_limits<double>::quiet_NaN();
    double statDist[4] = {0, 0, 0, 0};
    std::uint64_t generation = 0;
    std::vector<Slot> slots = std::vector<Slot>(std::size_t{1} << kSlotBits);
    std::vector<LengthSlot> conditioning = std::vector<LengthSlot>(std::size_t{1} << kLengthBits);
    bool uniform = false;
  };
  // The slot of table `slots` (2^bits of them) that x maps to, claimed for x under the current
  // bank; `fresh` tells whether it held another value or a value of another bank.
  template <class S>
  S& claim(std::vector<S>& slots, int bits, double x, bool& fresh) {
    std::uint64_t key;
    std::memcpy(&key, &x, sizeof key);
    S& slot = slots[(key * 0x9E3779B97F4A7C15ULL) >> (64 - bits)];
    fresh = slot.generation != bank_->generation || slot.bits != key;
    if (fresh) {
      slot.generation = bank_->generation;
      slot.bits = key;
    }
    return slot;
  }
  Bank banks_[2];
  Bank* bank_ = &banks_[0];
  std::uint64_t generations_ = 0;
};

// The terms of one marginal branch, from a coalescence node down to a child it meets at some
// markers: its length is the same at all of them, so its term only depends on whether the alleles
// at its ends agree and on the lower one. Each is looked up once per branch, and kept beside the
// branch's length, which a marker's sums take with it.
class BranchTable {
 public:
  using Sums = LikelihoodCache::Sums;
  BranchTable(TermMemo& memo, const double* statDist, double t) : memo_(memo), statDist_(statDist), t_(t) {}
  // The class of a branch's term. The codes of A, C, G and T differ in their bits 1 and 2, so this
  // picks a class per agreement and lower nucleotide straight from the codes; a class holds the
  // code it was filled for, so that any other code is looked into (and refused) before it is used.
  static int classOf(int a, int b) { return (b & 6) | (a == b ? 1 : 0); }
  // Is class k filled for lower allele b? Its term and the branch's length then are added(k);
  // else fill it first.
  bool holds(int k, int b) const { return codes_[k] == b; }
  Sums added(int k) const { return added_[k]; }
  // Kept out of line: the loops over markers call it for a class or two per branch, and inlined
  // its calls would take the registers those loops run in.
  __attribute__((noinline)) void fill(int k, int a, int b) {
    const int ib = nucleotideIndex(b);
    TESSAL_ASSERT_TEXT(ib >= 0, "alle[i] == (int)'A' || alle[i] == (int)'T' || alle[i] == (int)'G' || alle[i] == (int)'C'");
    const Sums added = {memo_.term(a, b, ib, t_, statDist_), t_};
    if (!memo_.uniform()) {
      added_[k] = added;
      codes_[k] = b;
      return;
    }
    // Under equal frequencies the term is that of every lower nucleotide with the same agreement.
    const int agree = k & 1;
    for (int code : {'A', 'C', 'G', 'T'}) {
      added_[(code & 6) | agree] = added;
      codes_[(code & 6) | agree] = code;
    }
  }

 private:
  static constexpr int kNoCode = std::numeric_limits<int>::min();
  TermMemo& memo_;
  const double* statDist_;
  double t_;
  int codes_[8] = {kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode};
  Sums added_[8];
};

// Finds, for every marker of a set, the marginal child reached from node `start`: the walk of
// marginalChild, taken by all markers together (as bit sets, from the masks every node keeps of
// its material) and split where their paths part. The result is a list of children, each with the
// markers that reach it.
class ChildFinder {
 public:
  void reset(int nsites) {
    words_ = (nsites + 63) / 64;
    scratch_.assign(4 * words_, 0);
  }

  void find(const Node* start, const std::uint64_t* markers) {
    stack_.clear();
    children_.clear();
    std::uint64_t* m = &scratch_[0];
    std::uint64_t* both = &scratch_[words_];
    std::uint64_t* first = &scratch_[2 * words_];
    std::uint64_t* second = &scratch_[3 * words_];
    std::copy(markers, markers + words_, m);
    const Node* x = start;
    // The walk goes on down one side without a stack frame; only a path that parts pushes one.
    for (;;) {
      while (x->isRec()) x = x->descendant();
      bool anyFirst = false, anySecond = false;
      if (!x->isCoal()) {
        TESSAL_ASSERT_TEXT(x->isTip(), "decTrees[i]->isTip()");
        add(x, m);
      } else {
        const std::uint64_t* in1;
        const std::uint64_t* in2;
        x->coalescenceInputMasks(in1, in2);
        bool anyBoth = false;
        for (int w = 0; w < words_; ++w) {
          both[w] = m[w] & in1[w] & in2[w];
          first[w] = m[w] & in1[w] & ~in2[w];
          second[w] = m[w] & in2[w] & ~in1[w];
          TESSAL_ASSERT_TEXT((m[w] & ~(in1[w] | in2[w])) == 0,
                             "a marginal coalescence's marker reaches it along one of its branches");
          anyBoth |= both[w] != 0;
          anyFirst |= first[w] != 0;
          anySecond |= second[w] != 0;
        }
        if (anyBoth) add(x, both);
      }
      if (anyFirst) {
        if (anySecond) push(x->dec2, second);
        x = x->dec1;
        std::swap(m, first);
      } else if (anySecond) {
        x = x->dec2;
        std::swap(m, second);
      } else if (!stack_.empty()) {
        x = stack_.back();
        stack_.pop_back();
        std::copy_n(pending_.begin() + stack_.size() * words_, words_, m);
      } else {
        return;
      }
    }
  }
  std::size_t children() const { return children_.size(); }
  const Node* child(std::size_t k) const { return children_[k]; }
  // The markers that reach child k.
  const std::uint64_t* reaching(std::size_t k) const { return &reached_[k * words_]; }

 private:
  void push(const Node* x, const std::uint64_t* m) {
    stack_.push_back(x);
    store(pending_, stack_.size() - 1, m);
  }
  void add(const Node* x, const std::uint64_t* m) {
    children_.push_back(x);
    store(reached_, children_.size() - 1, m);
  }
  // Writes m as the k-th set of markers of `to`, which only grows.
  void store(std::vector<std::uint64_t>& to, std::size_t k, const std::uint64_t* m) const {
    if (to.size() < (k + 1) * words_) to.resize(2 * (k + 1) * words_);
    std::copy(m, m + words_, to.begin() + k * words_);
  }
  int words_ = 0;
  std::vector<const Node*> children_;
  std::vector<std::uint64_t> reached_;  // the markers of every child, words_ words each
  std::vector<const Node*> stack_;
  std::vector<std::uint64_t> pending_;  // the markers of every frame of the stack, words_ words each
  std::vector<std::uint64_t> scratch_;
};

// The running sums of a likelihood computation, by marker.
struct MarkerSums {
  LikelihoodCache::Sums* sums;  // branch and root terms, marginal tree lengths
  int* lineages;                // lineages not yet coalesced
};

// Adds to every marker's sums the term of its branch from d down to the marginal child `finder`
// found for it; on the first branch also the root term, where d is the marker's marginal root.
template <bool kFirstBranch>
void addBranchTerms(const ChildFinder& finder, const Node* d, int words, TermMemo& memo, const double* statDist,
                    const double* logStat, const MarkerSums& to) {
  const int* above = d->leftAncLocs.data();
  // Kept apart from `to`, which the stores through them could otherwise change for the compiler.
  LikelihoodCache::Sums* const sums = to.sums;
  int* const lineages = to.lineages;
  for (std::size_t c = 0; c < finder.children(); ++c) {
    const Node* child = finder.child(c);
    // Marginal children are tips and coalescences, whose time is their coaltime.
    const double t = d->coaltime - child->coaltime;
    BranchTable branch(memo, statDist, t);
    const int* below = child->leftAncLocs.data();
    const std::uint64_t* reaching = finder.reaching(c);
    for (int w = 0; w < words; ++w) {
      const std::size_t base = 64 * static_cast<std::size_t>(w);
      std::uint64_t bits = reaching[w];
      while (bits != 0) {
        const std::size_t i = base + static_cast<std::size_t>(__builtin_ctzll(bits));
        const int a = above[i];
        const int b = below[i];
        const int k = BranchTable::classOf(a, b);
        if (!branch.holds(k, b)) {
          // The same marker again, once its class is filled.
          branch.fill(k, a, b);
          continue;
        }
        // Both lanes at once: each is the same sum it would be alone.
        sums[i] += branch.added(k);
        if (kFirstBranch && --lineages[i] == 1) {
          const int ia = nucleotideIndex(a);
          TESSAL_ASSERT_TEXT(ia >= 0, "allele == (int)'A' || allele == (int)'T' || allele == (int)'G' || allele == (int)'C'");
          sums[i][0] += logStat[ia];
        }
        bits &= bits - 1;
      }
    }
  }
}

// Word w of a mask, 0 past its end (an empty mask stands for no material).
std::uint64_t wordOf(const std::vector<std::uint64_t>& mask, std::size_t w) { return w < mask.size() ? mask[w] : 0; }

// The markers at which coalescence node n is a marginal coalescence, in mask word w.
std::uint64_t meetsWord(const Node* n, std::size_t w) {
  if (n == nullptr || !n->isCoal() || n->dec1 == n->dec2 || n->dec1 == nullptr || n->dec2 == nullptr) return 0;
  return n->dec1->passedMaskTo(n)[w] & n->dec2->passedMaskTo(n)[w];
}

// For every marker of `markers` (mask word w), which node n carries, the first marginal
// coalescence above n (or null) and the input (1 or 2) the walk up the branches that carry the
// marker enters it by: all markers walk together and part where a recombination node sends them
// up different branches. The first input's allele is the coalescence's, and its term comes first.
class ParentFinder {
 public:
  void find(const Node* n, std::size_t w, std::uint64_t markers) {
    stack_.clear();
    stack_.push_back({n, markers});
    while (!stack_.empty()) {
      const Node* from = stack_.back().from;
      std::uint64_t m = stack_.back().markers;
      stack_.pop_back();
      while (m != 0) {
        const Node* up;
        if (from->isRec()) {
          const std::uint64_t left = m & wordOf(from->leftMask, w);
          if (left != 0 && left != m) {
            stack_.push_back({from, m & ~left});
            m = left;
          }
          up = left != 0 ? from->anc1 : from->anc2;
        } else {
          up = from->anc1 != nullptr ? from->anc1 : from->anc2;
        }
        if (up == nullptr) {
          set(m, nullptr, 0);
          break;
        }
        TESSAL_ASSERT_TEXT((m & ~(wordOf(up->leftMask, w) | wordOf(up->rightMask, w))) == 0,
                           "a branch carrying a marker leads to a node that carries it");
        const std::uint64_t stop = m & meetsWord(up, w);
        set(stop, up, up->dec1 == from ? 1 : 2);
        m &= ~stop;
        from = up;
      }
    }
  }
  const Node* parent(int bit) const { return parent_[bit]; }
  int side(int bit) const { return side_[bit]; }

 private:
  void set(std::uint64_t m, const Node* parent, int side) {
    for (; m != 0; m &= m - 1) {
      const int bit = __builtin_ctzll(m);
      parent_[bit] = parent;
      side_[bit] = static_cast<signed char>(side);
    }
  }
  struct Frame {
    const Node* from;
    std::uint64_t markers;
  };
  std::vector<Frame> stack_;
  const Node* parent_[64] = {};
  signed char side_[64] = {};
};

// A branch a move cut or joined: the one up ancestor slot `slot` (1 or 2) of `lower`, in the
// proposal's graph (`after`) or in the graph it was copied from.
struct EditedBranch {
  const Node* lower;
  int slot;
  bool after;
};

// The scratch of a likelihood computation, one per thread, kept between calls.
struct LikelihoodScratch {
  TermMemo memo;
  ChildFinder first, second;
  std::vector<int> lineages;
  std::vector<std::uint64_t> dirty, compute;
  std::vector<const Node*> beforeById, afterByOrigin;
  std::vector<std::uint64_t> diff;
  std::vector<EditedBranch> edits;
  ParentFinder parentsAfter, parentsBefore;
};

LikelihoodScratch& scratch() {
  thread_local LikelihoodScratch s;
  return s;
}

bool bitSet(const std::vector<std::uint64_t>& m, int i) { return (m[i / 64] >> (i % 64)) & 1; }

// Sets in `diff` the markers where two material arrays differ, in an allele or in ancestry.
void addDifferences(const std::vector<int>& a, const std::vector<int>& b, std::vector<std::uint64_t>& diff) {
  if (a == b) return;
  if (a.size() != b.size()) {
    for (const std::vector<int>* v : {&a, &b}) {
      for (std::size_t i = 0; i < v->size(); ++i) {
        if ((*v)[i] != kNotAncestral) diff[i / 64] |= std::uint64_t{1} << (i % 64);
      }
    }
    return;
  }
  // Entries mostly agree: stretches of eight are compared at once and only those that differ are
  // looked into.
  const int* x = a.data();
  const int* y = b.data();
  const std::size_t n = a.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (std::memcmp(x + i, y + i, 8 * sizeof(int)) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (x[j] != y[j]) diff[j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
  for (; i < n; ++i) {
    if (x[i] != y[i]) diff[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

// Sets in `dirty` the markers of `candidates` (word w) at which x, a node of the proposal's graph,
// and y, the same node in the graph it was copied from, lead to different marginal parents or
// enter them by different inputs.
void addOtherParents(const Node* x, const Node* y, std::size_t w, std::uint64_t candidates,
                     std::vector<std::uint64_t>& dirty, ParentFinder& after, ParentFinder& before) {
  candidates &= ~dirty[w];
  if (candidates == 0) return;
  after.find(x, w, candidates);
  before.find(y, w, candidates);
  for (std::uint64_t bits = candidates; bits != 0; bits &= bits - 1) {
    const int bit = __builtin_ctzll(bits);
    const Node* a = after.parent(bit);
    const Node* b = before.parent(bit);
    const bool same = a == nullptr ? b == nullptr
                                   : b != nullptr && a->origin == b->id && after.side(bit) == before.side(bit);
    if (!same) dirty[w] |= bits & (~bits + 1);
  }
}

// Sets in `dirty` the markers at which node x of the proposal's graph and y, the same node in the
// graph it was copied from, have different entries that change a marginal tree: where either is a
// marginal coalescence, where a node receiving the marker from either is one, or where the marker
// changed branch and leads to another marginal parent.
void addEntryChanges(const Node* x, const Node* y, std::vector<std::uint64_t>& dirty) {
  LikelihoodScratch& s = scratch();
  std::vector<std::uint64_t>& diff = s.diff;
  diff.assign(dirty.size(), 0);
  addDifferences(x->leftAncLocs, y->leftAncLocs, diff);
  addDifferences(x->rightAncLocs, y->rightAncLocs, diff);
  for (std::size_t w = 0; w < dirty.size(); ++w) {
    if (diff[w] == 0) continue;
    dirty[w] |= diff[w] & (meetsWord(x, w) | meetsWord(y, w));
    const std::uint64_t receiversMeet =
        meetsWord(x->anc1, w) | meetsWord(x->anc2, w) | meetsWord(y->anc1, w) | meetsWord(y->anc2, w);
    const std::uint64_t carriedAfter = wordOf(x->leftMask, w) | wordOf(x->rightMask, w);
    const std::uint64_t carriedBefore = wordOf(y->leftMask, w) | wordOf(y->rightMask, w);
    const std::uint64_t ancestry = diff[w] & ((wordOf(x->leftMask, w) ^ wordOf(y->leftMask, w)) |
                                              (wordOf(x->rightMask, w) ^ wordOf(y->rightMask, w)));
    dirty[w] |= ancestry & receiversMeet;
    addOtherParents(x, y, w, ancestry & carriedAfter & carriedBefore, dirty, s.parentsAfter, s.parentsBefore);
  }
}

// The branches from `child` up to `upper` (both, for a loop).
void addBranchesDown(const Node* child, const Node* upper, bool after, std::vector<EditedBranch>& edits) {
  if (child->anc1 == upper) edits.push_back({child, 1, after});
  if (child->anc2 == upper) edits.push_back({child, 2, after});
}

// The markers whose marginal trees may differ between g and `before`, which g was copied from.
//
// A marker's marginal tree is made of its marginal nodes (the tips, and the coalescence nodes whose
// two inputs both carry it), their times and their alleles at it, and for each marginal node its
// marginal parent: the first marginal coalescence on the walk up the branches that carry the
// marker, and the input the walk enters it by. The nodes in between only pass the marker on;
// their alleles are those of the marginal node below them. So a marker is left alone unless
//   - a node came, went or moved in time that is a marginal coalescence at it (in either graph);
//   - a node's entry at it changed where the node, or a node that receives the marker from it, is
//     a marginal coalescence at it (in either graph);
//   - a node's ancestry at it changed (a recombination node sends it up the other branch, or a
//     node gains or loses it) and the node leads to another marginal parent;
//   - a branch that carries it was cut or joined (in either graph) and either ends at a marginal
//     coalescence at it or leads its lower node, a node of both graphs, to another marginal parent.
// A marginal node's marginal parent can only change where its walks up the two graphs part, at a
// node of both graphs that sends the marker up another branch: one of the last two cases.
void changedMarkers(const Graph& g, const Graph& before, const std::vector<const Node*>* changedNodes,
                    std::vector<std::uint64_t>& dirty) {
  LikelihoodScratch& s = scratch();
  const std::size_t words = dirty.size();
  s.beforeById.assign(before.nodes.size(), nullptr);
  for (const Node* y : before.nodes) s.beforeById[y->id] = y;
  if (changedNodes != nullptr) {
    // Same nodes, links and times: only entries can differ, and only at these nodes.
    TESSAL_ASSERT(g.nodes.size() == before.nodes.size());
    for (const Node* x : *changedNodes) {
      TESSAL_ASSERT(x->origin >= 0 && x->origin < static_cast<int>(before.nodes.size()));
      const Node* y = s.beforeById[x->origin];
      if (x->leftAncLocs != y->leftAncLocs || x->rightAncLocs != y->rightAncLocs) addEntryChanges(x, y, dirty);
    }
    return;
  }
  s.afterByOrigin.assign(before.nodes.size(), nullptr);
  s.edits.clear();
  auto sameLink = [](const Node* mine, const Node* theirs) {
    return mine == nullptr ? theirs == nullptr : theirs != nullptr && mine->origin == theirs->id;
  };
  auto addMeets = [&](const Node* n) {
    for (std::size_t w = 0; w < words; ++w) dirty[w] |= meetsWord(n, w);
  };
  for (const Node* x : g.nodes) {
    if (x->origin < 0 || x->origin >= static_cast<int>(before.nodes.size())) {
      addMeets(x);
      continue;
    }
    const Node* y = s.beforeById[x->origin];
    s.afterByOrigin[y->id] = x;
    if (x->isRec() != y->isRec() || x->isCoal() != y->isCoal()) {
      // Not the same kind of node: every marker either carries.
      for (const Node* n : {x, y}) {
        for (std::size_t w = 0; w < words; ++w) dirty[w] |= wordOf(n->leftMask, w) | wordOf(n->rightMask, w);
      }
    }
    if (x->getTime() != y->getTime()) {
      addMeets(x);
      addMeets(y);
    }
    // A node whose arrays were not written since the copy still holds those of its origin.
    if (x->materialWritten && (x->leftAncLocs != y->leftAncLocs || x->rightAncLocs != y->rightAncLocs)) {
      addEntryChanges(x, y, dirty);
    }
    // A changed link: the branches it joined before and joins now.
    if (!sameLink(x->dec1, y->dec1)) {
      if (x->dec1 != nullptr) addBranchesDown(x->dec1, x, true, s.edits);
      if (y->dec1 != nullptr) addBranchesDown(y->dec1, y, false, s.edits);
    }
    if (!sameLink(x->dec2, y->dec2)) {
      if (x->dec2 != nullptr) addBranchesDown(x->dec2, x, true, s.edits);
      if (y->dec2 != nullptr) addBranchesDown(y->dec2, y, false, s.edits);
    }
    if (!sameLink(x->anc1, y->anc1)) {
      if (x->anc1 != nullptr) s.edits.push_back({x, 1, true});
      if (y->anc1 != nullptr) s.edits.push_back({y, 1, false});
    }
    if (!sameLink(x->anc2, y->anc2)) {
      if (x->anc2 != nullptr) s.edits.push_back({x, 2, true});
      if (y->anc2 != nullptr) s.edits.push_back({y, 2, false});
    }
  }
  for (const Node* y : before.nodes) {
    if (s.afterByOrigin[y->id] == nullptr) addMeets(y);
  }

  for (const EditedBranch& e : s.edits) {
    const Node* lower = e.lower;
    const Node* upper = e.slot == 1 ? lower->anc1 : lower->anc2;
    const std::vector<std::uint64_t>& carried = e.slot == 1 || !lower->isRec() ? lower->leftMask : lower->rightMask;
    // The same node in the other graph; a node of one graph only needs no walk (see above).
    const Node* other = nullptr;
    if (e.after) {
      if (lower->origin >= 0 && lower->origin < static_cast<int>(before.nodes.size())) other = s.beforeById[lower->origin];
    } else {
      other = s.afterByOrigin[lower->id];
    }
    for (std::size_t w = 0; w < carried.size() && w < words; ++w) {
      dirty[w] |= carried[w] & meetsWord(upper, w);
      if (other == nullptr) continue;
      // Where the other node does not carry the marker, the walks part below: the ancestry case.
      const std::uint64_t both = carried[w] & (wordOf(other->leftMask, w) | wordOf(other->rightMask, w));
      if (e.after) {
        addOtherParents(lower, other, w, both, dirty, s.parentsAfter, s.parentsBefore);
      } else {
        addOtherParents(other, lower, w, both, dirty, s.parentsAfter, s.parentsBefore);
      }
    }
  }
}

}  // namespace

double LikelihoodCache::compute(const Graph& g, double theta, const double* statDist) {
  return run(g, theta, statDist, nullptr, nullptr, 0);
}

double LikelihoodCache::update(const Graph& g, double theta, const double* statDist, const Graph& before,
                               const LikelihoodCache& beforeCache, const std::vector<const Node*>* changedNodes,
                               std::size_t from) {
  if (!beforeCache.valid_ || beforeCache.theta_ != theta) return compute(g, theta, statDist);
  std::vector<std::uint64_t>& dirty = scratch().dirty;
  dirty.assign((g.nsites + 63) / 64, 0);
  changedMarkers(g, before, changedNodes, dirty);
  return run(g, theta, statDist, &dirty, &beforeCache, from);
}

double LikelihoodCache::updateAlleles(const Graph& g, double theta, const double* statDist,
                                      const std::vector<std::uint64_t>& changed, const LikelihoodCache& beforeCache) {
  if (!beforeCache.valid_ || beforeCache.theta_ != theta) return compute(g, theta, statDist);
  return run(g, theta, statDist, &changed, &beforeCache, 0);
}

namespace {
// The source of the caches' versions, shared by the threads of every chain.
std::atomic<std::uint64_t> versions{0};
}  // namespace

void LikelihoodCache::takeCheckpointsOf(const LikelihoodCache& other) {
  // Two caches that take turns as each other's source differ only in the entries the last update
  // of one from the other wrote: those alone are copied.
  const LikelihoodCache* from = nullptr;
  if (derivedFrom_ != 0 && derivedFrom_ == other.version_) {
    from = this;
  } else if (other.derivedFrom_ != 0 && other.derivedFrom_ == version_) {
    from = &other;
  }
  if (from == nullptr || checkSums_.size() != other.checkSums_.size()) {
    checkSums_ = other.checkSums_;
    checkLineages_ = other.checkLineages_;
    return;
  }
  const std::size_t n = other.sums_.size();
  const std::vector<std::uint64_t>& markers = from->written_;
  for (std::size_t c = from->writtenFrom_; c < checkTimes_.size(); ++c) {
    for (std::size_t w = 0; w < markers.size(); ++w) {
      for (std::uint64_t bits = markers[w]; bits != 0; bits &= bits - 1) {
        const std::size_t at = c * n + 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
        checkSums_[at] = other.checkSums_[at];
        checkLineages_[at] = other.checkLineages_[at];
      }
    }
  }
}

void LikelihoodCache::chooseCheckpointTimes(const Graph& g) {
  // About one checkpoint per kSpacing events: finer would save little more of a recomputation and
  // cost more to carry over from cache to cache.
  constexpr std::size_t kSpacing = 16;
  checkTimes_.clear();
  for (std::size_t k = g.numTips + kSpacing; k < g.nodes.size(); k += kSpacing) {
    const double t = g.nodes[k]->getTime();
    if (t > g.nodes[k - 1]->getTime() && (checkTimes_.empty() || t > checkTimes_.back())) checkTimes_.push_back(t);
  }
}

double LikelihoodCache::run(const Graph& g, double theta, const double* statDist,
                            const std::vector<std::uint64_t>* dirty, const LikelihoodCache* before,
                            std::size_t from, bool keepTimes) {
  TESSAL_ASSERT(before != this);
  LikelihoodScratch& s = scratch();
  const int nsites = g.nsites;
  const std::size_t n = static_cast<std::size_t>(nsites);
  const int words = (nsites + 63) / 64;
  s.first.reset(nsites);
  s.second.reset(nsites);
  s.compute.assign(words, 0);
  if (before != nullptr) {
    checkTimes_ = before->checkTimes_;
  } else if (!keepTimes) {
    chooseCheckpointTimes(g);
  }
  const std::size_t checkpoints = checkTimes_.size();
  checkAt_.resize(checkpoints);
  // The checkpoints before the change are those of the cache before, and so are those of the
  // markers not recomputed at the later ones: all are carried over, and the recomputed markers'
  // entries of the later ones are written as the walk passes them.
  if (before != nullptr) {
    takeCheckpointsOf(*before);
  } else {
    checkSums_.resize(checkpoints * n);
    checkLineages_.resize(checkpoints * n);
  }
  // The last checkpoint taken before `from`: the events before it are those of the graph before.
  std::size_t resumed = 0;  // how many checkpoints are taken before the walk starts
  std::size_t start = g.numTips;
  if (before != nullptr && from > start) {
    while (resumed < checkpoints && before->checkAt_[resumed] < from) ++resumed;
    if (resumed > 0) {
      start = before->checkAt_[resumed - 1];
      std::copy(before->checkAt_.begin(), before->checkAt_.begin() + resumed, checkAt_.begin());
    }
  }
  // Markers not to compute keep the sums of the cache before; the others start from the last
  // checkpoint before the walk, or from nothing.
  sums_.assign(n, Sums{0, 0});
  s.lineages.assign(n, g.numTips);
  marker_.assign(n, 0.0);
  computed_ = 0;
  startedAt_ = start;
  for (int i = 0; i < nsites; ++i) {
    if (dirty == nullptr || bitSet(*dirty, i)) {
      ++computed_;
      if (resumed > 0) {
        const std::size_t at = (resumed - 1) * n + i;
        sums_[i] = before->checkSums_[at];
        s.lineages[i] = before->checkLineages_[at];
      }
    } else {
      sums_[i] = before->sums_[i];
    }
  }
  // Takes checkpoint c at position k: the running sums of the markers computed.
  auto take = [&](std::size_t c, std::size_t k) {
    checkAt_[c] = k;
    const std::size_t base = c * n;
    if (dirty == nullptr) {
      std::copy(sums_.begin(), sums_.end(), checkSums_.begin() + base);
      std::copy(s.lineages.begin(), s.lineages.end(), checkLineages_.begin() + base);
      return;
    }
    for (int w = 0; w < words; ++w) {
      for (std::uint64_t bits = (*dirty)[w]; bits != 0; bits &= bits - 1) {
        const int i = 64 * w + __builtin_ctzll(bits);
        checkSums_[base + i] = sums_[i];
        checkLineages_[base + i] = s.lineages[i];
      }
    }
  };
  theta_ = theta;
  s.memo.reset(theta, statDist);
  // The root term of a marker, by the index of its root allele.
  double logStat[4];
  for (int a = 0; a < 4; ++a) logStat[a] = std::log(statDist[a]);

  std::size_t next = resumed;
  for (std::size_t k = start; k < g.nodes.size(); ++k) {
    const Node* d = g.nodes[k];
    while (next < checkpoints && checkTimes_[next] <= d->getTime()) take(next++, k);
    if (!d->isCoal() || d->dec1 == d->dec2) continue;
    // The markers at which d is a marginal coalescence (meetsWord, word by word).
    const std::uint64_t* in1;
    const std::uint64_t* in2;
    d->coalescenceInputMasks(in1, in2);
    bool any = false;
    for (int w = 0; w < words; ++w) {
      s.compute[w] = in1[w] & in2[w] & (dirty != nullptr ? (*dirty)[w] : ~std::uint64_t{0});
      any |= s.compute[w] != 0;
    }
    if (!any) continue;
    s.first.find(d->dec1, s.compute.data());
    s.second.find(d->dec2, s.compute.data());
    // Every marker adds its first branch's term, then its root term if d is its marginal root, then
    // its second branch's term: taken branch by branch, each marker's own sum keeps that order.
    const MarkerSums to{sums_.data(), s.lineages.data()};
    addBranchTerms<true>(s.first, d, words, s.memo, statDist, logStat, to);
    addBranchTerms<false>(s.second, d, words, s.memo, statDist, logStat, to);
  }
  while (next < checkpoints) take(next++, g.nodes.size());
  version_ = ++versions;
  if (dirty != nullptr) {
    derivedFrom_ = before->version_;
    written_ = *dirty;
    writtenFrom_ = resumed;
  } else {
    derivedFrom_ = 0;
  }
  double result = 0;
  for (int i = 0; i < nsites; ++i) {
    const bool computed = dirty == nullptr || bitSet(*dirty, i);
    marker_[i] = computed ? sums_[i][0] - s.memo.conditioning(sums_[i][1]) : before->marker_[i];
    result += marker_[i];
  }
  total_ = result;
  valid_ = true;
  return result;
}

std::string LikelihoodCache::differencesFromScratch(const Graph& g, const double* statDist) const {
  if (!valid_) return "the likelihood cache holds no computation\n";
  LikelihoodCache fresh;
  fresh.checkTimes_ = checkTimes_;
  fresh.run(g, theta_, statDist, nullptr, nullptr, 0, true);
  std::ostringstream out;
  out.precision(17);
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  auto sameSums = [&](const Sums& a, const Sums& b) { return same(a[0], b[0]) && same(a[1], b[1]); };
  if (!same(total_, fresh.total_)) out << "total " << total_ << " should be " << fresh.total_ << "\n";
  for (int i = 0; i < g.nsites; ++i) {
    if (!sameSums(sums_[i], fresh.sums_[i]) || !same(marker_[i], fresh.marker_[i])) {
      out << "marker " << i << ": sums " << sums_[i][0] << ", " << sums_[i][1] << " should be " << fresh.sums_[i][0]
          << ", " << fresh.sums_[i][1] << "\n";
    }
  }
  if (checkAt_ != fresh.checkAt_) out << "the checkpoints are taken at other events than from scratch\n";
  for (std::size_t k = 0; k < checkSums_.size(); ++k) {
    if (!sameSums(checkSums_[k], fresh.checkSums_[k]) || checkLineages_[k] != fresh.checkLineages_[k]) {
      out << "checkpoint " << k / g.nsites << " marker " << k % g.nsites << ": sums " << checkSums_[k][0] << ", "
          << checkSums_[k][1] << ", " << checkLineages_[k] << " lineages should be " << fresh.checkSums_[k][0]
          << ", " << fresh.checkSums_[k][1] << ", " << fresh.checkLineages_[k] << "\n";
    }
  }
  return out.str();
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
      TESSAL_ASSERT(alle[i] != kNotAncestral);
      TESSAL_ASSERT_TEXT(isNucleotide(alle[i]), "the allele of a marginal child is a nucleotide");
      const double t = d->coaltime - children[c]->getTime();
      result += branchTerm(allele, alle[i], t, theta, statDist);
      treeLength += t;
      if (c == 0 && --nlineages == 1) result += std::log(statDist[nucleotideIndex(allele)]);
    }
  }
  TESSAL_ASSERT(nlineages == 1);
  return result - std::log(1 - unchanged(treeLength, theta));
}
