#!/usr/bin/env bash
# Convergence per CPU second, side by side: a build of an older commit ("old") and the current
# tree ("new"), each with its own Tessal options, on simulated data with a known truth.
#
#   ./bench/convergence.sh [-budget S] [-seeds N] [-old COMMIT] [-old-opts "..."] [-new-opts "..."]
#                          [-only old|new] [-scenarios a,b,...] [-jobs N] [-out DIR]
#                          [-burnin-share F | -burnin N] [-thin N] [-samples N]
#   ./bench/convergence.sh -table [-only old|new] [-scenarios a,b,...] [-seeds N] [-out DIR]
#
# The data (bench/scenarios/, made by bench/make_scenarios.py with scrm and fixed seeds, each
# with its truth in NAME.truth.tsv) are 20 haplotypes or 10 genotyped individuals over 50 kb at a
# background rate of 200:
#   widegap    one 2 kb hotspot at 25x inside a marker gap of 4.8 kb
#   twohot     two 2 kb hotspots, at 30x and 20x
#   genotypes  10 individuals, one 2 kb hotspot at 30x, the alleles of every genotype in random
#              order, 10 genotypes missing both alleles and 10 one allele
#   flat       no hotspot
# For every scenario and build it runs -seeds seeds (default 4) at a fixed CPU budget per run
# (-budget, CPU seconds, default 30; the targets of the convergence work are at 600), -jobs runs
# at a time (default: the number of cores; each run uses one thread), and prints:
#   - ESS per CPU second of the map length, the mean background rate, the hotspot count and the
#     log-likelihood: the bulk ESS of tessal-summary's summary.tsv over the seeds pooled, divided
#     by the CPU seconds of all those runs, burn-in included;
#   - R-hat across the seeds (tessal-summary on the seeds' prefixes together) of the same;
#   - accuracy: the posterior mean map length over the simulated one, for every simulated hotspot
#     the fraction of samples with a hotspot over the gaps it lies in, and for genotypes the switch
#     error rate of the most probable phase (over heterozygous typed markers);
# and at the end, with both builds, the geometric mean over the scenarios of the ratios new/old of
# ESS per CPU second. With both builds and at least three seeds, every ratio has beside it how far
# it is resolved: "x/ F", F being exp(2 standard errors) of the log of the ratio, by the jackknife
# over the seeds (each build's ESS per CPU second again with one seed left out at a time); a ratio
# between 1/F and F is not resolved from 1.
#
# How a run keeps to its budget: Tessal has no time limit, so a watcher reads the CPU time of the
# process and sends SIGTERM at the budget; Tessal ends its sweep, checkpoints and closes its
# files, and a -resume with -iter cut to the last sweep then writes the end-of-run reports (no
# sweep is run). The burn-in, in sweeps, is what a pilot run of the first seed completes in
# -burnin-share of the budget (default a third), separately for each build and scenario; -thin
# aims at about -samples samples per run (default 500). bench/convergence.py has the exact
# definitions. All runs, tables and end-of-run reports (seedN.report) stay under -out (default
# build/convergence) for a closer look; the directory of each build is emptied when it starts.
# -table prints the table again from the runs under -out, without running anything; so the builds
# can run in separate sittings (-only old, then -only new, the same -out) and -table compares them.
#
# The old build is made as bench/bench.sh makes it, under /tmp/tessal-ref-<sha>, and reused. Both
# builds' files are summarised by the current tree's tessal-summary. Default options of both
# builds: -autotune -nChains 2. The options -prefix, -seed, -threads, -burnin, -iter, -thin and
# -resume are the benchmark's own and are refused in -old-opts and -new-opts.
#
# Wall time: about (scenarios x builds x seeds x budget x (1 + burnin-share / seeds)) / jobs;
# 4 x 2 x 4 x 30 s on 2 cores takes about 9 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

die() { echo "convergence: $*" >&2; exit 1; }

budget=30
seeds=4
old=9c5c3c4
old_opts="-autotune -nChains 2"
new_opts="-autotune -nChains 2"
only=
scenarios=widegap,twohot,genotypes,flat
jobs=$(nproc 2>/dev/null || echo 2)
out=$root/build/convergence
share=0.3333333333
burnin=0
thin=0
samples=500
table=

