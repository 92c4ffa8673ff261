#!/usr/bin/env bash
# HTTPS benchmarks of tessarine-desktop, run by hand after scripts/build.sh:
#  1. time from exec to the first answered HTTPS request, 10 launches on an existing root
#     (median and max; the launch signs a new server certificate with a new RSA key);
#  2. requests per second of GET /view/api/app/init over HTTPS with keep-alive (wrk),
#     against plain HTTP of tessarine-server in the same run;
#  3. client file throughput over HTTPS against nginx serving the same files over HTTPS with
#     the same kind of certificate (RSA-2048, the leaf alone) and the same cipher suite (each
#     side's is printed; a difference is reported), wrk 2 threads and 50 keep-alive
#     connections, per file, in alternating rounds, plain and gzip, as bench/http_bench.sh
#     does over HTTP: mean req/s of each, ratio of the means, median of the per-round ratios,
#     each server's CPU time per request.
# Uses port 4443 (fixed for the desktop), 18090 and 18443. Run as root, it runs in a network
# namespace of its own (a private loopback: no clash with a desktop already on 4443, no
# outside traffic); NETNS=0 runs it on the machine's loopback instead.
# Needs wrk and nginx (TESSARINE_BENCH_DEPS=1 bash scripts/install-deps.sh).
#   DURATION=5s ROUNDS=3 bash bench/https_bench.sh   (FILES="assets/x.js ..." to choose files,
#     PARTS="3" to run only the comparison, DESKTOP=path/to/tessarine-desktop for another build)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ "${NETNS:-1}" = 1 ]; then
  exec unshare -n env NETNS=inside bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
PARTS=${PARTS:-"1 2 3"}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. bench/lib.sh
export XDG_CONFIG_HOME=$work

DESKTOP=${DESKTOP:-build/tessarine-desktop}
launch() {
  "$DESKTOP" 2>/dev/null >/dev/null &
  pid=$!
}
# First launch creates the root.
launch
root=$work/tessarine/keys/root-ca-cert.pem
until curl -s -o /dev/null --cacert "$root" https://localhost:4443/view/api/app/init; do sleep 0.05; done
kill -TERM $pid; wait $pid || true

if [[ " $PARTS " == *" 1 "* ]]; then
  times=()
  for i in $(seq 10); do
    start=$(date +%s%N)
    launch
    until curl -s -o /dev/null --cacert "$root" https://localhost:4443/view/api/app/init; do sleep 0.005; done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
    kill -TERM $pid; wait $pid || true
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "exec to first HTTPS answer: median %.1f ms, max %.1f ms\n", a[int((NR+1)/2)]/1000, a[NR]/1000}'
fi

launch
until curl -s -o /dev/null --cacert "$root" https://localhost:4443/view/api/app/init; do sleep 0.05; done

if [[ " $PARTS " == *" 2 "* ]]; then
  PORT=18090 build/tessarine-server 2>/dev/null >/dev/null &
  plain=$!
  sleep 0.5
  https=$(wrk -t2 -c50 -d"$DURATION" https://localhost:4443/view/api/app/init | awk '/Requests\/sec/ {print $2}')
  http=$(wrk -t2 -c50 -d"$DURATION" http://127.0.0.1:18090/view/api/app/init | awk '/Requests\/sec/ {print $2}')
  echo "app/init keep-alive: https $https req/s, http $http req/s"
  kill -TERM $plain; wait $plain || true
fi

if [[ " $PARTS " == *" 3 "* ]]; then
  FILES=$(client_files)
  echo "files: $FILES"
  # nginx's certificate: a new RSA-2048 key and a leaf for the same names, sent alone as ours is.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$work/nginx-key.pem" -out "$work/nginx-cert.pem" 2>/dev/null
  start_nginx "listen 127.0.0.1:18443 ssl; ssl_certificate $work/nginx-cert.pem;
    ssl_certificate_key $work/nginx-key.pem; ssl_protocols TLSv1.2 TLSv1.3;"
  sleep 0.5
  # What a default OpenSSL client (as wrk is) agrees with each.
  suite() { openssl s_client -brief -connect "$1" </dev/null 2>&1 | awk -F': ' '/^(Protocol version|Ciphersuite)/ {printf "%s ", $2}'; }
  nSuite=$(suite 127.0.0.1:18443); oSuite=$(suite 127.0.0.1:4443)
  echo "nginx: $nSuite; tessarine: $oSuite"
  [ "$nSuite" = "$oSuite" ] || echo "WARNING: the two sides use different protocols or suites"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  summary=()
  compare_both_codings https://127.0.0.1:18443 https://127.0.0.1:4443 $pid
  echo "summary over HTTPS (mean req/s of $ROUNDS rounds of $DURATION; CPU us per request):"
  printf '  %s\n' "${summary[@]}"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
kill -TERM $pid; wait $pid || true
