// The graph consistency checker: every structural invariant of a graph, recomputed from scratch.
// Tests call it after every proposal; the chain's debug build calls it around every move.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "graph/graph.h"

namespace {

// Keeps the text of the first 25 problems but counts them all, so a badly broken graph still gives
// a short report: 27 problems give 25 lines and "... and 2 more". An empty str() means that
// nothing was found, which checkGraph tests before it follows links.
class Problems {
 public:
  template <typename... Parts>
  void add(const Parts&... parts) {
    if (count_++ < 25) {
      (out_ << ... << parts);
      out_ << "\n";
    }
  }
  std::string str() const {
    if (count_ > 25) return out_.str() + "... and " + std::to_string(count_ - 25) + " more\n";
    return out_.str();
  }

 private:
  std::ostringstream out_;
  int count_ = 0;
};

// Gives 0, 1 or 2. A recombination whose two ancestors are the same coalescence counts 2 from both
// ends, so comparing counts catches a loop that is linked twice on one side and once on the other.
int slotsNaming(const Node* a, const Node* b, bool ancestors) {
  if (ancestors) return (a->anc1 == b) + (a->anc2 == b);
  return (a->dec1 == b) + (a->dec2 == b);
}

// The tolerance scales with b, the recomputed value, so b = 0 demands an exact 0. A NaN on either
// side is never close.
bool relativelyClose(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); }

bool validAllele(int x) { return x == 'A' || x == 'C' || x == 'G' || x == 'T' || x == kNotAncestral; }

// Recomputes the mask and the half-open span from the array itself and compares them with the
// stored ones. A wrong length returns early because the loop indexes up to snpcount. An empty
// recomputed span is a problem in its own right.
void checkArray(Problems& p, const Node* n, const char* name, const std::vector<int>& a,
                const std::vector<std::uint64_t>& mask, int s, int e, int snpcount) {
  std::vector<std::uint64_t> fresh;
  ancestryMask(a, fresh);
  if (fresh != mask) p.add("node ", n->id, ": the mask of ", name, " is not its pattern");
  if (static_cast<int>(a.size()) != snpcount) {
    p.add("node ", n->id, ": ", name, " has ", a.size(), " entries, not ", snpcount);
    return;
  }
  for (int i = 0; i < snpcount; ++i) {
    if (!validAllele(a[i])) p.add("node ", n->id, ": ", name, "[", i, "] = ", a[i]);
  }
  int s2, e2;
  materialSpan(a, s2, e2);
  if (s2 != s || e2 != e) p.add("node ", n->id, ": ", name, " span [", s, ",", e, ") should be [", s2, ",", e2, ")");
  if (!(s2 < e2)) p.add("node ", n->id, ": ", name, " carries no ancestral marker");
}

}  // namespace

