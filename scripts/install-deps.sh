#!/usr/bin/env bash
# Installs what building, running and testing need (fuzzing included: clang, libFuzzer and
# the symbolizer for its stacks): Debian packages (only when one is
# missing, so a prepared machine pays nothing) and the web client's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git curl openssl ca-certificates
  libboost-dev nlohmann-json3-dev libfmt-dev
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev libsimdjson-dev libcrypt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm-14
)
# Node.js 20 or newer builds the client; install Debian's only when there is none at all.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
if [ "${TESSARINE_BENCH_DEPS:-}" = 1 ]; then packages+=(wrk nginx-light bc); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The client's packages, exactly as locked.
if [ ! -d client/node_modules ] || [ client/package-lock.json -nt client/node_modules/.package-lock.json ]; then
  (cd client && npm ci --no-audit --no-fund)
fi
