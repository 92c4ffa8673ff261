#!/usr/bin/env bash
# Scale-out of the shared-nothing service: the mixed workbook load (bench/workbook_mixed.lua)
# against 1, 2 and 3 instances on one database, each instance held to a CPU quota in a
# cgroup of its own (v1 cpu.cfs_quota_us, or v2 cpu.max), so that the machine's cores are not
# what limits; the database server and the load generator run unconstrained. Then the same
# load on SQLite (one instance, same quota) for the processor time per request.
#
#   bench/cluster_scale.sh [build folder]                   (default: build)
#   MODE=mariadb|galera  one MariaDB server (default), or a three-node Galera cluster with
#                        instance i on node i
#   QUOTA=0.15           processor share of each instance (cores)
#   CONNS=8              wrk connections per instance;  DURATION=20s per step
# Prints per step the requests per second, errors, the speed-up over one instance, the
# processor time per request and the SQL statements per request (from the statement log).
# Needs root (cgroups), wrk, curl, mariadb-server (and galera-4, rsync for MODE=galera).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$(cd "$BUILD" && pwd)/tessarine-server
MODE=${MODE:-mariadb}
QUOTA=${QUOTA:-0.15}
CONNS=${CONNS:-8}
DURATION=${DURATION:-20s}
PORT=${PORT:-18193}
work=$(mktemp -d)
cgroups=()

cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  for g in "${cgroups[@]}"; do rmdir "$g" 2>/dev/null || true; done
  if [ "$MODE" = galera ]; then bash tests/support/galera.sh clean "$work/db" >/dev/null 2>&1 || true
  else bash tests/support/mariadb.sh clean "$work/db" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A cgroup limited to $QUOTA of a core; prints the file that takes a process id.
make_cgroup() {
  local name=tessarine-bench-$$-$1 period=100000 quota
  quota=$(awk -v q="$QUOTA" 'BEGIN {printf "%d", q * 100000}')
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then  # v2
    local g=/sys/fs/cgroup/$name
    grep -qw cpu /sys/fs/cgroup/cgroup.subtree_control || echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
    mkdir -p "$g"
    echo "$quota $period" >"$g/cpu.max"
    cgroups+=("$g")
    echo "$g/cgroup.procs"
  else  # v1
    local g=/sys/fs/cgroup/cpu/$name
    mkdir -p "$g"
    echo $period >"$g/cpu.cfs_period_us"
    echo "$quota" >"$g/cpu.cfs_quota_us"
    cgroups+=("$g")
    echo "$g/cgroup.procs"
  fi
}

# Processor time (user + system) of a process so far, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

if [ "$MODE" = galera ]; then
  bash tests/support/galera.sh start "$work/db" >/dev/null
  . "$work/db/env"
  nodes=("$NODE1_PORT" "$NODE2_PORT" "$NODE3_PORT")
  mariadb --no-defaults -uroot --socket="$work/db/nodes/node1/mysqld.sock" -e "CREATE DATABASE bench"
  db_env() {  # instance $1 works on node $1 and fails over to the others
    local hosts="" k
    for k in 0 1 2; do hosts+="${hosts:+,}127.0.0.1:${nodes[$((($1 + k) % 3))]}"; done
    echo DB_TYPE=mysql DB_HOST="$hosts" DB_USER=tessarine DB_PASSWORD="$(cat "$work/db/password")" \
      DB_NAME=bench SECURE_SESSION_KEY=$(printf %064d 7)
  }
else
  bash tests/support/mariadb.sh start "$work/db" >/dev/null
  mariadb --no-defaults -uroot --socket="$work/db/mysqld.sock" -e "CREATE DATABASE bench"
  db_env() {
    echo DB_TYPE=mysql DB_HOST=127.0.0.1 DB_PORT="$(cat "$work/db/port")" DB_USER=tessarine \
      DB_PASSWORD="$(cat "$work/db/password")" DB_NAME=bench SECURE_SESSION_KEY=$(printf %064d 7)
  }
fi

. bench/lib.sh

# Sets up the account, its session and 20 workbooks through one development-mode instance on
# the database of the environment given; leaves WB_IDS, session and token.
prepare() {
  base="http://127.0.0.1:$PORT"
  start_signed_in "$@"
  session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
  token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")  # bound to the session
  local auth=(-H "Cookie: zqv_session=$session; csrf_token=$token" -H "X-CSRF-TOKEN: $token")
  local ids=() i id
  for i in $(seq 20); do
    id=$(curl -s "${auth[@]}" -H 'Content-Type: application/json' \
      -d "{\"name\":\"Workbook $i\",\"description\":\"bench\"}" "$base/view/api/workbook/create" |
      sed -n 's/^{"data":{"id":"\([0-9a-f]*\)".*/\1/p')
    [ -n "$id" ] || { echo "workbook create failed"; exit 1; }
    ids+=("$id")
  done
  WB_IDS=$(IFS=,; echo "${ids[*]}")
  kill -TERM "$pid"; wait "$pid" || true
}

