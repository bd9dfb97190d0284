// Node construction, copy, and the bookkeeping of ancestral material: splits at a crossing-over
// or a conversion tract, unions at a coalescence, spans, and the cached rate totals.
#include "graph/node.h"

#include <algorithm>
#include <cstring>

#include "graph/check.h"
#include "graph/rate_totals.h"

void materialSpan(const std::vector<int>& locs, int& start, int& end) {
  start = -1;
  end = -1;
  const int n = static_cast<int>(locs.size());
  for (int i = 0; i < n; ++i) {
    if (locs[i] != kNotAncestral) {
      start = i;
      break;
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    if (locs[i] != kNotAncestral) {
      end = i + 1;
      break;
    }
  }
}

Node::Node(int id_, double coaltime_, double rectime_, const MarkerTable* markers_)
    : id(id_), coaltime(coaltime_), rectime(rectime_), markers(markers_) {}

Node::Node(const Node& o) : id(o.id), coaltime(o.coaltime), rectime(o.rectime), markers(o.markers) { *this = o; }

namespace {

template <class T>
void copyField(T& mine, const T& theirs, bool) {
  mine = theirs;
}

// Every array of a locus has one entry per marker (or per mask word), so a copy nearly always
// finds storage of the right size: it then skips the vector's own checks.
template <class T>
void copyField(std::vector<T>& mine, const std::vector<T>& theirs, bool material) {
  if (!material) return;
  if (mine.size() == theirs.size()) {
    if (!theirs.empty()) std::memcpy(mine.data(), theirs.data(), theirs.size() * sizeof(T));
  } else {
    mine = theirs;
  }
}

}  // namespace

Node& Node::operator=(const Node& o) {
  copyState(o, true);
  return *this;
}

void Node::copyState(const Node& o, bool material) {
  forEachState(*this, o, [material](const char*, auto& mine, const auto& theirs) { copyField(mine, theirs, material); });
}

void Node::reset(int id_, double coaltime_, double rectime_, const MarkerTable* markers_) {
  const Node fresh(id_, coaltime_, rectime_, markers_);
  *this = fresh;
  anc1 = anc2 = dec1 = dec2 = nullptr;
  mark = -1;
  origin = -1;
  materialWritten = true;
  oldtime = oldtotancs = oldtotancsLeft = oldtotancsRight = oldrhoLeft = oldrhoRight = 0;
}

const std::vector<int>& Node::receivedMaterial(int& start, int& end) const {
  const Node* d = descendant();
  if (!d->isRec() || d->anc1 == this) {
    start = d->leftStart;
    end = d->leftEnd;
    return d->leftAncLocs;
  }
  start = d->rightStart;
  end = d->rightEnd;
  return d->rightAncLocs;
}

const std::uint64_t* Node::receivedMask() const {
  const Node* d = descendant();
  return !d->isRec() || d->anc1 == this ? d->leftMask.data() : d->rightMask.data();
}

void ancestryMask(const int* material, std::size_t n, std::vector<std::uint64_t>& mask) {
  mask.assign((n + 63) / 64, 0);
  for (std::size_t i = 0; i < n; ++i) mask[i / 64] |= static_cast<std::uint64_t>(material[i] != kNotAncestral) << (i % 64);
}

void ancestryMask(const std::vector<int>& material, std::vector<std::uint64_t>& mask) {
  ancestryMask(material.data(), material.size(), mask);
}

namespace {

// The span [start, end) of the set bits of a mask: that of its material array (materialSpan).
void maskSpan(const std::vector<std::uint64_t>& mask, int& start, int& end) {
  start = -1;
  end = -1;
  const int words = static_cast<int>(mask.size());
  for (int w = 0; w < words; ++w) {
    if (mask[w] != 0) {
      start = 64 * w + __builtin_ctzll(mask[w]);
      break;
    }
  }
  for (int w = words - 1; w >= 0; --w) {
    if (mask[w] != 0) {
      end = 64 * w + 64 - __builtin_clzll(mask[w]);
      break;
    }
  }
}

// The bits of word w that stand for markers in [lo, hi).
std::uint64_t rangeBits(int w, int lo, int hi) {
  const int a = std::max(lo - 64 * w, 0);
  const int b = std::min(hi - 64 * w, 64);
  if (a >= b) return 0;
  const std::uint64_t below = b == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b) - 1;
  return below & ~((std::uint64_t{1} << a) - 1);
}

}  // namespace

