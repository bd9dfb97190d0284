// One vertex of the ancestral recombination graph of a locus: a tip, a coalescence, or a
// recombination (crossing-over or gene conversion), with the ancestral material carried up each
// of its branches and the per-branch rate totals the genealogy prior sums.
//
// Material arrays hold one entry per marker: an allele code ('A', 'C', 'G', 'T') or kNotAncestral
// where the marker is not ancestral on that branch. An empty array stands for "no array".
#pragma once

#include <cstdint>
#include <vector>

#include <gsl/gsl_rng.h>

#include "graph/rates.h"
#include "graph/tables.h"

// Which branch of a recombination node takes which part of the material it splits: the first part
// (left of a crossing-over's breakpoint, or outside a conversion's tract) goes up anc1 into
// leftAncLocs, or up anc2 into rightAncLocs. The values are those of stored graph images.
enum class SplitSide : int { kUnset = -1, kFirstUpAnc1 = 3, kFirstUpAnc2 = 4 };

// Aligned to cache lines: walks over a graph read a few fields of many nodes, and those fields
// are placed to share as few lines as they can.
class alignas(64) Node {
 public:
  // Tips are built with both times 0, coalescence nodes with (id, time, 0), recombination nodes
  // with (id, 0, time). `markers` is the marker table of the node's locus.
  Node(int id, double coaltime, double rectime, const MarkerTable* markers);
  // Copies the state (forEachState) but not the links (null: the graph copy relinks them), `mark`,
  // `oldtime` or the saved totals.
  Node(const Node& other);
  // Takes the state of `other`; the links, `mark`, `oldtime` and the saved totals stay. Material
  // arrays keep their storage, so a graph that reuses its nodes copies without allocating.
  Node& operator=(const Node& other);
  // Takes the state of `other` as operator= does, but for the material arrays and their masks
  // when `material` is false (the caller knows they are equal).
  void copyState(const Node& other, bool material);
  // Back to a node just constructed with these arguments (material arrays emptied, storage kept).
  void reset(int id, double coaltime, double rectime, const MarkerTable* markers);

  int id;
  Node* anc1 = nullptr;  // NOT OWNED: the only ancestor of a tip or coalescence node
  Node* anc2 = nullptr;  // NOT OWNED: recombination nodes only
  Node* dec1 = nullptr;  // NOT OWNED: the single descendant of a recombination node
  Node* dec2 = nullptr;  // NOT OWNED: coalescence nodes only
  double coaltime;
  double rectime;
  double bkpoint = -1;      // breakpoint, or start of a conversion tract, in scaled units
  double tractlength = -1;  // conversion tract length in scaled units; -1 for a crossing-over
  // The prior's walk over the events reads the fields above and these, next to each other.
  // Tips, coalescences: conversion opportunity per unit f1; conversions: tract normaliser.
  double totancs = -1;
  double prob = -1;       // conversions: split probability of the drawn tract start
  double tractprob = -1;  // conversions: probability of the drawn length given its start
  double totancsLeft = -1;  // recombinations: conversion opportunity per unit f1, by branch
  double totancsRight = -1;
  double rhoLeft = -1;
  double rhoRight = -1;
  // One bit per marker, set where leftAncLocs (rightAncLocs) is ancestral: kept with the arrays by
  // every operation that derives material, so that the likelihood and the rate-total cache read
  // the pattern of a branch without scanning it.
  std::vector<std::uint64_t> leftMask;
  std::vector<std::uint64_t> rightMask;
  std::vector<int> leftAncLocs;   // material up the anc1 branch
  std::vector<int> rightAncLocs;  // material up the anc2 branch (recombination nodes)
  SplitSide splitSide = SplitSide::kUnset;
  double oldtime = 0;
  double oldtotancs = 0;
  double oldtotancsLeft = 0;
  double oldtotancsRight = 0;
  double oldrhoLeft = 0;
  double oldrhoRight = 0;
  int leftStart = -1;   // first ancestral marker of leftAncLocs
  int leftEnd = -1;     // one past the last
  int rightStart = -1;  // the same for rightAncLocs
  int rightEnd = -1;
  int mark = -1;  // 1: material must be recomputed by updateAncLocs; -1: unchanged
  // The id of the node this one was copied from by the last graph copy, -1 for a node made
  // since: how a proposal's graph tells which of its nodes are those of the graph it came from,
  // whatever ids a move gave them.
  int origin = -1;
  // Which arrays the last union or split changed in any entry (kLeftChanged, kRightChanged), so
  // that an update above it can pass over nodes whose inputs stayed the same. Scratch: not copied.
  static constexpr int kLeftChanged = 1;
  static constexpr int kRightChanged = 2;
  int materialChanged = 0;
  // Whether any entry of the arrays changed since the last graph copy made this node (a new node
  // counts as changed): a node of a proposal's graph without it still holds the arrays of its
  // origin. Scratch: not copied.
  bool materialWritten = true;
  const MarkerTable* markers;  // NOT OWNED

