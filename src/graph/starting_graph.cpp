// A starting genealogy that already explains the data, in place of a tree without recombination.
//
// A chain started from a coalescent tree spends most of its burn-in adding, one accepted proposal
// at a time, the crossing-overs that the data's incompatible markers need, and its log-likelihood
// and recombination count climb for thousands of sweeps. This builds a graph that has them from
// the start, by the greedy construction of parsimonious ancestral recombination graphs. Going back
// in time from the tips, it
//   - lets a lineage that alone carries an allele at a marker take the allele the other lineages
//     carry there (a mutation on its branch), for the comparisons below;
//   - merges the two lineages that carry the same alleles wherever both are ancestral, sharing as
//     many markers as any such pair;
//   - and when no two lineages agree, splits one at a crossing-over between two of its markers, so
//     that the longest run of its markers that agrees with another lineage can merge with it.
// Every step lowers the number of lineages or the number of (lineage, ancestral marker) pairs, so
// the construction ends, with one lineage that carries every marker. Events get the expected
// waiting time of the coalescent with crossing-over under the chain's starting rates; the chain's
// waiting-time move redraws them from the prior. Ties are broken with the chain's generator, so
// chains start in different graphs. Any starting graph leaves the chain's stationary distribution
// as it is: this only shortens the burn-in.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/check.h"
#include "graph/graph.h"

namespace {

// The alleles a lineage is compared by: one bit per marker for ancestry, two for the allele.
struct Lineage {
  Node* node;  // the lower end of the lineage's branch
  int slot;    // 1: the branch up node->anc1; 2: up node->anc2 (a recombination node's second part)
  std::vector<std::uint64_t> mask, bit0, bit1;

  const std::vector<int>& material() const { return slot == 1 ? node->leftAncLocs : node->rightAncLocs; }
  Node*& up() const { return slot == 1 ? node->anc1 : node->anc2; }
  int code(int m) const {
    return static_cast<int>((bit0[m / 64] >> (m % 64)) & 1) | static_cast<int>(((bit1[m / 64] >> (m % 64)) & 1) << 1);
  }
  void setCode(int m, int c) {
    const std::uint64_t bit = std::uint64_t{1} << (m % 64);
    bit0[m / 64] = (c & 1) ? bit0[m / 64] | bit : bit0[m / 64] & ~bit;
    bit1[m / 64] = (c & 2) ? bit1[m / 64] | bit : bit1[m / 64] & ~bit;
  }
  bool carries(int m) const { return (mask[m / 64] >> (m % 64)) & 1; }
};

int alleleCode(int allele) {
  switch (allele) {
    case 'C':
      return 1;
    case 'G':
      return 2;
    case 'T':
      return 3;
    default:
      return 0;
  }
}

// The markers where both lineages are ancestral but compare different.
std::uint64_t conflictWord(const Lineage& a, const Lineage& b, std::size_t w) {
  return (a.mask[w] & b.mask[w]) & ((a.bit0[w] ^ b.bit0[w]) | (a.bit1[w] ^ b.bit1[w]));
}

int popcount(std::uint64_t x) { return __builtin_popcountll(x); }

// The bits of word w for markers [lo, hi).
std::uint64_t rangeWord(std::size_t w, int lo, int hi) {
  const int a = std::max(lo - 64 * static_cast<int>(w), 0);
  const int b = std::min(hi - 64 * static_cast<int>(w), 64);
  if (a >= b) return 0;
  const std::uint64_t below = b == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b) - 1;
  return below & ~((std::uint64_t{1} << a) - 1);
}

// Keeps the best candidate seen so far, a tie replacing it with the chance that makes every tied
// candidate equally likely.
template <class T>
struct BestPick {
  bool any = false;
  int score = 0;
  int ties = 0;
  T value{};
  void offer(int s, const T& v, gsl_rng* rng) {
    if (any && s < score) return;
    if (!any || s > score) {
      any = true;
      score = s;
      ties = 0;
    }
    ++ties;
    if (ties == 1 || gsl_rng_uniform_int(rng, static_cast<unsigned long>(ties)) == 0) value = v;
  }
};

