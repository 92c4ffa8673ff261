#!/bin/sh
# Online backup speed of a ~100 MB database: our backup engine (db_bench's BM_Backup)
# against the sqlite3 shell's ".backup", in the same run.
#   bench/backup.sh [build folder]     (default: build)
set -eu
build=${1:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
live="$work/live.db"

# ~100 MB: 25,000 rows of 4 KB each, in WAL mode like the service's file.
sqlite3 "$live" >/dev/null <<'SQL'
PRAGMA journal_mode=WAL;
CREATE TABLE blob_data (id INTEGER PRIMARY KEY, body BLOB NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000)
INSERT INTO blob_data (body) SELECT randomblob(4000) FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
size=$(stat -c %s "$live")
mb=$(echo "$size / 1000000" | bc -l)
printf 'database: %.1f MB\n' "$mb"

echo "--- sqlite3 .backup (5 runs) ---"
for i in 1 2 3 4 5; do
  rm -f "$work/copy.db"
  start=$(date +%s.%N)
  sqlite3 "$live" ".backup '$work/copy.db'"
  end=$(date +%s.%N)
  printf 'run %d: %.1f ms, %.0f MB/s\n' "$i" "$(echo "($end - $start) * 1000" | bc -l)" \
    "$(echo "$mb / ($end - $start)" | bc -l)"
done

echo "--- our backup engine (5 iterations) ---"
TESSARINE_BENCH_LIVE_DB="$live" "$build/db_bench" --benchmark_filter=BM_Backup 2>/dev/null \
  | grep -E 'BM_Backup|Benchmark'
