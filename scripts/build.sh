#!/usr/bin/env bash
# Configures and builds everything (client, service, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/ccache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# Every core, unless the caller chose a number (CMAKE_BUILD_PARALLEL_LEVEL).
jobs=(-j "$(nproc)")
[ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || jobs=()
cmake --build build "${jobs[@]}" "$@"
