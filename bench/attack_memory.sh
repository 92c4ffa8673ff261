#!/usr/bin/env bash
# Peak resident memory of tessarine-server under compressed bombs, slow readers of a large
# content and log-in bodies trickled through a proxy (bench/attack_memory.py says what each
# does and prints the figures).
#   bench/attack_memory.sh [server executable] [scenario ...]
#   (default: build/tessarine-server; scenarios bombs readers trickle)
#   PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 bench/attack_memory.sh  (the service
#   alone runs with that allocator, to compare allocators)
# Needs python3. The trickle scenario names 127.0.0.2 in TRUSTED_PROXIES.
set -euo pipefail
cd "$(dirname "$0")/.."
SERVER=${1:-build/tessarine-server}
shift || true
scenarios=${*:-bombs readers trickle}
PORT=${PORT:-18095}
for scenario in $scenarios; do
  work=$(mktemp -d)
  env ${PRELOAD:+LD_PRELOAD=$PRELOAD} XDG_CONFIG_HOME=$work PORT=$PORT TRUSTED_PROXIES=127.0.0.2 \
    "$SERVER" 2>"$work/err" >/dev/null &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/view/api/app/init" && break
    sleep 0.1
  done
  echo "== $scenario ($SERVER)"
  python3 bench/attack_memory.py "$PORT" "$pid" "$scenario" || true
  kill -TERM $pid; wait $pid || true
  rm -rf "$work"
done
