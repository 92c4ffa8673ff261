#!/usr/bin/env bash
# Peak resident memory of tessarine-server (VmHWM) while it takes large request bodies:
#   1. one content save of about 100 MB, received and stored (signed in);
#   2. twenty anonymous bodies of 250 MB declared at once to the log-in route.
#   bench/body_memory.sh [build folder]     (default: build)
# Needs curl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
PORT=${PORT:-18094}
SIZE_MB=${SIZE_MB:-100}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$PORT"

. bench/lib.sh

hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

start_signed_in
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")
token=$(awk '$6 == "csrf_token" {print $7}' "$work/jar")  # bound to the session
auth=(-H "Cookie: zqv_session=$session; csrf_token=$token" -H "X-CSRF-TOKEN: $token")
id=$(curl -s "${auth[@]}" -H 'Content-Type: application/json' \
  -d '{"name":"Big","description":"bench"}' "$base/view/api/workbook/create" |
  sed -n 's/^{"data":{"id":"\([0-9a-f]*\)".*/\1/p')
[ -n "$id" ] || { echo "workbook create failed"; exit 1; }

# A document of rows with strings and numbers, as a workbook's content looks.
python3 - "$work/body.json" "$SIZE_MB" <<'EOF'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
row = '{"i":%d,"name":"row %d with some text","v":[1.5,-2,true,null]}'
with open(path, "w") as f:
    f.write('{"workbookId":"x","content":{"rows":[')
    size, i = 0, 0
    while size < mb << 20:
        s = ("," if i else "") + row % (i, i)
        f.write(s)
        size += len(s)
        i += 1
    f.write("]}}")
EOF
body_kb=$(( $(stat -c %s "$work/body.json") / 1024 ))

idle=$(rss $pid)
start=$(date +%s.%N)
status=$(curl -s -o /dev/null -w '%{http_code}' "${auth[@]}" -H 'Content-Type: application/json' \
  -H 'Expect:' --data-binary @"$work/body.json" "$base/view/api/workbook/$id/content")
end=$(date +%s.%N)
peak=$(hwm $pid)
echo "content save: body ${body_kb} KB, status $status, $(echo "$end - $start" | bc) s"
echo "  resident before ${idle} KB, peak ${peak} KB: peak - before = $(( peak - idle )) KB" \
  "($(echo "scale=2; ($peak - $idle) / $body_kb" | bc) x the body)"
kill -TERM $pid; wait $pid || true

# 2. A fresh process: twenty anonymous 250 MB bodies declared at once (the body follows the
#    head as fast as the server reads it).
XDG_CONFIG_HOME=$work PORT=$PORT $SERVER 2>"$work/anon.err" >/dev/null &
pid=$!
wait_up
idle=$(rss $pid)
head -c $((250 << 20)) /dev/zero > "$work/zero.bin"
codes=()
senders=()
for i in $(seq 20); do
  curl -s -o /dev/null -w '%{http_code}\n' -H 'Content-Type: application/json' -H 'Expect:' \
    --data-binary @"$work/zero.bin" "$base/view/api/user/login" > "$work/code.$i" &
  senders+=($!)
done
wait "${senders[@]}" || true
for i in $(seq 20); do codes+=("$(cat "$work/code.$i")"); done
peak=$(hwm $pid)
echo "20 anonymous 250 MB bodies: statuses ${codes[*]}"
echo "  resident before ${idle} KB, peak ${peak} KB"
kill -TERM $pid; wait $pid || true
