#!/usr/bin/env bash
# The caller's workbook list (GET /view/api/workbook/list/my) at 1,000 and 10,000 workbooks,
# on SQLite and on MariaDB, over HTTP against the real service: the workbooks are made through
# the API (one curl process, one connection), then the list is fetched ROUNDS times per engine
# and size, the engines alternating, plain and with gzip. Prints min and median of curl's
# total time per request, and the reply's size.
#   bench/workbook_list_engines.sh [build folder]     (default: build; ROUNDS=15)
# Needs curl and mariadb-server (a private server is started in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
ROUNDS=${ROUNDS:-15}
top=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; bash tests/support/mariadb.sh clean "$top/db" >/dev/null 2>&1 || true; rm -rf "$top"' EXIT
bash tests/support/mariadb.sh start "$top/db" >/dev/null

. bench/lib.sh

# Starts one service per engine (SQLite: PORT 18110; MariaDB: 18111), signs a user up on
# each and makes 10,000 workbooks; leaves the cookie header in $top/<engine>.auth.
prepare() {  # engine, port, env assignments...
  local engine=$1
  PORT=$2
  shift 2
  work=$top/$engine
  mkdir -p "$work"
  base="http://127.0.0.1:$PORT"
  start_signed_in "$@"
  local session token
  session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
  [ -n "$session" ] || { echo "$engine: no session cookie"; exit 1; }
  token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")  # bound to the session
  printf 'Cookie: zqv_session=%s; csrf_token=%s\nX-CSRF-TOKEN: %s\n' "$session" "$token" "$token" >"$work/auth"
  echo "$base" >"$work/base"
}

make_workbooks() {  # engine, count
  local work=$top/$1 base
  base=$(cat "$work/base")
  awk -v n="$2" -v base="$base" -v auth="$work/auth" 'BEGIN {
    for (i = 1; i <= n; i++) {
      printf "url = \"%s/view/api/workbook/create\"\n", base
      printf "header = \"@%s\"\nheader = \"Content-Type: application/json\"\n", auth
      printf "data = \"{\\\"name\\\":\\\"Workbook %d\\\",\\\"description\\\":\\\"bench\\\"}\"\n", i
      printf "output = \"/dev/null\"\n"
      if (i < n) print "next"
    }
  }' >"$work/create.cfg"
  curl -s -K "$work/create.cfg"
}

fetch_times() {  # engine, encoding ("" or gzip) -> ROUNDS lines "seconds bytes"
  local work=$top/$1 base
  base=$(cat "$work/base")
  for _ in $(seq "$ROUNDS"); do
    curl -s -o /dev/null -H "@$work/auth" ${2:+-H "Accept-Encoding: $2"} \
      -w '%{time_total} %{size_download}\n' "$base/view/api/workbook/list/my"
  done
}

summary() {  # label < lines "seconds bytes"
  sort -n | awk -v label="$1" '{t[NR] = $1 * 1000; b = $2} END {
    printf "  %-28s min %7.1f ms  median %7.1f ms  reply %8d B\n", label, t[1], t[int((NR + 1) / 2)], b }'
}

mariadb --no-defaults -uroot --socket="$top/db/mysqld.sock" -e "CREATE DATABASE tessarine_list"
prepare sqlite 18110
prepare mariadb 18111 DB_TYPE=mysql DB_SOCKET="$top/db/mysqld.sock" DB_USER=tessarine \
  DB_PASSWORD="$(cat "$top/db/password")" DB_NAME=tessarine_list SECURE_SESSION_KEY=$(printf %064d 7)
have=0
for size in 1000 10000; do
  for engine in sqlite mariadb; do make_workbooks "$engine" $((size - have)); done
  have=$size
  echo "== $size workbooks"
  for encoding in "" gzip; do
    for engine in sqlite mariadb; do : >"$top/$engine.times"; done
    # Alternating: one fetch of each engine per round.
    for _ in $(seq "$ROUNDS"); do
      for engine in sqlite mariadb; do ROUNDS=1 fetch_times "$engine" "$encoding" >>"$top/$engine.times"; done
    done
    for engine in sqlite mariadb; do
      summary "$engine ${encoding:-plain}" <"$top/$engine.times"
    done
  done
done
