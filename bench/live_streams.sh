#!/usr/bin/env bash
# What open workbook event streams cost tessarine-server at rest: resident memory, threads
# and CPU with STREAMS streams open (default 1000) over WORKBOOKS workbooks (default 100),
# against the same service with none.
#   bench/live_streams.sh [build folder]     (default: build)
# Prints the figures; needs curl and python3. REST seconds of rest are measured (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
PORT=${PORT:-18095}
STREAMS=${STREAMS:-1000}
WORKBOOKS=${WORKBOOKS:-100}
REST=${REST:-60}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$PORT"
ulimit -n 8192

. bench/lib.sh

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
threads() { awk '/Threads/ {print $2}' "/proc/$1/status"; }

start_signed_in TESSARINE_MAX_STREAMS_PER_SESSION=$((STREAMS + 8)) \
  TESSARINE_MAX_CONNECTIONS_PER_ADDRESS=$((STREAMS + 64))
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")
auth=(-H "Cookie: zqv_session=$session; csrf_token=$token" -H "X-CSRF-TOKEN: $token")
ids=()
for i in $(seq "$WORKBOOKS"); do
  ids+=("$(curl -s "${auth[@]}" -H 'Content-Type: application/json' \
    -d "{\"name\":\"Live $i\",\"description\":\"bench\"}" "$base/view/api/workbook/create" |
    sed -n 's/^{"data":{"id":"\([0-9a-f]*\)".*/\1/p')")
done
[ -n "${ids[0]}" ] || { echo "workbook create failed"; exit 1; }
printf '%s\n' "${ids[@]}" > "$work/ids"

# Settle, then the service at rest without streams.
sleep 2
hz=$(getconf CLK_TCK)
rss0=$(rss "$pid"); threads0=$(threads "$pid")
t0=$(ticks "$pid"); sleep "$REST"; t1=$(ticks "$pid")
idle0=$(echo "scale=3; ($t1 - $t0) * 100 / $hz / $REST" | bc)

# The streams: opened, each waits for its first "presence" event, then all are held open and
# read (a client that stops reading is disconnected) for the time measured.
python3 - "$PORT" "$session" "$work/ids" "$STREAMS" "$REST" "$pid" "$hz" <<'PY' > "$work/figures"
import os, selectors, socket, sys, time
port, session, idsPath, n, rest, pid, hz = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], int(sys.argv[7])
ids = open(idsPath).read().split()
def ticks():
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(f[11]) + int(f[12])
def status(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key): return int(line.split()[1])
sel = selectors.DefaultSelector()
seen = {}
for i in range(n):
    s = socket.create_connection(("127.0.0.1", int(port)))
    wb = ids[i % len(ids)]
    s.sendall(f"GET /view/api/workbook/{wb}/events HTTP/1.1\r\nHost: x\r\nCookie: zqv_session={session}\r\n\r\n".encode())
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
    seen[s] = b""
def pump(until, stop=None):
    while time.time() < until:
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                sel.unregister(key.fileobj); continue
            if len(seen[key.fileobj]) < 4096: seen[key.fileobj] += data
        if stop and stop(): return True
    return False
ready = lambda: all(b"event: presence" in v for v in seen.values())
ok = pump(time.time() + 120, ready)
open_streams = sum(1 for v in seen.values() if b"200 OK" in v)
time.sleep(1)
pump(time.time() + 2)
rss, thr = status("VmRSS"), status("Threads")
t0 = ticks(); pump(time.time() + rest); t1 = ticks()
print(open_streams, rss, thr, "%.3f" % ((t1 - t0) * 100 / hz / rest), int(ok))
PY
read -r opened rss1 threads1 cpu1 ok < "$work/figures"
echo "streams asked $STREAMS over $WORKBOOKS workbooks; open $opened; all told who is here: $ok"
echo "at rest without streams: RSS $((rss0 / 1024)) MiB, $threads0 threads, CPU $idle0 % of a core"
echo "at rest with the streams: RSS $((rss1 / 1024)) MiB, $threads1 threads, CPU $cpu1 % of a core"
echo "per stream: $(( (rss1 - rss0) / (opened > 0 ? opened : 1) )) KiB; the streams together: $(( (rss1 - rss0) / 1024 )) MiB"
