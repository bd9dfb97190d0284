#!/usr/bin/env bash
# Checks that the current tree writes byte-identical output files to a build of an older commit,
# for a fixed set of runs (haplotypes, genotypes with missing entries, two loci, the hotspot
# fixture, one and several chains). Run by hand after a change that must not change any result:
#
#   ./bench/identical.sh [COMMIT] [-- extra Tessal options]
#
# COMMIT defaults to the last commit (HEAD), so uncommitted work is compared with what it changes.
# Builds of older commits are kept under /tmp/tessal-ref-<sha> and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
ref=${1:-HEAD}
shift || true
[ "${1:-}" = "--" ] && shift
extra=("$@")
sha=$(git rev-parse --short=12 "$ref")
jobs=$(nproc 2>/dev/null || echo 2)
. bench/ref_build.sh
ref_build "$sha" "$jobs" Tessal
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two loci: the haplotype example twice, the second shifted along the sequence.
awk 'NR==1 {print 2; next} {print}' examples/haplotypes.txt >"$work/twoloci.txt"
sed -n '3,$p' examples/haplotypes.txt | awk 'NR==12 {for (i = 1; i <= NF; ++i) $i += 30000} {print}' >>"$work/twoloci.txt"
cp examples/haplotypes.txt examples/genotypes.txt tests/fixtures/hotspot/hotspot.txt "$work/"

cases=(
  "haplotypes.txt -burnin 100 -iter 300 -thin 20 -nChains 3 -seed 7"
  "genotypes.txt -burnin 100 -iter 300 -thin 20 -nChains 3 -seed 8"
  "twoloci.txt -burnin 50 -iter 150 -thin 10 -nChains 2 -seed 9"
  "hotspot.txt -burnin 40 -iter 120 -thin 10 -nChains 2 -seed 3"
  "haplotypes.txt -burnin 0 -iter 200 -thin 10 -nChains 1 -seed 11 -temp 1.3"
)
status=0
n=0
for c in "${cases[@]}"; do
  n=$((n + 1))
  read -r -a words <<<"$c"
  input=${words[0]}
  for side in ref new; do
    mkdir -p "$work/$side$n"
    cp "$work/$input" "$work/$side$n/"
  done
  "$refdir/build/Tessal" "$work/ref$n/$input" "${words[@]:1}" "${extra[@]}" >"$work/ref$n/stdout" 2>&1 || true
  "$root/build/Tessal" "$work/new$n/$input" "${words[@]:1}" "${extra[@]}" >"$work/new$n/stdout" 2>&1 || true
  for f in "$work/ref$n/$input".*; do
    suffix=${f##*/$input}
    if ! cmp -s "$f" "$work/new$n/$input$suffix"; then
      echo "DIFFERS: $c ($suffix)"
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "identical: ${#cases[@]} runs, every output file, against $sha"
exit $status
