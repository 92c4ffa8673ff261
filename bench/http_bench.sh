#!/usr/bin/env bash
# HTTP benchmarks of tessarine-server, run by hand after scripts/build.sh:
#  1. static file throughput against nginx serving the same files (wrk, 2 threads,
#     50 connections, keep-alive), per file, in alternating rounds: every file the index page
#     names, the fonts its style sheet names, the script loader and a file of about 1 KB.
#     Twice: both servers sending the files as they are, then both sending gzip (nginx with
#     gzip_static and the same .gz files ours embeds). Per file: the mean req/s of each, the
#     ratio ours/nginx of the means and the median of the per-round ratios, and each server's
#     CPU time per request;
#  2. requests per second and p99 latency of GET /view/api/app/init;
#  3. idle resident memory after start, and time from exec to the first answered request.
# Needs wrk and nginx (TESSARINE_BENCH_DEPS=1 bash scripts/install-deps.sh).
#   DURATION=5s ROUNDS=3 bash bench/http_bench.sh     (FILES="assets/x.js ..." to choose files;
#   SERVER_CPUS=2,3 WRK_CPUS=6,7 to hold both servers to the same two cores, wrk apart)
set -euo pipefail
cd "$(dirname "$0")/.."
SERVER=${SERVER:-build/tessarine-server}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. bench/lib.sh

FILES=$(client_files)
echo "files: $FILES"

# nginx on a loopback port, and ours.
start_nginx "listen 127.0.0.1:18081;"
XDG_CONFIG_HOME=$work PORT=18082 NODE_ENV=production $SERVER 2>"$work/server.err" >/dev/null &
server_pid=$!
sleep 1
pin_server $server_pid

summary=()
compare_both_codings http://127.0.0.1:18081 http://127.0.0.1:18082 $server_pid
echo "summary (mean req/s of $ROUNDS rounds of $DURATION; CPU us per request):"
printf '  %s\n' "${summary[@]}"

echo "app/init:"
wrk -t2 -c50 -d"$DURATION" --latency "http://127.0.0.1:18082/view/api/app/init" |
  awk '/Requests\/sec/ {print "  " $0} / 99%/ {print "  p99 " $2}'

kill -TERM $server_pid; wait $server_pid || true

# Idle memory and start-up time of a fresh process.
XDG_CONFIG_HOME=$work PORT=18083 $SERVER 2>/dev/null >/dev/null &
pid=$!
sleep 1
echo "idle RSS: $(awk '/VmRSS/ {print $2 " " $3}' /proc/$pid/status)"
kill -TERM $pid; wait $pid || true

times=()
for i in $(seq 10); do
  start=$(date +%s%N)
  XDG_CONFIG_HOME=$work PORT=18084 $SERVER 2>/dev/null >/dev/null &
  pid=$!
  until curl -s -o /dev/null http://127.0.0.1:18084/view/api/app/init; do sleep 0.001; done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
  kill -TERM $pid; wait $pid || true
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "exec to first answer: median %.1f ms, max %.1f ms\n", a[int((NR+1)/2)]/1000, a[NR]/1000}'
