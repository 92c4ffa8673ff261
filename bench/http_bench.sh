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
#   DURATION=5s ROUNDS=3 bash bench/http_bench.sh     (FILES="assets/x.js ..." to choose files)
set -euo pipefail
cd "$(dirname "$0")/.."
SERVER=build/tessarine-server
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# The files: local src/href values of the index page, url()s of its local style sheets, the
# script loader, and the file nearest 1 KB.
if [ -z "${FILES:-}" ]; then
  refs=$(grep -o '\(src\|href\)="/[^"]*"' client/dist/index.html | sed 's/^[a-z]*="\/\(.*\)"$/\1/')
  fonts=""
  for f in $refs; do
    case $f in *.css) fonts+=" $(grep -o 'url(/[^)]*)' "client/dist/$f" | sed 's/^url(\/\(.*\))$/\1/' | sort -u | tr '\n' ' ')" ;; esac
  done
  loader=$(cd client/dist && ls assets/require-*.js 2>/dev/null | head -1 || true)
  small=$(cd client/dist && find . -type f ! -name index.html -printf '%s %P\n' |
    awk '{d = $1 - 1024; if (d < 0) d = -d; print d, $2}' | sort -n | head -1 | cut -d' ' -f2)
  FILES=$(printf '%s\n' $refs $fonts $loader $small | awk '!seen[$0]++' | tr '\n' ' ')
fi
echo "files: $FILES"

# nginx on a loopback port, serving a copy of dist and, beside each file, the .gz variant the
# build made for ours (none where gzip would not make the file smaller).
cp -r client/dist "$work/www"
(cd build/dist_encoded && find . -name '*.gz' -exec cp --parents {} "$work/www/" \;)
# nginx's workers run as an unprivileged user when it is started as root: they must be able
# to read the copy (mktemp's folder is private), or every request is answered 403.
chmod -R a+rX "$work"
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
  gzip_static on; gzip_vary on;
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
# wrk against $1 with header $2; prints "requests/s microseconds-of-server-CPU-per-request"
# for processes $3...
measure() {
  local url=$1 header=$2; shift 2
  local before after out reqs
  before=$(ticks "$@")
  out=$(wrk -t2 -c50 -d"$DURATION" -H "$header" "$url")
  after=$(ticks "$@")
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "scale=2; ($after - $before) * 1000000 / $hz / $reqs" | bc)"
}
# The reply's Content-Encoding and size from the given port, as wrk's request would get it.
probe() {
  curl -s -o /dev/null -H "$2" -w '%{size_download} %header{content-encoding}' "http://127.0.0.1:$1/$3"
}
npids=$(nginx_pids)
summary=()
for mode in plain gzip; do
  header="Accept-Encoding: identity"
  [ $mode = gzip ] && header="Accept-Encoding: gzip"
  echo "== $mode ($header)"
  for f in $FILES; do
    read -r nSize nEnc <<<"$(probe 18081 "$header" "$f")"
    read -r oSize oEnc <<<"$(probe 18082 "$header" "$f")"
    # Both must send the same bytes, or the comparison means nothing.
    if [ "$nSize $nEnc" != "$oSize $oEnc" ]; then
      echo "  /$f: nginx sends '$nEnc $nSize', tessarine '$oEnc $oSize': skipped"; continue
    fi
    ours=0; theirs=0; ourCpu=0; theirCpu=0; ratios=()
    for i in $(seq "$ROUNDS"); do
      read -r n nc <<<"$(measure "http://127.0.0.1:18081/$f" "$header" $npids)"
      read -r o oc <<<"$(measure "http://127.0.0.1:18082/$f" "$header" $server_pid)"
      ratios+=("$(echo "scale=3; $o / $n" | bc)")
      theirs=$(echo "$theirs + $n" | bc -l); ours=$(echo "$ours + $o" | bc -l)
      theirCpu=$(echo "$theirCpu + $nc" | bc -l); ourCpu=$(echo "$ourCpu + $oc" | bc -l)
    done
    # The machine's speed drifts between rounds; the median of the per-round ratios is the
    # steadier figure.
    median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    line=$(printf '%-48s %7s B %-4s nginx %7.0f req/s %6.1f us | tessarine %7.0f req/s %6.1f us | ratio %s (median %s)' \
      "/$f" "$oSize" "${oEnc:--}" "$(echo "$theirs / $ROUNDS" | bc -l)" \
      "$(echo "$theirCpu / $ROUNDS" | bc -l)" "$(echo "$ours / $ROUNDS" | bc -l)" \
      "$(echo "$ourCpu / $ROUNDS" | bc -l)" "$(echo "scale=3; $ours / $theirs" | bc)" "$median")
    echo "  $line"
    summary+=("$mode $line")
  done
done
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
