#!/usr/bin/env bash
# Installs the Debian packages Tessal needs to build and test, skipping those already present.
set -euo pipefail

# python3-matplotlib draws the pictures of tessal-summary -plot; libhts-dev reads VCF and BCF.
packages=(cmake g++ make pkg-config libgsl-dev libgtest-dev libhts-dev python3-matplotlib)
# The whole-chromosome workflow: snakemake runs it and bcftools reads the records it splits into
# windows; its test simulates data with scrm and compresses and indexes them with tabix's tools.
packages+=(snakemake bcftools scrm tabix)
# strace watches the order of the syncs around a checkpoint's rename in the test of its durability.
packages+=(strace)
# The tests read tessal-summary's bedGraph and BED back with bedtools, as genome tools read them.
packages+=(bedtools)
# The fuzz targets need clang with its libFuzzer runtime.
if [ -n "${TESSAL_FUZZ_DEPS:-}" ]; then packages+=(clang libclang-rt-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "Missing packages (${missing[*]}) and no root rights to install them." >&2
  exit 1
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
