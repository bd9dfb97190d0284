# Sourced by the benchmarks: builds an older commit's targets under /tmp/tessal-ref-<sha>, kept and
# reused by every benchmark, and sets refdir to that folder.
#
#   ref_build SHA JOBS TARGET...
ref_build() {
  local sha=$1 jobs=$2
  shift 2
  refdir=/tmp/tessal-ref-$sha
  if [ ! -f "$refdir/build/CMakeCache.txt" ]; then
    rm -rf "$refdir"
    mkdir -p "$refdir"
    git archive "$sha" | tar -x -C "$refdir/"
    cmake -S "$refdir" -B "$refdir/build" -DCMAKE_BUILD_TYPE=Release -DTESSAL_TESTS=OFF >/dev/null
  fi
  cmake --build "$refdir/build" --target "$@" -j "$jobs" >/dev/null
}
