/*
 * Walks the rows in order, setting apart those marked kEveryCycle, to pick a cycle's drawn move
 * and to report a move's share.
 */
#include "chain/schedule.h"

#include "graph/check.h"

bool Schedule::draws() const {
  for (const Row& r : rows_) {
    if (r.probability != kEveryCycle) return true;
  }
  return false;
}

Move& Schedule::drawn(double u) const {
  double sum = 0;
  Move* last = nullptr;
  for (const Row& r : rows_) {
    if (r.probability == kEveryCycle) continue;
    sum += r.probability;
    if (u < sum) return *r.move;
    last = r.move;
  }
  // Fails when no row is drawn, so draws() must hold first.
  TESSAL_ASSERT(last != nullptr);
  return *last;
}

double Schedule::probability(const Move& move) const {
  double p = 0;
  for (const Row& r : rows_) {
    if (r.move == &move && r.probability != kEveryCycle) p += r.probability;
  }
  return p;
}
