#!/usr/bin/env bash
# Times fixed runs of Tessal on the bundled examples and reports sweeps per second and peak
# memory. Run by hand: ./bench/bench.sh [extra Tessal options]
# Needs GNU time (Debian package `time`).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v /usr/bin/time >/dev/null || { echo "bench: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burnin=500
iter=1500
echo "Tessal benchmark: $((burnin + iter)) sweeps, 5 chains, seed 1, $(nproc) cores"
for example in haplotypes genotypes; do
  cp "examples/$example.txt" "$work/"
  /usr/bin/time -f "%e %M" -o "$work/time" ./build/Tessal "$work/$example.txt" -burnin "$burnin" -iter "$iter" \
    -thin 100 -nChains 5 -seed 1 "$@" >"$work/out"
  read -r seconds kilobytes <"$work/time"
  awk -v ex="$example" -v s="$seconds" -v kb="$kilobytes" -v n=$((burnin + iter)) \
    'BEGIN { printf "%-11s %8.2f s  %9.1f sweeps/s  peak %6.1f MB\n", ex, s, n / s, kb / 1024 }'
  sed -n '/Acceptance rates/,$p' "$work/out" | sed 's/^/    /'
done