void Node::setLeftAncLocs(std::vector<int> locs) {
  TESSAL_ASSERT_TEXT(!locs.empty(), "leftAncLocs != NULL");
  leftAncLocs = std::move(locs);
  materialWritten = true;
  ancestryMask(leftAncLocs, leftMask);
  materialSpan(leftAncLocs, leftStart, leftEnd);
  TESSAL_ASSERT(leftStart != -1 && leftEnd != -1);
}

// The material is written in place, into storage the node already has; the result says whether
// the pattern of ancestral markers changed, which is all the cached rate totals depend on. The
// pattern is that of the masks: the union's is the union of the inputs', and a split's parts are
// the received mask inside and outside a run of markers.
bool Node::unionAncLocs(const int* vec1, const int* vec2, const std::uint64_t* mask1, const std::uint64_t* mask2) {
  TESSAL_ASSERT_TEXT(rightAncLocs.empty(), "rightAncLocs == NULL");
  const int n = snpcount();
  const std::size_t words = (n + 63) / 64;
  if (mask1 == nullptr || mask2 == nullptr) {
    thread_local std::vector<std::uint64_t> derived1, derived2;
    ancestryMask(vec1, n, derived1);
    ancestryMask(vec2, n, derived2);
    mask1 = derived1.data();
    mask2 = derived2.data();
  }
  bool samePattern = static_cast<int>(leftAncLocs.size()) == n && leftMask.size() == words;
  const bool sameSize = samePattern;
  leftAncLocs.resize(n);
  leftMask.resize(words);
  // The inputs are other nodes' arrays, and both are read at every marker: telling the compiler
  // so lets it vectorise the loop.
  int* __restrict out = leftAncLocs.data();
  const int* __restrict in1 = vec1;
  const int* __restrict in2 = vec2;
  int differs = 0;
  for (int i = 0; i < n; ++i) {
    const int a = in1[i], b = in2[i];
    const int v = a != kNotAncestral ? a : b;
    differs |= out[i] ^ v;
    out[i] = v;
  }
  materialChanged = sameSize && differs == 0 ? 0 : kLeftChanged;
  // The masks follow the entries: a node whose entries all stayed holds the arrays it held.
  if (materialChanged != 0) materialWritten = true;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t m = mask1[w] | mask2[w];
    samePattern = samePattern && leftMask[w] == m;
    leftMask[w] = m;
  }
  maskSpan(leftMask, leftStart, leftEnd);
  TESSAL_ASSERT(leftStart != -1 && leftEnd != -1);
  return !samePattern;
}

