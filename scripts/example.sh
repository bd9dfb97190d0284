#!/usr/bin/env bash
# Installs what is missing, builds Tessal and tessal-summary and runs Tessal on the bundled
# haplotype example. The results are written next to a copy of the input, in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target Tessal tessal-summary -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p build/example
cp examples/haplotypes.txt build/example/
./build/Tessal build/example/haplotypes.txt -burnin 200 -iter 1000 -thin 20 -nChains 2 -seed 1 -autotune "$@"
echo
echo "Results: build/example/haplotypes.txt.{log,rho,rhoBackg,rec,hotsp,monitor}"
echo "Summarise them with: ./build/tessal-summary build/example/haplotypes.txt -plot"
