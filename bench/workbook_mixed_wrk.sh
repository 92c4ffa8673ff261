#!/usr/bin/env bash
# Mixed workbook load: 80 % reads (GET one workbook, GET its content), 20 % writes (content
# saves of about 20 KB, recent-item reports) over 20 workbooks, one signed-in user, wrk with
# 2 threads and 50 connections. Production mode (no per-request log lines).
#   bench/workbook_mixed_wrk.sh [build folder]     (default: build)
# Needs wrk and curl.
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
token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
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
XDG_CONFIG_HOME=$work PORT=$PORT NODE_ENV=production $SERVER 2>"$work/prod.err" >/dev/null &
pid=$!
wait_up

WB_IDS=$WB_IDS SESSION=$session TOKEN=$token \
  wrk -t2 -c50 -d"$DURATION" --latency -s bench/workbook_mixed.lua "$base" | tee "$work/wrk.txt"
if grep -q "Non-2xx" "$work/wrk.txt"; then echo "FAILED: non-2xx responses"; exit 1; fi
kill -TERM $pid; wait $pid || true
