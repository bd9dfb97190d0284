#!/usr/bin/env bash
# How the CPU time of a sweep grows with the number of haplotypes and with the number of markers,
# at stationarity, side by side with a build of an older commit.
#
#   ./bench/scaling.sh [-full] [COMMIT]
#
# Data are simulated by scrm with fixed seeds: one series of n haplotypes over 50 kb, one of
# 20 haplotypes with m markers at the marker density of 50 kb (about 63 markers), both with rho =
# 4Nr = 10 per 50 kb and theta = 18 per 50 kb. For every data set and build, one chain burns in
# and writes a checkpoint; the chain is then resumed from it for a timed stretch of sweeps and,
# once more, for no sweep at all, and the CPU time per sweep is the difference of the two over
# the sweeps (so neither the loading nor the start-up counts). The peak memory is that of the
# timed run. Last come the growth exponents (the least-squares slope of log CPU per sweep against
# log size) and the peak memory of five chains on the 20-haplotype fixture and on the largest
# haplotype count with the largest marker count (n = 160 with 800 markers under -full).
#
# COMMIT defaults to 9c5c3c4. The default run takes n = 10, 20, 40, 80 and m = 50, 100, 200 with
# 300 sweeps of burn-in and 100 timed (some minutes on two cores); -full takes n up to 160 and m up
# to 800, with 2,000 sweeps of burn-in and 200 timed (hours: the burn-in of the largest sets
# dominates). Machines here are shared: only the ratio of the two columns, and the exponents, mean
# something. Needs scrm, python3 and GNU time (Debian packages scrm, python3, time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
full=0
ref=9c5c3c4
for a in "$@"; do
  case $a in
    -full) full=1 ;;
    -*) echo "scaling: unknown option $a (usage: bench/scaling.sh [-full] [COMMIT])" >&2; exit 1 ;;
    *) ref=$a ;;
  esac
done
for tool in scrm python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "scaling: needs $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
if [ $full = 1 ]; then
  tips=(10 20 40 80 160) markers=(50 100 200 400 800) burnin=2000 sweeps=200
else
  tips=(10 20 40 80) markers=(50 100 200) burnin=300 sweeps=100
fi
sha=$(git rev-parse --short=12 "$ref")
jobs=$(nproc 2>/dev/null || echo 2)
. bench/ref_build.sh
ref_build "$sha" "$jobs" Tessal
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal -j "$jobs" >/dev/null
declare -A bin=([ref]="$refdir/build/Tessal" [new]="$root/build/Tessal")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# simulate NAME TIPS LENGTH_BP MARKERS|all SEED: scrm at 10 (rho) and 18 (theta) per 50 kb; with a
# marker count, the first that many markers of a longer stretch.
simulate() {
  local length=$3
  [ "$4" != all ] && length=$(($4 * 50000 / 63 * 5 / 4 + 1000))
  scrm "$2" 1 -t "$(awk -v l="$length" 'BEGIN { print 18 * l / 50000 }')" \
    -r "$(awk -v l="$length" 'BEGIN { print 10 * l / 50000 }')" "$length" -p 12 -seed "$5" "$((2 * $5))" "$((3 * $5))" |
    python3 tools/scrm_to_tessal.py "$length" >"$work/$1.full"
  if [ "$4" = all ]; then
    mv "$work/$1.full" "$work/$1.txt"
  else
    python3 - "$work/$1.full" "$4" >"$work/$1.txt" <<'EOF'
import sys
words = open(sys.argv[1]).read().split()
m = int(sys.argv[2])
n, total = int(words[2]), int(words[3])
if total < m:
    sys.exit("scaling: the simulation gave %d markers, fewer than %d" % (total, m))
rows = [w[:m] for w in words[4:4 + n]]
print(1); print("h"); print(n, m); print("\n".join(rows)); print(" ".join(words[4 + n:4 + n + m]))
EOF
  fi
}

# cpu_mem SIDE DATA ARGS...: CPU seconds (user + system) and peak resident kB of one run.
cpu_mem() {
  local side=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$work/time" "${bin[$side]}" "$@" -quiet >/dev/null 2>&1 ||
    { echo "scaling: the $side build failed on: $*" >&2; exit 1; }
  awk '{printf "%.3f %d\n", $1 + $2, $3}' "$work/time"
}