  // The node's state, listed once for copies, comparisons and the checks: f(name, a.field,
  // b.field) for every field of a and of b in turn.
  template <class A, class B, class F>
  static void forEachState(A& a, B& b, F&& f) {
    f("id", a.id, b.id);
    f("coaltime", a.coaltime, b.coaltime);
    f("rectime", a.rectime, b.rectime);
    f("bkpoint", a.bkpoint, b.bkpoint);
    f("tractlength", a.tractlength, b.tractlength);
    f("splitSide", a.splitSide, b.splitSide);
    f("leftAncLocs", a.leftAncLocs, b.leftAncLocs);
    f("rightAncLocs", a.rightAncLocs, b.rightAncLocs);
    f("leftMask", a.leftMask, b.leftMask);
    f("rightMask", a.rightMask, b.rightMask);
    f("totancs", a.totancs, b.totancs);
    f("prob", a.prob, b.prob);
    f("tractprob", a.tractprob, b.tractprob);
    f("totancsLeft", a.totancsLeft, b.totancsLeft);
    f("totancsRight", a.totancsRight, b.totancsRight);
    f("rhoLeft", a.rhoLeft, b.rhoLeft);
    f("rhoRight", a.rhoRight, b.rhoRight);
    f("leftStart", a.leftStart, b.leftStart);
    f("leftEnd", a.leftEnd, b.leftEnd);
    f("rightStart", a.rightStart, b.rightStart);
    f("rightEnd", a.rightEnd, b.rightEnd);
    f("markers", a.markers, b.markers);
  }

  int getID() const { return id; }
  double getTime() const { return rectime != 0 ? rectime : coaltime; }
  bool isTip() const { return coaltime == 0 && rectime == 0; }
  bool isRec() const { return rectime != 0; }
  bool isCoal() const { return coaltime != 0; }
  bool isConversion() const { return rectime != 0 && tractlength > 0; }
  double getBkpoint() const { return bkpoint; }
  double gettractlength() const { return tractlength; }
  int snpcount() const { return markers->snpcount; }

  // The only descendant of a recombination node (dec1, or dec2 when dec1 is empty).
  Node* descendant() const { return dec1 != nullptr ? dec1 : dec2; }
  // The material this node passes up to its ancestor `anc` (a node of the same graph), and its
  // mask.
  const std::vector<int>& passedUpTo(const Node* anc) const {
    return (rectime == 0 || anc1 == anc) ? leftAncLocs : rightAncLocs;
  }
  const std::uint64_t* passedMaskTo(const Node* anc) const {
    return (rectime == 0 || anc1 == anc) ? leftMask.data() : rightMask.data();
  }
  // The two arrays a coalescence node receives: what dec1 and dec2 pass up to it, or, when both
  // are one recombination node (a loop), that node's two arrays.
  void coalescenceInputs(const std::vector<int>*& vec1, const std::vector<int>*& vec2) const {
    if (dec1 == dec2) {
      vec1 = &dec1->leftAncLocs;
      vec2 = &dec1->rightAncLocs;
    } else {
      vec1 = &dec1->passedUpTo(this);
      vec2 = &dec2->passedUpTo(this);
    }
  }
  // The masks of those two arrays, in the same order.
  void coalescenceInputMasks(const std::uint64_t*& mask1, const std::uint64_t*& mask2) const {
    if (dec1 == dec2) {
      mask1 = dec1->leftMask.data();
      mask2 = dec1->rightMask.data();
    } else {
      mask1 = dec1->passedMaskTo(this);
      mask2 = dec2->passedMaskTo(this);
    }
  }
  // The material a recombination node receives from its descendant, with its span, and its mask.
  const std::vector<int>& receivedMaterial(int& start, int& end) const;
  const std::uint64_t* receivedMask() const;

