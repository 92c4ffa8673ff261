#!/usr/bin/env bash
# Content saves on a three-node Galera cluster from 1, 2 and 3 instances, either each
# instance on a node of its own (MODE=spread) or all on node 1 with the others as fall-backs
# (MODE=one): saves per second, p99, errors and the retries the instances logged.
#
#   bench/galera_saves.sh [build folder]      (default: build)
#   MODE=spread|one|both (default both)   CONNS=8 wrk connections per instance
#   DURATION=10s per step                 WORKBOOKS=60 workbooks the saves are spread over
#   GALERA_DIR=folder of a cluster started with tests/support/galera.sh (else one is started)
#   SERVER=another tessarine-server to measure (e.g. a build without causal reads)
# Needs wrk, curl, mariadb-server, galera-4, rsync.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=${SERVER:-$(cd "$BUILD" && pwd)/tessarine-server}
MODE=${MODE:-both}
CONNS=${CONNS:-8}
DURATION=${DURATION:-10s}
WORKBOOKS=${WORKBOOKS:-60}
PORT=${PORT:-18293}
work=$(mktemp -d)
own_cluster=
if [ -z "${GALERA_DIR:-}" ]; then
  GALERA_DIR=$work/db
  own_cluster=1
  bash tests/support/galera.sh start "$GALERA_DIR" >/dev/null
fi
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$own_cluster" ] && bash tests/support/galera.sh clean "$GALERA_DIR" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
. "$GALERA_DIR/env"
nodes=("$NODE1_PORT" "$NODE2_PORT" "$NODE3_PORT")
schema=bench_$$
mariadb --no-defaults -uroot --socket="$GALERA_DIR/nodes/node1/mysqld.sock" -e "CREATE DATABASE $schema"
key=$(printf '%064d' 7)
db_env() {  # $1: the node listed first
  local hosts="" k
  for k in 0 1 2; do hosts+="${hosts:+,}127.0.0.1:${nodes[$((($1 + k) % 3))]}"; done
  echo DB_TYPE=mysql DB_HOST="$hosts" DB_USER=tessarine DB_PASSWORD="$(cat "$GALERA_DIR/password")" \
    DB_NAME=$schema SECURE_SESSION_KEY=$key
}
. bench/lib.sh
base="http://127.0.0.1:$PORT"
read -r -a envs <<<"$(db_env 0)"
start_signed_in "${envs[@]}"
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")
ids=()
for i in $(seq "$WORKBOOKS"); do
  ids+=("$(curl -s -H "Cookie: zqv_session=$session; csrf_token=$token" -H "X-CSRF-TOKEN: $token" \
    -H 'Content-Type: application/json' -d "{\"name\":\"W$i\",\"description\":\"bench\"}" \
    "$base/view/api/workbook/create" | sed -n 's/^{"data":{"id":"\([0-9a-f]*\)".*/\1/p')")
done
kill -TERM "$pid"; wait "$pid" || true
WB_IDS=$(IFS=,; echo "${ids[*]}")

step() {  # $1 mode, $2 instances
  local mode=$1 n=$2 i pids=() wrks=()
  for i in $(seq 0 $((n - 1))); do
    local first=$i
    [ "$mode" = one ] && first=0
    read -r -a envs <<<"$(db_env "$first")"
    env "${envs[@]}" XDG_CONFIG_HOME="$work/i$i" PORT=$((PORT + 1 + i)) NODE_ENV=production \
      "$SERVER" 2>"$work/inst$i.err" >"$work/inst$i.out" &
    pids+=($!)
  done
  for i in $(seq 0 $((n - 1))); do base="http://127.0.0.1:$((PORT + 1 + i))" wait_up; done
  for i in $(seq 0 $((n - 1))); do
    WB_IDS=$WB_IDS SESSION=$session TOKEN=$token wrk -t1 -c"$CONNS" -d2s \
      -s bench/workbook_saves.lua "http://127.0.0.1:$((PORT + 1 + i))" >/dev/null &
    wrks+=($!)
  done
  wait "${wrks[@]}"
  : >"$work/retries"
  for i in $(seq 0 $((n - 1))); do grep -c 'database retry' "$work/inst$i.out" >>"$work/retries" || true; done
  wrks=()
  for i in $(seq 0 $((n - 1))); do
    WB_IDS=$WB_IDS SESSION=$session TOKEN=$token wrk -t1 -c"$CONNS" -d"$DURATION" --latency \
      -s bench/workbook_saves.lua "http://127.0.0.1:$((PORT + 1 + i))" >"$work/wrk$i.txt" &
    wrks+=($!)
  done
  wait "${wrks[@]}"
  local before after=0
  before=$(awk '{s += $1} END {print s + 0}' "$work/retries")
  for i in $(seq 0 $((n - 1))); do after=$((after + $(grep -c 'database retry' "$work/inst$i.out" || true))); done
  for p in "${pids[@]}"; do kill -TERM "$p"; wait "$p" || true; done
  cat "$work"/wrk*.txt | awk -v mode="$mode" -v n="$n" -v retries=$((after - before)) '
    /^Requests\/sec:/ {rps += $2}
    /^p50/ {gsub(",", ""); p = $5 + 0; if (p > p99) p99 = p}
    /errors status/ {gsub(",", ""); errs += $5 + $7}
    END {printf "%-7s %9d %10.0f %10.1f %7d %8d\n", mode, n, rps, p99, errs, retries}'
  rm -f "$work"/wrk*.txt
}

printf '%-7s %9s %10s %10s %7s %8s\n' mode instances "saves/s" "p99 ms" errors retries
for mode in spread one; do
  [ "$MODE" = both ] || [ "$MODE" = "$mode" ] || continue
  for n in 1 2 3; do step "$mode" "$n"; done
done
mariadb --no-defaults -uroot --socket="$GALERA_DIR/nodes/node1/mysqld.sock" -e "DROP DATABASE $schema"
