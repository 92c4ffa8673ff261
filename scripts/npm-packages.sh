#!/usr/bin/env bash
# Installs the npm packages of each given folder (client, e2e) exactly as its package-lock.json
# says (npm ci), when its node_modules is missing or older than the lock file. The one way the
# scripts and the build install them.
#
#   bash scripts/npm-packages.sh FOLDER...
set -euo pipefail
for dir in "$@"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
