#!/usr/bin/env bash
# HTTPS benchmarks of tessarine-desktop, run by hand after scripts/build.sh:
#  1. time from exec to the first answered HTTPS request, 10 launches on an existing root
#     (median and max; the launch signs a new server certificate with a new RSA key);
#  2. requests per second of GET /view/api/app/init over HTTPS with keep-alive (wrk),
#     against plain HTTP of tessarine-server in the same run.
# Uses port 4443 (fixed for the desktop) and 18090.
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10s}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work

launch() {
  build/tessarine-desktop 2>/dev/null >/dev/null &
  pid=$!
}
# First launch creates the root.
launch
root=$work/tessarine/keys/root-ca-cert.pem
until curl -s -o /dev/null --cacert "$root" https://localhost:4443/view/api/app/init; do sleep 0.05; done
kill -TERM $pid; wait $pid || true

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

launch
until curl -s -o /dev/null --cacert "$root" https://localhost:4443/view/api/app/init; do sleep 0.05; done
PORT=18090 build/tessarine-server 2>/dev/null >/dev/null &
plain=$!
sleep 0.5
https=$(wrk -t2 -c50 -d"$DURATION" https://localhost:4443/view/api/app/init | awk '/Requests\/sec/ {print $2}')
http=$(wrk -t2 -c50 -d"$DURATION" http://127.0.0.1:18090/view/api/app/init | awk '/Requests\/sec/ {print $2}')
echo "app/init keep-alive: https $https req/s, http $http req/s"
kill -TERM $pid $plain; wait || true
