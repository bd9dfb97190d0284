// The move schedule of a chain: a table of moves with the probability of each, from which every
// cycle draws one, and the moves that run in every cycle after the drawn one. The table is the
// whole schedule: a cycle runs nothing that is not a row of it.
#pragma once

#include <vector>

#include "chain/move.h"

class Schedule {
 public:
  // A row's probability, or kEveryCycle for a move that runs in every cycle, in the order of the
  // rows, after the drawn move.
  static constexpr double kEveryCycle = -1;
  struct Row {
    Move* move;  // NOT OWNED
    double probability;
  };

  Schedule() = default;
  // The drawn rows' probabilities sum to 1: each cycle compares one uniform with their running
  // sum, in the order of the rows, and the last drawn row also takes what rounding leaves.
  explicit Schedule(std::vector<Row> rows) : rows_(std::move(rows)) {}

  const std::vector<Row>& rows() const { return rows_; }
  // Whether a cycle draws a move at all.
  bool draws() const;
  // The move a cycle runs first when it has drawn u.
  Move& drawn(double u) const;
  // The chance that a cycle draws `move` (0 for a move that runs in every cycle or not at all).
  double probability(const Move& move) const;

 private:
  std::vector<Row> rows_;
};