need_value() { [ $# -ge 2 ] || die "option $1 needs a value"; }
whole() { [[ $2 =~ ^[1-9][0-9]*$ ]] || die "option $1: '$2' is not a positive whole number"; }
while [ $# -gt 0 ]; do
  case $1 in
    -budget) need_value "$@"; [[ $2 =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v b="$2" 'BEGIN { exit !(b > 0) }' ||
      die "option -budget: '$2' is not a positive number of CPU seconds"; budget=$2 ;;
    -seeds) need_value "$@"; whole "$@"; seeds=$2 ;;
    -jobs) need_value "$@"; whole "$@"; jobs=$2 ;;
    -old) need_value "$@"; old=$2 ;;
    -old-opts) need_value "$@"; old_opts=$2 ;;
    -new-opts) need_value "$@"; new_opts=$2 ;;
    -only) need_value "$@"; [[ $2 =~ ^(old|new)$ ]] || die "option -only: '$2' is neither old nor new"; only=$2 ;;
    -scenarios) need_value "$@"; scenarios=$2 ;;
    -out) need_value "$@"; out=$(realpath -m "$2") ;;
    -burnin-share) need_value "$@"; [[ $2 =~ ^0?[.][0-9]+$ ]] && awk -v f="$2" 'BEGIN { exit !(f > 0 && f < 1) }' ||
      die "option -burnin-share: '$2' is not a fraction between 0 and 1"; share=$2 ;;
    -burnin) need_value "$@"; whole "$@"; burnin=$2 ;;
    -thin) need_value "$@"; whole "$@"; thin=$2 ;;
    -samples) need_value "$@"; whole "$@"; samples=$2 ;;
    -table) table=1; shift; continue ;;
    -h | -help | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1' (-help lists them)" ;;
  esac
  shift 2
done
[ "$seeds" -ge 2 ] || die "option -seeds: R-hat across seeds needs at least 2"
for o in "$old_opts" "$new_opts"; do
  for w in $o; do
    case $w in
      -prefix | -seed | -threads | -burnin | -iter | -thin | -resume)
        die "option $w is set by the benchmark itself; leave it out of -old-opts and -new-opts" ;;
    esac
  done
done
for s in ${scenarios//,/ }; do
  [ -f "bench/scenarios/$s.txt" ] && [ -f "bench/scenarios/$s.truth.tsv" ] ||
    die "no scenario '$s' in bench/scenarios (bench/make_scenarios.py makes them)"
done

for tool in cmake git g++ make; do
  command -v "$tool" >/dev/null || die "needs $tool (./scripts/deps.sh installs what Tessal needs)"
done
if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; else python=$(command -v python3) || die "needs python3"; fi

jobs_build=$(nproc 2>/dev/null || echo 2)
builds=()
if [ -n "$table" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target tessal-summary -j "$jobs_build" >/dev/null || die "building tessal-summary failed"
  [ "$only" = new ] || builds+=(--build old - - "")
  [ "$only" = old ] || builds+=(--build new - - "")
  exec "$python" bench/convergence.py --table-only --scenarios-dir bench/scenarios --scenarios "$scenarios" \
    --out "$out" --summary "$root/build/tessal-summary" "${builds[@]}" --budget "$budget" --seeds "$seeds" \
    --jobs "$jobs" --burnin-share "$share" --samples "$samples"
fi
if [ "$only" != new ]; then
  sha=$(git rev-parse --short=12 "$old^{commit}" 2>/dev/null) || die "option -old: '$old' is not a commit"
  [ -f "/tmp/tessal-ref-$sha/build/CMakeCache.txt" ] || echo "Building $sha under /tmp/tessal-ref-$sha"
  . "$root/bench/ref_build.sh"
  ref_build "$sha" "$jobs_build" Tessal || die "building $sha failed"
  [ -x "$refdir/build/Tessal" ] || die "no Tessal in $refdir/build"
  builds+=(--build old "$refdir/build/Tessal" "commit $sha" "$old_opts")
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal tessal-summary -j "$jobs_build" >/dev/null || die "building the current tree failed"
if [ "$only" != old ]; then
  label="the working tree at $(git rev-parse --short=12 HEAD)"
  git diff --quiet HEAD -- src CMakeLists.txt || label+=" with uncommitted changes"
  builds+=(--build new "$root/build/Tessal" "$label" "$new_opts")
fi

mkdir -p "$out"
exec "$python" bench/convergence.py --scenarios-dir bench/scenarios --scenarios "$scenarios" --out "$out" \
  --summary "$root/build/tessal-summary" "${builds[@]}" --budget "$budget" --seeds "$seeds" --jobs "$jobs" \
  --burnin-share "$share" --burnin "$burnin" --thin "$thin" --samples "$samples"
