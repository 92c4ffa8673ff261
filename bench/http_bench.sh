#!/usr/bin/env bash
# HTTP benchmarks of tessarine-server, run by hand after scripts/build.sh:
#  1. static file throughput against nginx serving the same built asset (wrk, 2 threads,
#     50 connections, 10 s each, 5 alternating rounds), the ratio ours/nginx (of the means
#     and the median of the rounds) and each server's CPU time per request;
#  2. requests per second and p99 latency of GET /view/api/app/init;
#  3. idle resident memory after start, and time from exec to the first answered request.
# Needs wrk and nginx (TESSARINE_BENCH_DEPS=1 bash scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
SERVER=build/tessarine-server
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

asset=$(cd client/dist && ls assets/index-*.js | head -1)
echo "asset: /$asset ($(stat -c %s client/dist/$asset) bytes)"

# nginx on a loopback port, serving a copy of dist.
cp -r client/dist "$work/www"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<NGX
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;  # one line per request, as ours writes
  include /etc/nginx/mime.types;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:18081; root $work/www; }
}
NGX
nginx -c "$work/nginx/nginx.conf" &
XDG_CONFIG_HOME=$work PORT=18082 NODE_ENV=production $SERVER 2>"$work/server.err" >/dev/null &
server_pid=$!
sleep 1

# CPU time (utime + stime, in clock ticks) of the given processes and their threads.
ticks() { for p in "$@"; do awk '{print $14 + $15}' /proc/$p/stat; done | awk '{s += $1} END {print s}'; }
# nginx's master (its command line names our configuration) and its workers.
nginx_pids() { local m; m=$(pgrep -f "nginx -c $work" | head -1); echo "$m" $(pgrep -P "$m"); }
hz=$(getconf CLK_TCK)
# wrk against $1; prints "requests/s microseconds-of-server-CPU-per-request" for processes $2...
measure() {
  local url=$1; shift
  local before after out reqs
  before=$(ticks "$@")
  out=$(wrk -t2 -c50 -d"$DURATION" "$url")
  after=$(ticks "$@")
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "scale=2; ($after - $before) * 1000000 / $hz / $reqs" | bc)"
}
ours=0; theirs=0; ourCpu=0; theirCpu=0; ratios=()
npids=$(nginx_pids)
for i in $(seq "$ROUNDS"); do
  read -r n nc <<<"$(measure "http://127.0.0.1:18081/$asset" $npids)"
  read -r o oc <<<"$(measure "http://127.0.0.1:18082/$asset" $server_pid)"
  echo "round $i: nginx $n req/s ($nc us CPU/req), tessarine $o req/s ($oc us CPU/req)"
  ratios+=("$(echo "scale=3; $o / $n" | bc)")
  theirs=$(echo "$theirs + $n" | bc -l); ours=$(echo "$ours + $o" | bc -l)
  theirCpu=$(echo "$theirCpu + $nc" | bc -l); ourCpu=$(echo "$ourCpu + $oc" | bc -l)
done
echo "static: nginx $(echo "$theirs / $ROUNDS" | bc) req/s, tessarine $(echo "$ours / $ROUNDS" | bc) req/s, ratio $(echo "scale=3; $ours / $theirs" | bc)"
# The machine's speed drifts between rounds; the median of the per-round ratios is the
# steadier figure.
echo "median of the per-round ratios: $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
echo "server CPU per request: nginx $(echo "scale=2; $theirCpu / $ROUNDS" | bc) us, tessarine $(echo "scale=2; $ourCpu / $ROUNDS" | bc) us"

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
