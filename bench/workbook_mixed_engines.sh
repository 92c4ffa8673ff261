#!/usr/bin/env bash
# The mixed workbook load (bench/workbook_mixed_wrk.sh) three times in one run: on SQLite, on
# MariaDB with one instance, on MariaDB with two instances sharing the database; then one
# table of requests per second, p99 latency and errors.
#   bench/workbook_mixed_engines.sh [build folder]     (default: build; DURATION as there)
# Needs wrk, curl and mariadb-server (a private server is started in a temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
work=$(mktemp -d)
trap 'bash tests/support/mariadb.sh clean "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
bash tests/support/mariadb.sh start "$work/db"

run() {  # name, then env assignments for the run
  local name=$1
  shift
  echo "=== $name"
  env "$@" bash bench/workbook_mixed_wrk.sh "$BUILD" | tee "$work/$name.txt" || true
}
mysql_env() {
  mariadb --no-defaults -uroot --socket="$work/db/mysqld.sock" -e "CREATE DATABASE $1"
  echo DB_TYPE=mysql DB_SOCKET="$work/db/mysqld.sock" DB_USER=tessarine \
    DB_PASSWORD="$(cat "$work/db/password")" DB_NAME="$1" SECURE_SESSION_KEY=$(printf %064d 7)
}
run sqlite INSTANCES=1
# shellcheck disable=SC2046
run mariadb-1 INSTANCES=1 $(mysql_env bench1)
# shellcheck disable=SC2046
run mariadb-2 INSTANCES=2 $(mysql_env bench2)

echo
printf '%-10s %12s %12s %8s\n' engine "req/s" "p99" errors
for name in sqlite mariadb-1 mariadb-2; do
  f=$work/$name.txt
  rps=$(awk '/^Requests\/sec:/ {s += $2} END {printf "%.0f", s}' "$f")
  p99=$(awk '$1 == "99%" {print $2}' "$f" | paste -sd/ -)
  errs=$(awk '/Non-2xx/ {n += $NF} /Socket errors/ {gsub(",", ""); n += $4 + $6 + $8 + $10} END {print n + 0}' "$f")
  printf '%-10s %12s %12s %8s\n' "$name" "$rps" "$p99" "$errs"
done
