#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a given time on a scratch copy of its seed corpus. A crash, a hang or a
# sanitizer report fails the script and leaves the input that caused it in build-fuzz/.
#
#   ./scripts/fuzz.sh [SECONDS per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
TESSAL_FUZZ_DEPS=1 ./scripts/deps.sh
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
for target in build-fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  corpus=build-fuzz/corpus-$name
  mkdir -p "$corpus"
  echo "fuzzing $name for $seconds s"
  (cd build-fuzz && "./fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    "corpus-$name" "../fuzz/corpus/$name" 2>&1 | tail -n 12)
done
