// Node construction, copy, and the bookkeeping of ancestral material: splits at a crossing-over
// or a conversion tract, unions at a coalescence, spans, and the cached rate totals.
#include "graph/node.h"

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

Node& Node::operator=(const Node& o) {
  forEachState(*this, o, [](const char*, auto& mine, const auto& theirs) { mine = theirs; });
  return *this;
}

void Node::reset(int id_, double coaltime_, double rectime_, const MarkerTable* markers_) {
  const Node fresh(id_, coaltime_, rectime_, markers_);
  *this = fresh;
  anc1 = anc2 = dec1 = dec2 = nullptr;
  mark = -1;
  origin = -1;
  oldtime = oldtotancs = oldtotancsLeft = oldtotancsRight = oldrhoLeft = oldrhoRight = 0;
}

const std::vector<int>& Node::receivedMaterial(int& start, int& end) const {
  const Node* d = descendant();
  if (!d->isRec() || d->anc1 == this) {
    start = d->ls;
    end = d->le;
    return d->leftAncLocs;
  }
  start = d->rs;
  end = d->re;
  return d->rightAncLocs;
}

void ancestryMask(const std::vector<int>& material, std::vector<std::uint64_t>& mask) {
  mask.assign((material.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < material.size(); ++i) {
    mask[i / 64] |= static_cast<std::uint64_t>(material[i] != kNotAncestral) << (i % 64);
  }
}

void Node::setLeftAncLocs(std::vector<int> locs) {
  TESSAL_ASSERT_TEXT(!locs.empty(), "leftAncLocs != NULL");
  leftAncLocs = std::move(locs);
  ancestryMask(leftAncLocs, leftMask);
  materialSpan(leftAncLocs, ls, le);
  TESSAL_ASSERT(ls != -1 && le != -1);
}

// The material is written in place, into storage the node already has; the result says whether
// the pattern of ancestral markers changed, which is all the cached rate totals depend on.
bool Node::unionAncLocs(const int* vec1, const int* vec2) {
  TESSAL_ASSERT_TEXT(rightAncLocs.empty(), "rightAncLocs == NULL");
  const int n = snpcount();
  bool samePattern = static_cast<int>(leftAncLocs.size()) == n;
  leftAncLocs.resize(n);
  leftMask.assign((n + 63) / 64, 0);
  int* out = leftAncLocs.data();
  for (int i = 0; i < n; ++i) {
    const int u = vec1[i] != kNotAncestral ? vec1[i] : vec2[i];
    samePattern = samePattern && (u != kNotAncestral) == (out[i] != kNotAncestral);
    out[i] = u;
    leftMask[i / 64] |= static_cast<std::uint64_t>(u != kNotAncestral) << (i % 64);
  }
  materialSpan(leftAncLocs, ls, le);
  TESSAL_ASSERT(ls != -1 && le != -1);
  return !samePattern;
}

bool Node::splitReceived(const int* src, bool conversion) {
  const int n = snpcount();
  const double* scaled = markers->scaled.data();
  const double eps = markers->tolerance;
  bool samePattern = static_cast<int>(leftAncLocs.size()) == n && static_cast<int>(rightAncLocs.size()) == n;
  leftAncLocs.resize(n);
  rightAncLocs.resize(n);
  leftMask.assign((n + 63) / 64, 0);
  rightMask.assign((n + 63) / 64, 0);
  // "first" takes the markers left of the breakpoint, or those outside the tract.
  int* first = splitSide == 3 ? leftAncLocs.data() : rightAncLocs.data();
  int* second = splitSide == 3 ? rightAncLocs.data() : leftAncLocs.data();
  std::uint64_t* firstMask = splitSide == 3 ? leftMask.data() : rightMask.data();
  std::uint64_t* secondMask = splitSide == 3 ? rightMask.data() : leftMask.data();
  for (int i = 0; i < n; ++i) {
    bool toSecond;
    if (conversion) {
      const double x = scaled[i] - bkpoint;
      toSecond = x > eps && x - tractlength < eps;
    } else {
      toSecond = scaled[i] > bkpoint;
    }
    const int a = toSecond ? kNotAncestral : src[i];
    const int b = toSecond ? src[i] : kNotAncestral;
    samePattern = samePattern && (a != kNotAncestral) == (first[i] != kNotAncestral) &&
                  (b != kNotAncestral) == (second[i] != kNotAncestral);
    first[i] = a;
    second[i] = b;
    firstMask[i / 64] |= static_cast<std::uint64_t>(a != kNotAncestral) << (i % 64);
    secondMask[i / 64] |= static_cast<std::uint64_t>(b != kNotAncestral) << (i % 64);
  }
  materialSpan(leftAncLocs, ls, le);
  materialSpan(rightAncLocs, rs, re);
  TESSAL_ASSERT(ls != -1 && le != -1 && rs != -1 && re != -1);
  return !samePattern;
}

bool Node::chunkAncLocs(const int* src) { return splitReceived(src, false); }

bool Node::convAncLocs(const int* src) { return splitReceived(src, true); }

void Node::updateancs() {
  if (rectime != 0) {
    int start, end;
    const std::vector<int>& src = receivedMaterial(start, end);
    TESSAL_ASSERT(end - start >= 2);
    splitReceived(src.data(), tractlength > 0);
    return;
  }
  const std::vector<int>* vec1;
  const std::vector<int>* vec2;
  coalescenceInputs(vec1, vec2);
  TESSAL_ASSERT_TEXT(!vec1->empty() && !vec2->empty(), "vec1 != NULL && vec2 != NULL");
  unionAncLocs(vec1->data(), vec2->data());
}

double Node::conversionTotal(const LocusRates& r, const std::vector<int>& material,
                             const std::vector<std::uint64_t>& mask, int start, int end) const {
  return r.totals != nullptr ? r.totals->ancsTot(r.gamma, material.data(), mask.data(), start, end)
                             : ancs_tot(*markers, r.gamma, material.data(), r.meanTract, start, end);
}

double Node::crossingTotal(const LocusRates& r, int start, int end) const {
  return r.totals != nullptr ? r.totals->rhoTot(r.rho, start, end) : rho_tot(*markers, r.rho, start, end);
}

void Node::setRateTotals(const LocusRates& r) {
  if (rectime != 0) {
    totancsLeft = conversionTotal(r, leftAncLocs, leftMask, ls, le);
    rhoLeft = crossingTotal(r, ls, le);
    totancsRight = conversionTotal(r, rightAncLocs, rightMask, rs, re);
    rhoRight = crossingTotal(r, rs, re);
  } else {
    totancs = conversionTotal(r, leftAncLocs, leftMask, ls, le);
    rhoLeft = crossingTotal(r, ls, le);
  }
}