# One step: $1 instances on the database of db_env (or SQLite with "sqlite"); prints one line.
step() {
  local n=$1 engine=$2 i pids=() before=() reqs=0 errs=0 rps=0 cpu=0 stmts=0
  for i in $(seq 0 $((n - 1))); do
    local envs=()
    [ "$engine" = sqlite ] || read -r -a envs <<<"$(db_env "$i")"
    # The statement log (off in production unless asked for) counts the statements.
    env "${envs[@]}" XDG_CONFIG_HOME="$work" PORT=$((PORT + 1 + i)) NODE_ENV=production TESSARINE_LOG_SQL=1 \
      "$SERVER" 2>"$work/inst$i.err" >"$work/inst$i.out" &
    pids+=($!)
    echo "${pids[$i]}" >"$(make_cgroup "$n-$i")"
  done
  for i in $(seq 0 $((n - 1))); do base="http://127.0.0.1:$((PORT + 1 + i))" wait_up; done
  # A short warm-up fills the pools and caches; the measurement starts after it.
  local warm=()
  for i in $(seq 0 $((n - 1))); do
    WB_IDS=$WB_IDS SESSION=$session TOKEN=$token wrk -t1 -c"$CONNS" -d2s \
      -s bench/workbook_mixed.lua "http://127.0.0.1:$((PORT + 1 + i))" >/dev/null &
    warm+=($!)
  done
  wait "${warm[@]}"
  sleep 0.5
  local logged=0
  for i in $(seq 0 $((n - 1))); do
    before+=("$(ticks "${pids[$i]}")")
    logged=$((logged + $(grep -c 'rows:' "$work/inst$i.out" || true)))
  done
  local wrks=()
  for i in $(seq 0 $((n - 1))); do
    WB_IDS=$WB_IDS SESSION=$session TOKEN=$token wrk -t1 -c"$CONNS" -d"$DURATION" --latency \
      -s bench/workbook_mixed.lua "http://127.0.0.1:$((PORT + 1 + i))" >"$work/wrk$i.txt" &
    wrks+=($!)
  done
  wait "${wrks[@]}"
  local hz
  hz=$(getconf CLK_TCK)
  for i in $(seq 0 $((n - 1))); do
    local after
    after=$(ticks "${pids[$i]}")
    cpu=$((cpu + after - before[i]))
    reqs=$((reqs + $(awk '/requests in/ {print $1}' "$work/wrk$i.txt")))
    errs=$((errs + $(awk '/Non-2xx/ {n += $NF} /Socket errors/ {gsub(",", ""); n += $4 + $6 + $8 + $10} END {print n + 0}' "$work/wrk$i.txt")))
    rps=$(awk -v a="$rps" '/^Requests\/sec:/ {printf "%.1f", a + $2}' "$work/wrk$i.txt")
    stmts=$((stmts + $(grep -c 'rows:' "$work/inst$i.out" || true)))
  done
  for p in "${pids[@]}"; do kill -TERM "$p"; wait "$p" || true; done
  stmts=$((stmts - logged))
  local retries
  retries=$(cat "$work"/inst*.out | grep -c 'database retry' || true)
  awk -v e="$engine" -v n="$n" -v rps="$rps" -v errs="$errs" -v cpu="$cpu" -v hz="$hz" \
    -v reqs="$reqs" -v st="$stmts" -v base="${BASE_RPS:-0}" -v r="$retries" 'BEGIN {
      printf "%-8s %9d %10.1f %7d %8s %12.3f %10.2f %8d\n", e, n, rps, errs,
        (base > 0 ? sprintf("%.2fx", rps / base) : "-"), cpu / hz * 1000 / reqs, st / reqs, r }'
  rm -f "$work"/inst*.out
}

echo "mode $MODE, quota $QUOTA core per instance, $CONNS connections per instance, $DURATION per step"
read -r -a prep <<<"$(db_env 0)"
prepare "${prep[@]}"
printf '%-8s %9s %10s %7s %8s %12s %10s %8s\n' engine instances "req/s" errors speedup \
  "cpu-ms/req" "stmts/req" retries
line=$(step 1 "$MODE")
echo "$line"
BASE_RPS=$(echo "$line" | awk '{print $3}')
step 2 "$MODE"
step 3 "$MODE"
# SQLite: the same load and quota on one instance, for the processor time per request.
rm -f "$work/tessarine/tessarine.db"*
prepare
BASE_RPS=0 step 1 sqlite
