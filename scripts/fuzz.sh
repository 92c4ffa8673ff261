#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, into build-fuzz/) and runs each for the given
# number of seconds, then prints per target its executions, executions per second and
# findings. Exits 1 when any target found something; the inputs are kept in
# build-fuzz/findings/<target>/ and the run's output in build-fuzz/logs/<target>.log.
#
#   bash scripts/fuzz.sh SECONDS [TARGET...]     (targets: the names of fuzz/*.cpp)
#
# FUZZ_JOBS=N runs N targets at once (default 1). Inputs that reach new code are kept in
# build-fuzz/corpus/<target>/ for the next run; the committed seeds in fuzz/corpus/ are
# only read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

bash scripts/install-deps.sh
source scripts/ccache.sh
# The client is not needed here: whatever client/dist holds is embedded.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARINE_FUZZ=ON -DTESSARINE_BUILD_CLIENT=OFF -DTESSARINE_BUILD_TESTS=OFF \
  -DTESSARINE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]}")

out=$root/build-fuzz
mkdir -p "$out/logs" "$out/scratch"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi

run_one() {
  local t=$1
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  # Run from a scratch folder: nothing a target does may land in the work tree.
  (cd "$out/scratch" &&
    "$out/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
      "$out/corpus/$t" "$root/fuzz/corpus/$t") >"$out/logs/$t.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  [ -f "fuzz/$t.cpp" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  rm -f "$out/findings/$t"/* 2>/dev/null || true
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "${FUZZ_JOBS:-1}" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-16s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  log=$out/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  # Slow inputs are kept too (slow-unit-*) but are no finding: a busy machine makes them.
  findings=$(find "$out/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  rate=-
  if [ -n "$execs" ] && [ -n "$time" ] && [ "$time" -gt 0 ]; then rate=$((execs / time)); fi
  # A target that ends without its final statistics crashed in a way libFuzzer could not
  # catch (or did not start): that is a finding too.
  if [ -z "$execs" ] && [ "$findings" -eq 0 ]; then findings=1; fi
  printf '%-16s %14s %10s %9s\n' "$t" "${execs:--}" "$rate" "$findings"
  if [ "$findings" -gt 0 ]; then
    status=1
    echo "--- $t: $log" >&2
    grep -E -A40 '^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|^INFO: Seed' "$log" \
      | grep -v '^INFO: Seed' | head -80 >&2 || tail -40 "$log" >&2
    ls "$out/findings/$t" >&2 || true
  fi
done
exit $status
