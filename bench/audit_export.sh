#!/usr/bin/env bash
# What the audit trail's export costs tessarine-server: EVENTS events (default 200000) of
# about PAD bytes of detail each (default 1000) exported in one reply, read by curl as fast
# as it can; prints the reply's size, time and rate, and the service's anonymous resident
# memory (its heap, without the database file's pages that SQLite maps) at rest and at its
# highest during the export.
#   bench/audit_export.sh [build folder]     (default: build)
# Needs curl, sqlite3 and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SERVER=$BUILD/tessarine-server
PORT=${PORT:-18097}
EVENTS=${EVENTS:-200000}
PAD=${PAD:-1000}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$PORT"

. bench/lib.sh

# The account reads its role at each request: the administrator made below is one at once.
start_signed_in TESSARINE_ACCOUNT_CACHE_MS=0
db="$work/tessarine/tessarine.db"
sqlite3 "$db" "UPDATE user SET role = 'admin' WHERE email = 'bench@example.com';
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $EVENTS)
  INSERT INTO audit_event (id, created_date, actor_id, actor_name, client_address, request_id,
    action, object_kind, object_id, object_name, detail, outcome)
  SELECT printf('%016x%016x', i, i), strftime('%Y-%m-%d %H:%M:%f+00:00', 'now', '-' || i || ' seconds'),
    'a', 'Bench', '127.0.0.1', 'r', 'workbook.locked', 'workbook', 'o', 'O',
    '{\"n\":' || i || ',\"pad\":\"' || substr(hex(zeroblob($PAD)), 1, $PAD) || '\"}', 'ok' FROM n;"
session=$(awk '$6 == "zqv_session" {print $7}' "$work/jar")

python3 - "$pid" "$base/view/api/audit/export" "$session" <<'PY'
import subprocess, sys, threading, time
pid, url, session = sys.argv[1], sys.argv[2], sys.argv[3]
def anon():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("RssAnon:"): return int(line.split()[1])
rest = anon()
peak = [rest]
done = threading.Event()
def sample():
    while not done.is_set():
        peak[0] = max(peak[0], anon()); time.sleep(0.005)
t = threading.Thread(target=sample); t.start()
start = time.time()
out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                      "-H", f"Cookie: zqv_session={session}", url], capture_output=True, text=True).stdout
secs = time.time() - start
done.set(); t.join()
status, size = out.split()
size = int(size)
print(f"status {status}: {size / 1e6:.1f} MB in {secs:.2f} s ({size / 1e6 / secs:.1f} MB/s)")
print(f"service heap (RssAnon): {rest / 1024:.1f} MB at rest, {peak[0] / 1024:.1f} MB at most "
      f"(+{(peak[0] - rest) / 1024:.1f} MB)")
PY