class Builder {
 public:
  Builder(Graph& g, const LocusRates& rates) : g_(g), rates_(rates), n_(g.nsites), words_((g.nsites + 63) / 64) {}

  void run() {
    for (int i = 0; i < g_.numTips; ++i) lineages_.push_back(fromNode(g_.nodes[i], 1));
    while (lineages_.size() > 1) {
      resolveSingletons();
      if (mergeAgreeingPair()) continue;
      if (recombineAndMerge()) continue;
      mergeClosestPair();
    }
    g_.Root = g_.nodes.back();
    g_.ninternal = nextId_ - g_.numTips;
  }

 private:
  Lineage fromNode(Node* node, int slot) const {
    Lineage l{node, slot, {}, {}, {}};
    l.mask = slot == 1 ? node->leftMask : node->rightMask;
    l.bit0.assign(words_, 0);
    l.bit1.assign(words_, 0);
    const std::vector<int>& material = l.material();
    for (int m = 0; m < n_; ++m) {
      if (material[m] != kNotAncestral) l.setCode(m, alleleCode(material[m]));
    }
    return l;
  }

  // The expected waiting time to the next event of the current lineages, added to the clock.
  double nextTime() {
    double totals = 0;
    for (const Lineage& l : lineages_) {
      const Node* x = l.node;
      if (!x->isRec()) {
        totals += x->rhoLeft + rates_.f1 * x->totancs;
      } else if (l.slot == 1) {
        totals += x->rhoLeft + rates_.f1 * x->totancsLeft;
      } else {
        totals += x->rhoRight + rates_.f1 * x->totancsRight;
      }
    }
    const double count = static_cast<double>(lineages_.size());
    now_ += 1 / (count * (count - 1) / 2 + totals / 2);
    return now_;
  }

  // A marker at which one lineage alone carries some allele, while others carry it too: that
  // lineage is compared by the most common other allele there.
  void resolveSingletons() {
    for (int m = 0; m < n_; ++m) {
      int count[4] = {0, 0, 0, 0};
      int holder[4] = {-1, -1, -1, -1};
      int total = 0;
      for (std::size_t k = 0; k < lineages_.size(); ++k) {
        if (!lineages_[k].carries(m)) continue;
        const int c = lineages_[k].code(m);
        ++count[c];
        holder[c] = static_cast<int>(k);
        ++total;
      }
      if (total < 2) continue;
      for (int c = 0; c < 4; ++c) {
        if (count[c] != 1) continue;
        int major = -1;
        for (int o = 0; o < 4; ++o) {
          if (o != c && count[o] > 0 && (major < 0 || count[o] > count[major])) major = o;
        }
        if (major < 0) continue;
        lineages_[holder[c]].setCode(m, major);
        count[major] += 1;
        count[c] = 0;
      }
    }
  }

  // The two parts of one crossing-over merging again would make a loop that undoes it.
  static bool mayMerge(const Lineage& a, const Lineage& b) { return a.node != b.node; }

