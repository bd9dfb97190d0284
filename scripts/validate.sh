#!/usr/bin/env bash
# Runs the statistical validation at full strength (prior recovery and the posterior check on
# simulated data) in an optimised build, printing every statistic and p-value.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
TESSAL_FULL_VALIDATION=1 ./build/tests/tessal_tests --gtest_filter='Validation*'
