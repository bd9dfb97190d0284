#!/usr/bin/env bash
# Whether the genealogy proposals reach the prior on a data set of realistic size, with the
# program's uniform draws and with the shaped draws of -autotune (bench/prior_reach.cpp): at
# inverse temperature 0 the chain must sample the coalescent with recombination, which the tests'
# independent simulator draws directly. The graphs above the markers' common ancestors carry no
# signal and grow large at realistic rates; a sampler that does not reach them biases the rates it
# infers from them.
#
#   ./bench/prior_reach.sh [DATA] [RATE] [SAMPLES] [THIN] [SEED]
#
# Defaults: bench/scenarios/flat.txt (20 haplotypes, 95 markers over 50 kb), rate 100 per 1e6 bp
# in every gap (half the simulated background), 2000 samples every 200 proposals, seed 9. Each
# draw takes about a minute of CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-bench/scenarios/flat.txt}
rate=${2:-100}
samples=${3:-2000}
thin=${4:-200}
seed=${5:-9}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target tessal_core -j "$jobs" >/dev/null
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
g++ -O2 -std=c++17 -fopenmp -Isrc -Itests bench/prior_reach.cpp tests/arg_simulator.cpp tests/graph_fixtures.cpp \
  tests/stats.cpp build/libtessal_core.a $(pkg-config --libs htslib) -lgtest -lgsl -lgslcblas -lpthread \
  -o "$bin/prior_reach"
for draws in uniform shaped; do "$bin/prior_reach" "$data" "$rate" "$samples" "$thin" "$draws" "$seed"; done