  bool mergeAgreeingPair() {
    BestPick<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < lineages_.size(); ++i) {
      for (std::size_t j = i + 1; j < lineages_.size(); ++j) {
        const Lineage& a = lineages_[i];
        const Lineage& b = lineages_[j];
        if (!mayMerge(a, b)) continue;
        int shared = 0;
        bool agree = true;
        for (std::size_t w = 0; w < words_ && agree; ++w) {
          agree = conflictWord(a, b, w) == 0;
          shared += popcount(a.mask[w] & b.mask[w]);
        }
        if (agree) best.offer(shared, {i, j}, g_.rng);
      }
    }
    if (!best.any) return false;
    merge(best.value.first, best.value.second);
    return true;
  }

  // The markers where the lineage's own allele is not the one it is compared by, among `within`.
  int changedAlleles(const Lineage& l, const std::vector<std::uint64_t>& within) const {
    int changed = 0;
    const std::vector<int>& material = l.material();
    for (int m = 0; m < n_; ++m) {
      if ((within[m / 64] >> (m % 64)) & 1) changed += alleleCode(material[m]) != l.code(m);
    }
    return changed;
  }

  // Merges lineages i and j at a new coalescence; where they compare different (only when no two
  // lineages agree), the first descendant's allele is kept.
  void merge(std::size_t i, std::size_t j) {
    const double time = nextTime();
    Lineage a = std::move(lineages_[i]);
    Lineage b = std::move(lineages_[j]);
    lineages_.erase(lineages_.begin() + static_cast<long>(std::max(i, j)));
    lineages_.erase(lineages_.begin() + static_cast<long>(std::min(i, j)));
    // The node takes its first descendant's alleles where both carry a marker: the lineage whose
    // own alleles are those it is compared by keeps the likelihood's mutations where they were
    // counted.
    std::vector<std::uint64_t> shared(words_);
    for (std::size_t w = 0; w < words_; ++w) shared[w] = a.mask[w] & b.mask[w];
    if (changedAlleles(b, shared) < changedAlleles(a, shared)) std::swap(a, b);
    Node* c = g_.createNode(nextId_++, time, 0);
    a.up() = c;
    b.up() = c;
    c->dec1 = a.node;
    c->dec2 = b.node;
    c->updateancs();
    c->setRateTotals(rates_);
    g_.nodes.push_back(c);
    Lineage merged{c, 1, a.mask, a.bit0, a.bit1};
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t onlyB = b.mask[w] & ~a.mask[w];
      merged.mask[w] |= b.mask[w];
      merged.bit0[w] = (a.bit0[w] & a.mask[w]) | (b.bit0[w] & onlyB);
      merged.bit1[w] = (a.bit1[w] & a.mask[w]) | (b.bit1[w] & onlyB);
    }
    lineages_.push_back(std::move(merged));
  }

  // A crossing-over of lineage x between its markers p and q (consecutive among its ancestral
  // ones), then the merge of one part with lineage y: the part before the cut when `front`.
  struct Split {
    std::size_t x, y;
    int p, q;
    bool front;
  };

  bool recombineAndMerge() {
    BestPick<Split> best;
    for (std::size_t x = 0; x < lineages_.size(); ++x) {
      const Lineage& a = lineages_[x];
      for (std::size_t y = 0; y < lineages_.size(); ++y) {
        if (y == x || !mayMerge(a, lineages_[y])) continue;
        const Lineage& b = lineages_[y];
        int firstConflict = -1, lastConflict = -1;
        for (std::size_t w = 0; w < words_; ++w) {
          const std::uint64_t c = conflictWord(a, b, w);
          if (c == 0) continue;
          if (firstConflict < 0) firstConflict = 64 * static_cast<int>(w) + __builtin_ctzll(c);
          lastConflict = 64 * static_cast<int>(w) + 63 - __builtin_clzll(c);
        }
        if (firstConflict < 0) continue;
        // The markers before the first conflict, when x has some: the cut is between the last of
        // them and the conflict.
        const int p = lastCarried(a, firstConflict);
        if (p >= 0) best.offer(sharedIn(a, b, 0, firstConflict), {x, y, p, firstConflict, true}, g_.rng);
        const int q = nextCarried(a, lastConflict);
        if (q >= 0) best.offer(sharedIn(a, b, lastConflict + 1, n_), {x, y, lastConflict, q, false}, g_.rng);
      }
    }
    if (!best.any || best.score < 1) return false;
    const Split s = best.value;
    const std::size_t y = s.y;
    const std::pair<std::size_t, std::size_t> parts = recombine(s.x, s.p, s.q);
    // recombine put the two parts last, in place of x: y moved down by one when it came after x.
    const std::size_t target = y > s.x ? y - 1 : y;
    merge(s.front ? parts.first : parts.second, target);
    return true;
  }

  int lastCarried(const Lineage& l, int before) const {
    for (int m = before - 1; m >= 0; --m) {
      if (l.carries(m)) return m;
    }
    return -1;
  }
  int nextCarried(const Lineage& l, int after) const {
    for (int m = after + 1; m < n_; ++m) {
      if (l.carries(m)) return m;
    }
    return -1;
  }
  int sharedIn(const Lineage& a, const Lineage& b, int lo, int hi) const {
    int shared = 0;
    for (std::size_t w = 0; w < words_; ++w) shared += popcount(a.mask[w] & b.mask[w] & rangeWord(w, lo, hi));
    return shared;
  }

  // Splits lineage x between its markers p < q at a crossing-over in one of the gaps between them,
  // drawn by its crossing-over rate times its length; returns the positions of the parts (left,
  // right), which take x's place at the end of the list.
  std::pair<std::size_t, std::size_t> recombine(std::size_t xi, int p, int q) {
    const double time = nextTime();
    Lineage x = std::move(lineages_[xi]);
    lineages_.erase(lineages_.begin() + static_cast<long>(xi));
    const double* scaled = g_.markers->scaled.data();
    double total = 0;
    for (int gap = p; gap < q; ++gap) total += rates_.rho[gap] * (scaled[gap + 1] - scaled[gap]);
    int gap = p;
    double target = gsl_rng_uniform_pos(g_.rng) * total;
    for (; gap < q - 1; ++gap) {
      const double weight = rates_.rho[gap] * (scaled[gap + 1] - scaled[gap]);
      if (target < weight) break;
      target -= weight;
    }
    Node* r = g_.createNode(nextId_++, 0, time);
    x.up() = r;
    r->dec1 = x.node;
    r->bkpoint = scaled[gap] + gsl_rng_uniform_pos(g_.rng) * (scaled[gap + 1] - scaled[gap]);
    r->splitSide = gsl_rng_uniform_pos(g_.rng) < 0.5 ? SplitSide::kFirstUpAnc1 : SplitSide::kFirstUpAnc2;
    int start, end;
    const std::vector<int>& received = r->receivedMaterial(start, end);
    TESSAL_ASSERT(end - start >= 2 && r->bkpoint > scaled[start] && r->bkpoint < scaled[end - 1]);
    r->chunkAncLocs(received.data(), r->receivedMask());
    r->setRateTotals(rates_);
    g_.nodes.push_back(r);
    g_.nrec += 1;
    g_.ncross += 1;
    // The left part holds markers 0 .. gap, up the branch its split side names.
    const int leftSlot = r->splitSide == SplitSide::kFirstUpAnc1 ? 1 : 2;
    Lineage left = partOf(x, r, leftSlot, 0, gap + 1);
    Lineage right = partOf(x, r, 3 - leftSlot, gap + 1, n_);
    lineages_.push_back(std::move(left));
    lineages_.push_back(std::move(right));
    return {lineages_.size() - 2, lineages_.size() - 1};
  }

  Lineage partOf(const Lineage& x, Node* r, int slot, int lo, int hi) const {
    Lineage part{r, slot, x.mask, x.bit0, x.bit1};
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t keep = rangeWord(w, lo, hi);
      part.mask[w] &= keep;
      part.bit0[w] &= keep;
      part.bit1[w] &= keep;
    }
    TESSAL_ASSERT(part.mask == (slot == 1 ? r->leftMask : r->rightMask));
    return part;
  }

  // No two lineages agree and no crossing-over helps (data the steps above cannot explain, such
  // as a marker typed in fewer lineages than it has alleles): the pair with the fewest conflicts
  // per shared marker merges.
  void mergeClosestPair() {
    BestPick<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < lineages_.size(); ++i) {
      for (std::size_t j = i + 1; j < lineages_.size(); ++j) {
        if (!mayMerge(lineages_[i], lineages_[j])) continue;
        int conflicts = 0, shared = 0;
        for (std::size_t w = 0; w < words_; ++w) {
          conflicts += popcount(conflictWord(lineages_[i], lineages_[j], w));
          shared += popcount(lineages_[i].mask[w] & lineages_[j].mask[w]);
        }
        best.offer(shared - 2 * conflicts, {i, j}, g_.rng);
      }
    }
    TESSAL_ASSERT(best.any);
    merge(best.value.first, best.value.second);
  }

  Graph& g_;
  const LocusRates& rates_;
  const int n_;
  const std::size_t words_;
  std::vector<Lineage> lineages_;
  int nextId_ = 0;
  double now_ = 0;

 public:
  void startIds(int first) { nextId_ = first; }
};

}  // namespace

void Graph::buildFromData(const double* scaledPos, const std::vector<std::vector<int>>& seqs,
                          const LocusRates& rates) {
  createTipNodes(scaledPos, seqs, rates);
  Builder builder(*this, rates);
  builder.startIds(numTips);
  builder.run();
}
