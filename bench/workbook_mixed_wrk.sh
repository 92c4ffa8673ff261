#!/usr/bin/env bash
# Mixed workbook load: 80 % reads (GET one workbook, GET its content), 20 % writes (content
# saves of about 20 KB, recent-item reports) over 20 workbooks, one signed-in user, wrk with
# 2 threads and 50 connections. Production mode (no per-request log lines).
#   bench/workbook_mixed_wrk.sh [build folder]     (default: build)
# Needs wrk and curl. The database is the one the DB_ variables name (SQLite without them);
# INSTANCES=2 runs a second instance on PORT+1 on the same database and session key, and
# splits the connections between the two (one wrk each, run at the same time).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
DURATION=${DURATION:-15s}
PORT=${PORT:-18093}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$PORT"

. bench/lib.sh

# 1. Development mode (local sign-up): the first account administers the installation, so it
#    may create workbooks. The session key stays in the configuration folder, so the cookie
#    outlives the restart below.
start_signed_in
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
[ -n "$session" ] || { echo "no session cookie"; exit 1; }
token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")  # bound to the session
auth=(-H "Cookie: zqv_session=$session; csrf_token=$token" -H "X-CSRF-TOKEN: $token")

ids=()
for i in $(seq 20); do
  id=$(curl -s "${auth[@]}" -H 'Content-Type: application/json' \
    -d "{\"name\":\"Workbook $i\",\"description\":\"bench\"}" "$base/view/api/workbook/create" |
    sed -n 's/^{"data":{"id":"\([0-9a-f]*\)".*/\1/p')
  [ -n "$id" ] || { echo "workbook create failed"; exit 1; }
  ids+=("$id")
done
WB_IDS=$(IFS=,; echo "${ids[*]}")
echo "workbooks: ${#ids[@]}"
kill -TERM $pid; wait $pid || true

# 2. Production mode under load.
INSTANCES=${INSTANCES:-1}
pids=()
for i in $(seq 0 $((INSTANCES - 1))); do
  XDG_CONFIG_HOME=$work PORT=$((PORT + i)) NODE_ENV=production $SERVER 2>"$work/prod$i.err" >/dev/null &
  pids+=($!)
done
for i in $(seq 0 $((INSTANCES - 1))); do base="http://127.0.0.1:$((PORT + i))" wait_up; done

for i in $(seq 0 $((INSTANCES - 1))); do
  WB_IDS=$WB_IDS SESSION=$session TOKEN=$token \
    wrk -t$((2 / INSTANCES > 0 ? 2 / INSTANCES : 1)) -c$((50 / INSTANCES)) -d"$DURATION" --latency \
    -s bench/workbook_mixed.lua "http://127.0.0.1:$((PORT + i))" >"$work/wrk$i.txt" &
done
for i in $(seq 0 $((INSTANCES - 1))); do
  while ! grep -q "Transfer/sec" "$work/wrk$i.txt" 2>/dev/null; do sleep 0.2; done
  [ "$INSTANCES" -gt 1 ] && echo "-- instance $((i + 1)) (port $((PORT + i)))"
  cat "$work/wrk$i.txt"
done
cat "$work"/wrk*.txt >"$work/wrk.txt"
if grep -q "Non-2xx" "$work/wrk.txt"; then echo "FAILED: non-2xx responses"; exit 1; fi
for p in "${pids[@]}"; do kill -TERM "$p"; wait "$p" || true; done
