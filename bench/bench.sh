#!/usr/bin/env bash
# Speed and memory of the current tree side by side with a build of an older commit, in one go
# (machines here are shared and noisy: only the ratios of the two columns mean something).
#
#   ./bench/bench.sh [COMMIT] [SWEEPS] [SEEDS]
#
# COMMIT defaults to 41f7ae0, the sampler before the speed work; SWEEPS (default 300) is the
# length of the timed runs. For every data set (the two examples and a scrm fixture of 20
# haplotypes with 65 markers over 50 kb) it prints the CPU time per schedule cycle of one-chain
# runs and the microseconds per move of each kind on one chain state; then the wall time, CPU
# time, wall-clock efficiency and peak memory of a 5-chain run on the fixture. The per-cycle time
# sums the runs of SEEDS seeds (default 3; each the best of two runs per build): builds whose
# chains take other paths (a changed summation order, a mended move) then compare over several
# paths rather than one.
# Needs GNU time (Debian package `time`).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ref=${1:-41f7ae0}
sweeps=${2:-300}
seeds=${3:-3}
command -v /usr/bin/time >/dev/null || { echo "bench: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
sha=$(git rev-parse --short=12 "$ref")
jobs=$(nproc 2>/dev/null || echo 2)

build_timing() {  # tree build-dir output
  g++ -O3 -DNDEBUG -std=c++17 -fopenmp -I"$1/src" bench/move_timing.cpp "$2/libtessal_core.a" \
    $(pkg-config --libs htslib 2>/dev/null || true) -lgsl -lgslcblas -o "$3"
}

. bench/ref_build.sh
ref_build "$sha" "$jobs" Tessal tessal_core
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal tessal_core -j "$jobs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build_timing "$refdir" "$refdir/build" "$work/timing-ref"
build_timing "$root" "$root/build" "$work/timing-new"
declare -A bin=([ref]="$refdir/build/Tessal" [new]="$root/build/Tessal")

# CPU seconds (user + system) and peak resident memory of one run, in that order.
timed() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{printf "%.3f %.3f %d\n", $1 + $2, $3, $4}' "$work/time"
}

echo "Tessal benchmark: $sha (ref) against the working tree (new), $sweeps sweeps, $seeds seeds, $(nproc) cores"
printf '%-22s %14s %14s %8s\n' "" "ref" "new" "new/ref"
row() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-22s %14.1f %14.1f %8.3f\n", n, a, b, b / a }'; }

for data in examples/haplotypes.txt examples/genotypes.txt tests/fixtures/hotspot50k/hotspot50k.txt; do
  name=$(basename "$data" .txt)
  # The schedule's cycle counts do not depend on the seed.
  cycles=$(( $("$work/timing-new" -cycles "$sweeps" 1) * seeds ))
  echo "== $name: one chain, $cycles schedule cycles over $seeds seeds"
  declare -A cpu=([ref]=0 [new]=0)
  for seed in $(seq 1 "$seeds"); do
    declare -A best=()
    for round in 1 2; do
      for side in ref new; do
        cp "$data" "$work/$side.txt"
        read -r c _ _ < <(timed "${bin[$side]}" "$work/$side.txt" -burnin "$sweeps" -iter 0 -nChains 1 -seed "$seed")
        best[$side]=$(awk -v a="${best[$side]:-1e99}" -v b="$c" 'BEGIN { print (b < a ? b : a) }')
      done
    done
    for side in ref new; do cpu[$side]=$(awk -v a="${cpu[$side]}" -v b="${best[$side]}" 'BEGIN { print a + b }'); done
  done
  row "us per cycle" "$(awk -v c="${cpu[ref]}" -v n="$cycles" 'BEGIN { print 1e6 * c / n }')" \
    "$(awk -v c="${cpu[new]}" -v n="$cycles" 'BEGIN { print 1e6 * c / n }')"
  row "cycles per second" "$(awk -v c="${cpu[ref]}" -v n="$cycles" 'BEGIN { print n / c }')" \
    "$(awk -v c="${cpu[new]}" -v n="$cycles" 'BEGIN { print n / c }')"
  cp "$data" "$work/m.txt"
  "$work/timing-ref" "$work/m.txt" 20000 400 >"$work/moves-ref"
  "$work/timing-new" "$work/m.txt" 20000 400 >"$work/moves-new"
  sed -n 1p "$work/moves-new"
  join <(sed 1d "$work/moves-ref" | sort) <(sed 1d "$work/moves-new" | sort) |
    while read -r kind a b; do row "us per $kind move" "$a" "$b"; done
done

echo "== hotspot50k: 5 chains"
declare -A wall=() cpu5=() mem=() eff=()
for side in ref new; do
  cp tests/fixtures/hotspot50k/hotspot50k.txt "$work/$side.txt"
  read -r cpu5[$side] wall[$side] mem[$side] < <(timed "${bin[$side]}" "$work/$side.txt" -burnin "$sweeps" -iter 0 -nChains 5 -seed 1)
done
row "wall s" "${wall[ref]}" "${wall[new]}"
row "CPU s" "${cpu5[ref]}" "${cpu5[new]}"
for side in ref new; do
  eff[$side]=$(awk -v c="${cpu5[$side]}" -v w="${wall[$side]}" -v n="$(nproc)" 'BEGIN { print 100 * c / (w * (n < 5 ? n : 5)) }')
done
row "CPU / (wall x cores) %" "${eff[ref]}" "${eff[new]}"
row "peak memory MB" "$(awk -v k="${mem[ref]}" 'BEGIN { print k / 1024 }')" "$(awk -v k="${mem[new]}" 'BEGIN { print k / 1024 }')"
