/*
 * Keeps marker tables and tract-length tables in two registries that own them until the program
 * ends. A request searches its registry linearly, and obtain and prepare add a table when nothing
 * matches. The registries hold pointers, so a table keeps its address as others are added. A mean
 * needs its prepare call before forMean can find it.
 */
#include "graph/tables.h"

#include <algorithm>
#include <memory>

#include "graph/check.h"

namespace {

std::vector<std::unique_ptr<MarkerTable>>& markerTables() {
  static std::vector<std::unique_ptr<MarkerTable>> tables;
  return tables;
}

std::vector<std::unique_ptr<TractTable>>& tractTables() {
  static std::vector<std::unique_ptr<TractTable>> tables;
  return tables;
}

TractTable* findTractTable(double mean) {
  for (auto& t : tractTables()) {
    if (std::fabs(t->mn - mean) < 1e-6) return t.get();
  }
  return nullptr;
}

}  // namespace

const MarkerTable* MarkerTable::obtain(int nsites, const double* scaledPos, double lengthBp) {
  for (const auto& t : markerTables()) {
    // Length and positions are compared exactly, so markers differing only by rounding get a
    // separate table.
    if (t->snpcount != nsites || t->lengthBp != lengthBp) continue;
    bool same = true;
    for (int i = 0; i < nsites && same; ++i) same = t->scaled[i] == scaledPos[i];
    if (same) return t.get();
  }
  auto t = std::make_unique<MarkerTable>();
  t->snpcount = nsites;
  t->lengthBp = lengthBp;
  // The half-base limit takes over beyond 500,000 bp: at 2,000,000 bp it gives 2.5e-7.
  if (lengthBp > 0) t->tolerance = std::min(1e-6, 0.5 / lengthBp);
  t->scaled.assign(scaledPos, scaledPos + nsites);
  t->pos.resize(nsites);
  for (int i = 0; i < nsites; ++i) t->pos[i] = ni(lengthBp * scaledPos[i]);
  for (int i = 0; i + 1 < nsites; ++i) t->logGapLength.push_back(std::log(scaledPos[i + 1] - scaledPos[i]));
  markerTables().push_back(std::move(t));
  return markerTables().back().get();
}

TractTable::TractTable(double mean, long entries) : mn(mean), q(1 - 1 / mean) { extend(entries); }

void TractTable::extend(long entries) {
  long d = static_cast<long>(lkup.size());
  if (entries <= d) return;
  lkup.resize(entries);
  cumul.resize(entries);
  // Later calls continue from the last stored entry, so existing values stay unchanged.
  if (d == 0) {
    lkup[0] = 1;
    cumul[0] = 1;
    d = 1;
  }
  for (; d < entries; ++d) {
    lkup[d] = q * lkup[d - 1];
    cumul[d] = cumul[d - 1] + lkup[d];
  }
  // The scan resumes where it stopped and ends at the first tail that is zero or no smaller. Mean
  // 1 gives q = 0, so the count stays 1.
  if (strictUpTo_ == 0) strictUpTo_ = 1;
  while (strictUpTo_ < entries && lkup[strictUpTo_] > 0 && lkup[strictUpTo_] < lkup[strictUpTo_ - 1]) ++strictUpTo_;
  // Each bound is the first, largest tail of its block of 32: distance 70 reads lkup[64].
  bounds_.clear();
  for (long c = 0; c < entries; c += long{1} << kBoundShift) bounds_.push_back(lkup[c]);
}

const TractTable& TractTable::forMean(double mean) {
  const TractTable* table = findTractTable(mean);
  TESSAL_ASSERT_TEXT(table != nullptr, "no slot for this mean");
  return *table;
}

void TractTable::prepare(double mean, long maxDistance) {
  // Distance 0 takes an entry too, hence the extra one.
  const long entries = std::min(maxDistance + 1, kMaxEntries);
  if (TractTable* t = findTractTable(mean)) {
    t->extend(entries);
    return;
  }
  tractTables().push_back(std::make_unique<TractTable>(mean, entries));
}

int TractTable::count() { return static_cast<int>(tractTables().size()); }

// The cast truncates toward zero, so the remainder carries x's sign: -2.5 leaves -0.5 and becomes
// -3.
int ni(double x) {
  int t = static_cast<int>(x);
  if (x >= 0) {
    if (x - t >= 0.5) ++t;
  } else if (x - t <= -0.5) {
    --t;
  }
  return t;
}

int maximum(int a, int b) { return a > b ? a : b; }
int minimum(int a, int b) { return a < b ? a : b; }

