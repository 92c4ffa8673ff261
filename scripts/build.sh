#!/usr/bin/env bash
# Configures and builds everything (client, service, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
launcher=()
# ccache, where installed, makes rebuilds of unchanged sources cheap (several work trees share it).
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so another clone of the same sources finds the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# Every core, unless the caller chose a number (CMAKE_BUILD_PARALLEL_LEVEL).
jobs=(-j "$(nproc)")
[ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || jobs=()
cmake --build build "${jobs[@]}" "$@"