  // Takes `locs` as the new leftAncLocs and recomputes leftStart and leftEnd.
  void setLeftAncLocs(std::vector<int> locs);
  // Coalescence nodes: the union of two received arrays, vec1's allele where both carry one.
  // Returns whether the pattern of ancestral markers changed. The arrays' masks, when given, save
  // deriving them.
  bool unionAncLocs(const int* vec1, const int* vec2, const std::uint64_t* mask1 = nullptr,
                    const std::uint64_t* mask2 = nullptr);
  // Splits received material at bkpoint (crossing-over) or by the tract (conversion). Returns
  // whether the pattern of ancestral markers of either part changed.
  bool chunkAncLocs(const int* src, const std::uint64_t* srcMask = nullptr);
  bool convAncLocs(const int* src, const std::uint64_t* srcMask = nullptr);
  // Rederives the material from what the descendants pass up; no draw, no cache update.
  void updateancs();

  // Draws a conversion tract that splits the received material `src` on [start, end).
  void setconv(const int* src, double lengthBp, gsl_rng* rng, gsl_rng* urng, double meanTract, int start,
               int end);
  // Brings the node's material and rate totals up to date after a change below it; returns the
  // proposal-density ratio of any redraw, or 0 when the node can no longer split what it receives.
  double updateAncLocs(bool forceNew, bool redrawSide, gsl_rng* rng, gsl_rng* urng, const LocusRates& rates);

  // Recomputes the cached conversion and crossing-over totals of the node's branches.
  void setRateTotals(const LocusRates& rates);
  // The conversion opportunity (per unit f1) and the crossing-over total of material on
  // [start, end).
  double conversionTotal(const LocusRates& rates, const std::vector<int>& material,
                         const std::vector<std::uint64_t>& mask, int start, int end) const;
  double crossingTotal(const LocusRates& rates, int start, int end) const;

 private:
  bool splitReceived(const int* src, const std::uint64_t* srcMask, bool conversion);
};

// One bit per marker of a material array (or of its first n entries), set where it is ancestral.
void ancestryMask(const std::vector<int>& material, std::vector<std::uint64_t>& mask);
void ancestryMask(const int* material, std::size_t n, std::vector<std::uint64_t>& mask);

// The span [start, end) of the ancestral markers of a material array; both -1 when there is none.
void materialSpan(const std::vector<int>& locs, int& start, int& end);

// The normaliser of the tract-start draw for material `material` spanning [start, end): the sum,
// over every admissible start base, of the probability that a tract from there splits the
// material. A conversion node keeps it in `totancs`.
double tractStartNormaliser(const MarkerTable& markers, const int* material, double meanTract, int start,
                            int end);
// The log density, per scaled unit, of a crossing-over breakpoint at `bk` on material spanning
// markers [start, end), and a breakpoint drawn so: a mixture in which, with chance
// kBreakpointUniformShare, the breakpoint is uniform along the material, and otherwise each gap's
// chance is its rate times its length and the breakpoint is uniform within its gap. The uniform
// share keeps breakpoints coming in gaps whose rate the map has not yet raised: the hotspots
// still to be found are there, and drawn by rate alone a crossing-over seldom reaches them.
constexpr double kBreakpointUniformShare = 0.5;
double breakpointLogDensity(const MarkerTable& markers, const double* rho, int start, int end, double bk);
double drawBreakpointByRate(const MarkerTable& markers, const double* rho, int start, int end, gsl_rng* rng);
// The probability that a tract starting at base `s` (converting s+1, s+2, ...) splits the material:
// it must reach the first ancestral marker right of s and, when s lies left of the material, stop
// short of the last one. 0 when no ancestral marker lies right of s.
double tractSplitProbability(const MarkerTable& markers, const int* material, double meanTract, int start,
                             int end, long s);