// Runs in stages, each leaning on those before: node table and ids, counters, links, material,
// then rate totals. Returns an empty string for a consistent graph. With `given` null, the
// conversions' draw caches and the rate totals are not checked.
std::string Graph::checkGraph(const LocusRates* given) const {
  // Every cached value is checked against a computation from scratch, never against a cache.
  LocusRates uncached = given != nullptr ? *given : LocusRates{nullptr, nullptr, 0, 0};
  // Cleared on a copy, so the caller's rates stay as they are while the recomputations below get
  // no cached totals to read.
  uncached.totals = nullptr;
  const LocusRates* rates = given != nullptr ? &uncached : nullptr;
  Problems p;
  if (markers == nullptr) {
    p.add("the graph has no marker table");
    return p.str();
  }
  const int snpcount = markers->snpcount;
  if (nsites != snpcount) p.add("nsites ", nsites, " differs from the marker table's ", snpcount);

  const std::size_t total = nodes.size();
  if (static_cast<int>(total) != numTips + ninternal) {
    p.add("nodes holds ", total, " nodes, not numTips + ninternal = ", numTips + ninternal);
  }
  std::unordered_set<const Node*> members(nodes.begin(), nodes.end());
  if (members.size() != total) p.add("a node appears twice in nodes");

  std::vector<int> seen(total, 0);
  for (std::size_t i = 0; i < total; ++i) {
    const Node* n = nodes[i];
    // The id indexes `seen` below, so a node with an id out of range skips its other checks here.
    // Once all ids are in range and distinct, they are exactly 0 to total - 1.
    if (n->id < 0 || static_cast<std::size_t>(n->id) >= total) {
      p.add("node at position ", i, " has id ", n->id, " outside [0, ", total, ")");
      continue;
    }
    if (seen[n->id]++) p.add("id ", n->id, " is used twice");
    if (n->isTip() != (n->id < numTips)) p.add("node ", n->id, ": tips must have ids below ", numTips);
    if (n->isTip() != (static_cast<int>(i) < numTips)) p.add("node ", n->id, " at position ", i, ": tips must come first");
    if (n->isRec() && n->isCoal()) p.add("node ", n->id, " has both a coalescence and a recombination time");
    // Equal times pass here; only a link demands a strictly later ancestor.
    if (i > 0 && n->getTime() < nodes[i - 1]->getTime()) p.add("nodes are not sorted by time at position ", i);
    if (n->markers != markers) p.add("node ", n->id, " uses another marker table");
  }

  // nodes.back() below needs at least one node.
  if (total == 0) return p.str();
  if (Root != nodes.back()) p.add("Root is not the last node");
  if (Root != nullptr && (Root->anc1 != nullptr || Root->anc2 != nullptr)) p.add("Root has an ancestor");

  int nrecCount = 0, ncrossCount = 0, nconvCount = 0;
  for (const Node* n : nodes) {
    if (!n->isRec()) continue;
    ++nrecCount;
    (n->isConversion() ? nconvCount : ncrossCount)++;
  }
  if (nrecCount != nrec || ncrossCount != ncross || nconvCount != nconv) {
    p.add("counters nrec/ncross/nconv = ", nrec, "/", ncross, "/", nconv, " but the graph holds ", nrecCount, "/",
          ncrossCount, "/", nconvCount);
  }
  if (nrec != ncross + nconv) p.add("nrec != ncross + nconv");
  // Joining numTips lineages takes numTips - 1 coalescences, and each recombination adds itself
  // and one more coalescence: 4 tips and 1 recombination give 3 + 2 = 5 internal nodes.
  if (ninternal != numTips - 1 + 2 * nrec) p.add("ninternal ", ninternal, " != numTips - 1 + 2 nrec");

  // Links: kinds, reciprocity (with multiplicity, for loops) and strictly upward time.
  for (const Node* n : nodes) {
    const int id = n->id;
    if (n->isTip()) {
      if (n->dec1 || n->dec2) p.add("tip ", id, " has a descendant");
      if (n->anc2) p.add("tip ", id, " has a second ancestor");
      if (!n->anc1 && n != Root) p.add("tip ", id, " has no ancestor");
    } else if (n->isCoal()) {
      if (!n->dec1 || !n->dec2) p.add("coalescence ", id, " lacks a descendant");
      if (n->anc2) p.add("coalescence ", id, " has a second ancestor");
      if (!n->anc1 && n != Root) p.add("coalescence ", id, " has no ancestor");
      if (!n->rightAncLocs.empty()) p.add("coalescence ", id, " has rightAncLocs");
    } else {
      if ((n->dec1 == nullptr) == (n->dec2 == nullptr)) p.add("recombination ", id, " must have exactly one descendant");
      if (!n->anc1 || !n->anc2) p.add("recombination ", id, " lacks an ancestor");
      if (n->splitSide != SplitSide::kFirstUpAnc1 && n->splitSide != SplitSide::kFirstUpAnc2) {
        p.add("recombination ", id, " has splitSide ", static_cast<int>(n->splitSide));
      }
      if (!n->isConversion() && n->tractlength != -1) p.add("crossing-over ", id, " has tractlength ", n->tractlength);
    }
    for (const Node* a : {n->anc1, n->anc2}) {
      if (!a) continue;
      // Membership is tested on the pointer alone, before anything is read through it, so the
      // message can name only this node's id.
      if (!members.count(a)) { p.add("node ", id, " links to an ancestor outside the graph"); continue; }
      if (slotsNaming(n, a, true) != slotsNaming(a, n, false)) p.add("links between ", id, " and ancestor ", a->id, " disagree");
      // Written as a negation so that a NaN time is reported as well.
      if (!(a->getTime() > n->getTime())) p.add("ancestor ", a->id, " of ", id, " is not later than it");
    }
    for (const Node* d : {n->dec1, n->dec2}) {
      if (!d) continue;
      if (!members.count(d)) { p.add("node ", id, " links to a descendant outside the graph"); continue; }
      // Times need no second test here: a descendant in the graph whose links agree has this node
      // as its ancestor, and is tested above in its own turn.
      if (slotsNaming(n, d, false) != slotsNaming(d, n, true)) p.add("links between ", id, " and descendant ", d->id, " disagree");
    }
  }
  if (!p.str().empty()) return p.str();  // material checks below follow the links

  for (const Node* n : nodes) {
    const int id = n->id;
    checkArray(p, n, "leftAncLocs", n->leftAncLocs, n->leftMask, n->leftStart, n->leftEnd, snpcount);
    if (n->isTip()) {
      if (n->leftEnd - n->leftStart != snpcount) p.add("tip ", id, " does not carry every marker");
      // The span depends only on the first and last carried markers, so a gap between them needs
      // this scan.
      for (int x : n->leftAncLocs) if (x == kNotAncestral) { p.add("tip ", id, " has a non-ancestral marker"); break; }
    } else if (n->isCoal()) {
      const std::vector<int>* in1;
      const std::vector<int>* in2;
      n->coalescenceInputs(in1, in2);
      const std::vector<int>& v1 = *in1;
      const std::vector<int>& v2 = *in2;
      if (v1.size() == n->leftAncLocs.size() && v2.size() == v1.size()) {
        for (int i = 0; i < snpcount; ++i) {
          // Where both inputs carry the marker, the first one's allele counts and the second's is
          // not compared: 'A' and 'C' give 'A'. Where only the second carries it, its allele
          // passes through.
          const int u = v1[i] != kNotAncestral ? v1[i] : v2[i];
          if (n->leftAncLocs[i] != u) { p.add("coalescence ", id, " is not the union of its descendants at marker ", i); break; }
        }
      }
    } else {
      checkArray(p, n, "rightAncLocs", n->rightAncLocs, n->rightMask, n->rightStart, n->rightEnd, snpcount);
      int start, end;
      const std::vector<int>& src = n->receivedMaterial(start, end);
      // A breakpoint must fall strictly between the first and last received markers. A span of one
      // marker, say [3, 4), puts both bounds at marker 3 and leaves no room.
      if (end - start < 2) {
        p.add("recombination ", id, " receives material spanning ", end - start, " markers");
        continue;
      }
      if (n->isConversion()) {
        if (!(n->tractlength > 0)) p.add("conversion ", id, " has no tract");
        // The tract's draw caches belong to the material it receives now.
        if (rates != nullptr) {
          // On a conversion totancs holds this normaliser and not a rate total, which is why the
          // totals check at the end leaves it out for recombinations.
          const double w = tractStartNormaliser(*markers, src.data(), rates->meanTract, start, end);
          if (!relativelyClose(n->totancs, w)) p.add("conversion ", id, " totancs ", n->totancs, " should be ", w);
          const long s = std::llround(n->bkpoint * rates->lengthBp);
          const double split = tractSplitProbability(*markers, src.data(), rates->meanTract, start, end, s);
          if (!relativelyClose(n->prob, split)) p.add("conversion ", id, " prob ", n->prob, " should be ", split);
          if (!(n->tractprob > 0)) p.add("conversion ", id, " tractprob ", n->tractprob, " is not positive");
        }
      } else {
        const double* sc = markers->scaled.data();
        if (!(n->bkpoint > sc[start] && n->bkpoint < sc[end - 1])) p.add("crossing-over ", id, " breakpoint ", n->bkpoint, " is outside the received span");
      }
      // The split is replayed on a copy, so it overwrites the copy's arrays and leaves the stored
      // ones to compare with.
      Node redo(*n);
      if (n->isConversion()) redo.convAncLocs(src.data()); else redo.chunkAncLocs(src.data());
      if (redo.leftAncLocs != n->leftAncLocs || redo.rightAncLocs != n->rightAncLocs) p.add("recombination ", id, " material is not the split of what it receives");
      for (int i = 0; i < snpcount; ++i) {
        const bool l = n->leftAncLocs[i] != kNotAncestral, r = n->rightAncLocs[i] != kNotAncestral;
        // Each received marker must go up exactly one side, and neither side may carry a marker
        // that was not received. This does not rest on the replay above, which would still match
        // the stored arrays if the split routine itself were wrong.
        if ((l && r) || (src[i] != kNotAncestral) != (l || r)) { p.add("recombination ", id, " does not partition marker ", i); break; }
      }
    }
  }
  if (Root && Root->leftEnd - Root->leftStart != snpcount) p.add("Root does not carry every marker");

  if (rates != nullptr) {
    for (const Node* n : nodes) {
      // Stored totals must equal the recomputed ones exactly, with no tolerance, so code that
      // updates them by a shortcut has to reach the same value as setRateTotals does without
      // cached totals.
      Node fresh(*n);
      fresh.setRateTotals(*rates);
      if (n->isRec()) {
        if (fresh.totancsLeft != n->totancsLeft || fresh.totancsRight != n->totancsRight ||
            fresh.rhoLeft != n->rhoLeft || fresh.rhoRight != n->rhoRight) {
          p.add("recombination ", n->id, " cached totals ", n->totancsLeft, " ", n->totancsRight, " ", n->rhoLeft, " ",
                n->rhoRight, " should be ", fresh.totancsLeft, " ", fresh.totancsRight, " ", fresh.rhoLeft, " ", fresh.rhoRight);
        }
      } else if (fresh.totancs != n->totancs || fresh.rhoLeft != n->rhoLeft) {
        p.add("node ", n->id, " cached totals ", n->totancs, " ", n->rhoLeft, " should be ", fresh.totancs, " ",
              fresh.rhoLeft);
      }
    }
  }
  return p.str();
}