bool Node::splitReceived(const int* src, const std::uint64_t* srcMask, bool conversion) {
  const int n = snpcount();
  const std::size_t words = (n + 63) / 64;
  if (srcMask == nullptr) {
    thread_local std::vector<std::uint64_t> derived;
    ancestryMask(src, n, derived);
    srcMask = derived.data();
  }
  const double* scaled = markers->scaled.data();
  const double eps = markers->tolerance;
  bool samePattern = static_cast<int>(leftAncLocs.size()) == n && static_cast<int>(rightAncLocs.size()) == n &&
                     leftMask.size() == words && rightMask.size() == words;
  const bool sameSize = samePattern;
  leftAncLocs.resize(n);
  rightAncLocs.resize(n);
  leftMask.resize(words);
  rightMask.resize(words);
  // The second part takes the markers of a run [lo, hi): those right of the breakpoint, or those
  // inside the tract. The tests below are monotone in the (sorted) positions, so the run is found
  // by bisection with the very comparisons a marker-by-marker pass would make.
  int lo, hi;
  if (conversion) {
    lo = static_cast<int>(std::partition_point(scaled, scaled + n, [&](double x) { return !(x - bkpoint > eps); }) -
                          scaled);
    hi = static_cast<int>(std::partition_point(scaled, scaled + n, [&](double x) {
                            const double d = x - bkpoint;
                            return d - tractlength < eps;
                          }) -
                          scaled);
    if (hi < lo) hi = lo;
  } else {
    lo = static_cast<int>(std::upper_bound(scaled, scaled + n, bkpoint) - scaled);
    hi = n;
  }
  // "first" takes the markers left of the breakpoint, or those outside the tract.
  int* __restrict first = splitSide == SplitSide::kFirstUpAnc1 ? leftAncLocs.data() : rightAncLocs.data();
  int* __restrict second = splitSide == SplitSide::kFirstUpAnc1 ? rightAncLocs.data() : leftAncLocs.data();
  std::uint64_t* firstMask = splitSide == SplitSide::kFirstUpAnc1 ? leftMask.data() : rightMask.data();
  std::uint64_t* secondMask = splitSide == SplitSide::kFirstUpAnc1 ? rightMask.data() : leftMask.data();
  // Written in place, noting whether any entry of either part changed (the received material is
  // another node's: no part aliases it).
  const int* __restrict in = src;
  int firstDiffers = 0, secondDiffers = 0;
  for (int i = 0; i < lo; ++i) {
    firstDiffers |= first[i] ^ in[i];
    secondDiffers |= second[i] ^ kNotAncestral;
    first[i] = in[i];
    second[i] = kNotAncestral;
  }
  for (int i = lo; i < hi; ++i) {
    firstDiffers |= first[i] ^ kNotAncestral;
    secondDiffers |= second[i] ^ in[i];
    first[i] = kNotAncestral;
    second[i] = in[i];
  }
  for (int i = hi; i < n; ++i) {
    firstDiffers |= first[i] ^ in[i];
    secondDiffers |= second[i] ^ kNotAncestral;
    first[i] = in[i];
    second[i] = kNotAncestral;
  }
  const int firstBit = splitSide == SplitSide::kFirstUpAnc1 ? kLeftChanged : kRightChanged;
  const int secondBit = splitSide == SplitSide::kFirstUpAnc1 ? kRightChanged : kLeftChanged;
  materialChanged = sameSize ? (firstDiffers != 0 ? firstBit : 0) | (secondDiffers != 0 ? secondBit : 0)
                             : kLeftChanged | kRightChanged;
  if (materialChanged != 0) materialWritten = true;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t run = rangeBits(static_cast<int>(w), lo, hi);
    const std::uint64_t a = srcMask[w] & ~run;
    const std::uint64_t b = srcMask[w] & run;
    samePattern = samePattern && firstMask[w] == a && secondMask[w] == b;
    firstMask[w] = a;
    secondMask[w] = b;
  }
  maskSpan(leftMask, leftStart, leftEnd);
  maskSpan(rightMask, rightStart, rightEnd);
  TESSAL_ASSERT(leftStart != -1 && leftEnd != -1 && rightStart != -1 && rightEnd != -1);
  return !samePattern;
}

bool Node::chunkAncLocs(const int* src, const std::uint64_t* srcMask) { return splitReceived(src, srcMask, false); }

bool Node::convAncLocs(const int* src, const std::uint64_t* srcMask) { return splitReceived(src, srcMask, true); }

void Node::updateancs() {
  if (rectime != 0) {
    int start, end;
    const std::vector<int>& src = receivedMaterial(start, end);
    TESSAL_ASSERT(end - start >= 2);
    splitReceived(src.data(), receivedMask(), tractlength > 0);
    return;
  }
  const std::vector<int>* vec1;
  const std::vector<int>* vec2;
  coalescenceInputs(vec1, vec2);
  TESSAL_ASSERT_TEXT(!vec1->empty() && !vec2->empty(), "vec1 != NULL && vec2 != NULL");
  const std::uint64_t* mask1;
  const std::uint64_t* mask2;
  coalescenceInputMasks(mask1, mask2);
  unionAncLocs(vec1->data(), vec2->data(), mask1, mask2);
}

double Node::conversionTotal(const LocusRates& r, const std::vector<int>& material,
                             const std::vector<std::uint64_t>& mask, int start, int end) const {
  if (!r.conversion) return 0;
  return r.totals != nullptr ? r.totals->ancsTot(r.gamma, mask.data(), start, end)
                             : ancs_tot(*markers, r.gamma, material.data(), r.meanTract, start, end);
}

double Node::crossingTotal(const LocusRates& r, int start, int end) const {
  return r.totals != nullptr ? r.totals->rhoTot(r.rho, start, end) : rho_tot(*markers, r.rho, start, end);
}

void Node::setRateTotals(const LocusRates& r) {
  if (rectime != 0) {
    totancsLeft = conversionTotal(r, leftAncLocs, leftMask, leftStart, leftEnd);
    rhoLeft = crossingTotal(r, leftStart, leftEnd);
    totancsRight = conversionTotal(r, rightAncLocs, rightMask, rightStart, rightEnd);
    rhoRight = crossingTotal(r, rightStart, rightEnd);
  } else {
    totancs = conversionTotal(r, leftAncLocs, leftMask, leftStart, leftEnd);
    rhoLeft = crossingTotal(r, leftStart, leftEnd);
  }
}
