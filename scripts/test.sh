#!/usr/bin/env bash
# Builds everything and runs every test; then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), then each fuzz target for TESSARINE_FUZZ_SECONDS
# seconds (default 30; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step's start, in seconds since the run began: where a slow run spent its time.
phase() { echo "== $1 (at ${SECONDS} s)"; }
phase "build"
bash scripts/build.sh
phase "ctest"
(cd build && ctest --output-on-failure -j 2 --timeout 600)
# The client's and the browser tests' lint (ESLint) and formatting (Prettier), then the
# client's unit tests, then the browser tests against build/tessarine-server.
phase "client lint and unit tests"
(cd client && npm run lint && npm run format:check)
(cd e2e && npm run lint && npm run format:check)
(cd client && npx vitest run)
phase "browser tests"
# In a network namespace of its own: the services' ports cannot be taken by anything else.
(cd e2e && bash ../scripts/private-net.sh npx vitest run)

source scripts/ccache.sh
# The sanitized build embeds the client the first build left in client/dist.
phase "sanitized build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_SANITIZE=ON \
  -DTESSARINE_BUILD_CLIENT=OFF -DTESSARINE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$(nproc)" --target tessarine_tests
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The Galera cluster test runs once, in build/: under the sanitizers it would only repeat it
# at several times the cost.
phase "sanitized ctest"
(cd build-asan && ctest --output-on-failure -j 2 --timeout 900 -E '^galera')

seconds=${TESSARINE_FUZZ_SECONDS:-30}
if [ "$seconds" -gt 0 ]; then
  phase "fuzzing"
  # Two targets at a time: each fuzzer keeps one core busy, and a 2-core machine has two.
  FUZZ_JOBS=${FUZZ_JOBS:-2} bash scripts/fuzz.sh "$seconds"
fi
phase "done"