# measure NAME: prints "ref_ms new_ms ref_MB new_MB recs" for one data set, recs being the mean
# number of recombination events of the graphs sampled in the new build's timed run (a count
# that still grows from its first to its last sample says the graphs are not yet at stationarity).
measure() {
  local out=()
  for side in ref new; do
    local d="$work/$side-$1"
    mkdir -p "$d"
    cp "$work/$1.txt" "$d/data.txt"
    local opts=(-nChains 1 -seed 1 -burnin "$burnin")
    cpu_mem "$side" "$d/data.txt" "${opts[@]}" -iter 0 -checkpoint "$burnin" >/dev/null
    cp "$d/data.txt.ckpt" "$d/saved.ckpt"
    read -r c0 _ < <(cpu_mem "$side" "$d/data.txt" "${opts[@]}" -iter 0 -resume)
    cp "$d/saved.ckpt" "$d/data.txt.ckpt"
    read -r c1 m1 < <(cpu_mem "$side" "$d/data.txt" "${opts[@]}" -iter "$sweeps" -resume)
    out+=("$(awk -v a="$c0" -v b="$c1" -v s="$sweeps" 'BEGIN { d = b - a; print 1000 * (d > 0 ? d : 0) / s }')" "$m1")
  done
  local recs
  recs=$(awk '{ s += NF - 1; n++ } END { printf "%.0f/%.0f", (NR ? s / n : 0), (NR ? NF - 1 : 0) }' "$work/new-$1/data.txt.rec")
  echo "${out[0]} ${out[2]} $(awk -v a="${out[1]}" -v b="${out[3]}" 'BEGIN { print a / 1024, b / 1024 }') $recs"
}

# slope FILE COLUMN: least-squares slope of log(column) against log(first column).
slope() {
  awk -v c="$2" '$c > 0 { x = log($1); y = log($c); n++; sx += x; sy += y; sxx += x * x; sxy += x * y }
    END { if (n < 2 || n * sxx == sx * sx) print "nan"; else printf "%.2f", (n * sxy - sx * sy) / (n * sxx - sx * sx) }' "$1"
}

echo "Tessal scaling: $sha (ref) against the working tree (new), one chain, $burnin sweeps of burn-in, $sweeps timed, $(nproc) cores"
series() {  # series LABEL SIZES...: one row per size, then the exponents
  local label=$1 file="$work/series-$1"
  shift
  : >"$file"
  printf '%-12s %8s %12s %12s %8s %10s %10s %12s\n' "$label" markers "ref ms/sweep" "new ms/sweep" new/ref "ref MB" "new MB" "recs mean/last"
  for size in "$@"; do
    local name="$label$size"
    if [ "$label" = haplotypes ]; then simulate "$name" "$size" 50000 all 11; else simulate "$name" 20 0 "$size" 11; fi
    local m
    m=$(awk 'NR == 3 { print $2 }' "$work/$name.txt")
    read -r a b ma mb recs < <(measure "$name")
    echo "$size $a $b" >>"$file"
    awk -v s="$size" -v m="$m" -v a="$a" -v b="$b" -v ma="$ma" -v mb="$mb" -v r="$recs" \
      'BEGIN { printf "%-12s %8d %12.2f %12.2f %8.3f %10.1f %10.1f %12s\n", s, m, a, b, (a > 0 ? b / a : 0), ma, mb, r }'
  done
  echo "growth exponent in $label: ref $(slope "$file" 2), new $(slope "$file" 3)"
}
series haplotypes "${tips[@]}"
series markers "${markers[@]}"

# Five chains of the largest data set take long to burn in: their memory is that after at most
# 500 sweeps, when the graphs have grown most of the way.
five=$((burnin < 500 ? burnin : 500))
echo "== peak memory of five chains ($five sweeps)"
big_tips=${tips[-1]} big_markers=${markers[-1]}
simulate big "$big_tips" 0 "$big_markers" 11
cp tests/fixtures/hotspot50k/hotspot50k.txt "$work/fixture.txt"
for set in fixture big; do
  row=()
  for side in ref new; do
    mkdir -p "$work/five-$side-$set"
    cp "$work/$set.txt" "$work/five-$side-$set/data.txt"
    read -r c m < <(cpu_mem "$side" "$work/five-$side-$set/data.txt" -nChains 5 -seed 1 -burnin "$five" -iter 0)
    row+=("$m")
  done
  [ $set = fixture ] && label="20 haplotypes, 65 markers" || label="$big_tips haplotypes, $big_markers markers"
  awk -v l="$label" -v a="${row[0]}" -v b="${row[1]}" 'BEGIN { printf "%-34s ref %8.1f MB   new %8.1f MB\n", l, a / 1024, b / 1024 }'
done
