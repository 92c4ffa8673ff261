#!/usr/bin/env bash
# Guarded GET throughput: GET /view/api/user/lov?q=a with a valid session cookie and CSRF
# header over 1,000 accounts, against the unguarded GET /view/api/app/init in the same run
# (wrk, 2 threads, 50 connections, alternating rounds). Production mode, so neither route
# writes a "handler info" line per request.
# Then the cost of the per-request account check (sessions follow the account): the guarded
# GET on the service as built (the account's state kept 2 s per instance), the same with
# TESSARINE_ACCOUNT_CACHE_MS=0 (a database read per request), and the baseline build
# tessarine-server-sealed-only (the sealed session alone), in alternating rounds.
#   bench/identity_lov_wrk.sh [build folder]     (default: build)
# Needs wrk, curl and sqlite3.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
BASELINE=$BUILD/tessarine-server-sealed-only
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-2}
PORT=${PORT:-18092}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$PORT"

. bench/lib.sh

# 1. Development mode: sign one local account up and log in (the session key stays in the
#    configuration folder, so the cookie outlives the restart below).
start_signed_in
kill -TERM $pid; wait $pid || true
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
[ -n "$session" ] || { echo "no session cookie"; exit 1; }

# 2. 999 more accounts, straight into the database, their e-mails beginning with the letters
#    of the alphabet in turn (so q=a matches about one in 26).
db="$work/tessarine/tessarine.db"
{
  echo "BEGIN;"
  for i in $(seq 1 999); do
    p=$(printf "\\$(printf '%03o' $((97 + i % 26)))")
    id=$(printf '%032x' "$i")
    echo "INSERT INTO user (id,version,created_date,created_by_id,updated_date,updated_by_id,name,email,is_active,role)" \
         "VALUES ('$id',1,'2024-01-01 00:00:00+00:00','$id','2024-01-01 00:00:00+00:00','$id','User $i','${p}user$i@example.com',1,'editor');"
  done
  echo "COMMIT;"
} | sqlite3 "$db"
echo "accounts: $(sqlite3 "$db" 'SELECT COUNT(*) FROM user') ($(sqlite3 "$db" "SELECT COUNT(*) FROM user WHERE email LIKE 'a%'") match q=a)"

# 3. Production mode, both routes alternately.
XDG_CONFIG_HOME=$work PORT=$PORT NODE_ENV=production $SERVER 2>"$work/prod.err" >/dev/null &
pid=$!
wait_up
token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")  # bound to the session
status=$(curl -s -o "$work/lov.json" -w '%{http_code}' -H "Cookie: zqv_session=$session; csrf_token=$token" \
  -H "X-CSRF-TOKEN: $token" "$base/view/api/user/lov?q=a")
echo "guarded probe: status $status, $(grep -o '"email"' "$work/lov.json" | wc -l) items, $(stat -c %s "$work/lov.json") bytes"
[ "$status" = 200 ] || exit 1

rate() { awk '/Requests\/sec/ {print $2}'; }
guarded() {
  wrk -t2 -c50 -d"$DURATION" -H "Cookie: zqv_session=$session; csrf_token=$token" \
    -H "X-CSRF-TOKEN: $token" "$base/view/api/user/lov?q=$1" | rate
}
g=0; z=0; a=0
for i in $(seq "$ROUNDS"); do
  gr=$(guarded a)
  zr=$(guarded zzz)
  ar=$(wrk -t2 -c50 -d"$DURATION" "$base/view/api/app/init" | rate)
  echo "round $i: user/lov?q=a $gr req/s, user/lov?q=zzz (no match) $zr req/s, app/init $ar req/s"
  g=$(echo "$g + $gr" | bc -l); z=$(echo "$z + $zr" | bc -l); a=$(echo "$a + $ar" | bc -l)
done
echo "mean: user/lov?q=a $(echo "$g / $ROUNDS" | bc) req/s, q=zzz $(echo "$z / $ROUNDS" | bc) req/s," \
  "app/init $(echo "$a / $ROUNDS" | bc) req/s; ratio q=a/app-init $(echo "scale=3; $g / $a" | bc)"
kill -TERM $pid; wait $pid || true

# 4. The account check: each variant started in turn on the same database, the guarded GET
#    measured for each; rounds alternate so that a busy moment of the machine falls on all.
[ -x "$BASELINE" ] || { echo "no $BASELINE (built with the benchmarks)"; exit 1; }
variant() {  # variant name -> req/s of the guarded GET
  case $1 in
    cached) XDG_CONFIG_HOME=$work PORT=$PORT NODE_ENV=production $SERVER 2>/dev/null >/dev/null & ;;
    uncached) TESSARINE_ACCOUNT_CACHE_MS=0 XDG_CONFIG_HOME=$work PORT=$PORT NODE_ENV=production \
                $SERVER 2>/dev/null >/dev/null & ;;
    sealed) XDG_CONFIG_HOME=$work PORT=$PORT NODE_ENV=production $BASELINE 2>/dev/null >/dev/null & ;;
  esac
  pid=$!
  wait_up
  guarded a
  kill -TERM $pid; wait $pid || true
}
declare -A runs
for i in $(seq "$ROUNDS"); do
  line="round $i:"
  for v in sealed cached uncached; do
    r=$(variant $v)
    runs[$v]="${runs[$v]:-} $r"
    line="$line $v $r req/s,"
  done
  echo "${line%,}"
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
minmax() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }
ref=$(echo "${runs[sealed]}" | median)
for v in sealed cached uncached; do
  m=$(echo "${runs[$v]}" | median)
  echo "$v: median $m req/s (min-max $(echo "${runs[$v]}" | minmax)); vs sealed $(echo "scale=3; $m / $ref" | bc)"
done
