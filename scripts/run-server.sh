#!/usr/bin/env bash
# Builds and runs the service (plain HTTP on PORT or 4442). Extra arguments go to the
# executable, e.g. -browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target tessarine-server
exec build/tessarine-server "$@"
