#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: an optimised build
# with warnings as errors, and an AddressSanitizer + UndefinedBehaviorSanitizer build in which the
# chain also checks its cached values and its restores around every move.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTESSAL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" ${TESSAL_CTEST_ARGS:-})

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAL_SANITIZE=ON -DTESSAL_DEBUG_CHAIN=ON -DTESSAL_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" ${TESSAL_CTEST_ARGS:-})
# The loader's fuzz targets, for about a minute, where clang is installed.
if command -v clang++ >/dev/null 2>&1; then
  ./scripts/fuzz.sh "${TESSAL_FUZZ_SECONDS:-60}"
fi
echo "All tests passed (release and sanitizer builds)."
