#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j 2 --timeout 600
cd ..
# The client's unit tests, then the browser tests against build/tessarine-server.
(cd client && npx vitest run)
(cd e2e && npx vitest run)
