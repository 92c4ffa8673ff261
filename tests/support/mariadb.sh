#!/usr/bin/env bash
# A private MariaDB server for the tests: its own data folder and a unix socket in it, running
# as root (--user=root), nothing shared with a system server. No TCP port unless asked for
# (TESSARINE_MARIADB_TCP=1: then also a free loopback port, best taken inside a network
# namespace of the caller's own, where no other process can take it between start and restart).
#
#   mariadb.sh start DIR   installs the data folder once (kept as DIR/template for quick
#                          copies), starts mariadbd, creates the account "tessarine" with the
#                          password in DIR/password, and writes DIR/env (MARIADB_SOCKET, and
#                          MARIADB_PORT with TCP). Without mariadbd: exits 3 (a failure when
#                          CI=true). Waits until the server answers on its socket.
#   mariadb.sh stop DIR    shuts the server down (the folder stays; start runs it again on
#                          the same data, and port if it had one).
#   mariadb.sh clean DIR   stops the server and removes DIR.
set -euo pipefail
cmd=${1:?start, stop or clean}
dir=${2:?data folder}
# The server's temporary files in a folder of its own: nothing else on the machine clears it.
mkdir -p "$dir" "$dir/tmp"
dir=$(cd "$dir" && pwd)

network_args() {
  if [ -f "$dir/port" ]; then
    echo --port="$(cat "$dir/port")" --bind-address=127.0.0.1
  else
    echo --skip-networking
  fi
}

server_args() {
  # Durability is traded for speed: the tests' data is thrown away.
  # shellcheck disable=SC2046
  echo --no-defaults --user=root --datadir="$dir/data" --socket="$dir/mysqld.sock" \
    $(network_args) --pid-file="$dir/mysqld.pid" --tmpdir="$dir/tmp" \
    --log-error="$dir/error.log" --skip-log-bin --innodb-buffer-pool-size=64M \
    --innodb-log-file-size=32M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --max-connections=500 --max-allowed-packet=1G --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_uca1400_ai_ci
}

wait_ready() {
  local until=$((SECONDS + 60))
  until mariadb-admin --no-defaults -uroot --socket="$dir/mysqld.sock" ping >/dev/null 2>&1; do
    if ! kill -0 "$1" 2>/dev/null; then
      echo "mariadbd ended at start:" >&2
      tail -20 "$dir/error.log" >&2 || true
      return 1
    fi
    if [ "$SECONDS" -ge "$until" ]; then
      echo "mariadbd did not answer within 60 s" >&2
      return 1
    fi
    sleep 0.1  # the pause between two looks
  done
}

start() {
  if ! command -v mariadbd >/dev/null || ! command -v mariadb-install-db >/dev/null; then
    echo "mariadbd is not installed (Debian package mariadb-server)" >&2
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 3
  fi
  if [ ! -d "$dir/data" ]; then
    if [ -n "${TESSARINE_MARIADB_TEMPLATE:-}" ] && [ -d "$TESSARINE_MARIADB_TEMPLATE" ]; then
      cp -a "$TESSARINE_MARIADB_TEMPLATE" "$dir/data"
    else
      mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        exit 1
      }
      cp -a "$dir/data" "$dir/template"
    fi
  fi
  if [ "${TESSARINE_MARIADB_TCP:-}" = 1 ] && [ ! -f "$dir/port" ]; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >"$dir/port"
  fi
  [ -f "$dir/password" ] || head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password"
  # shellcheck disable=SC2046
  setsid mariadbd $(server_args) </dev/null >/dev/null 2>&1 &
  local pid=$!
  wait_ready "$pid"
  local pw
  pw=$(cat "$dir/password")
  mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" <<SQL
CREATE USER IF NOT EXISTS 'tessarine'@'localhost' IDENTIFIED BY '$pw';
CREATE USER IF NOT EXISTS 'tessarine'@'127.0.0.1' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO 'tessarine'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO 'tessarine'@'127.0.0.1';
SQL
  {
    if [ -f "$dir/port" ]; then echo "MARIADB_PORT=$(cat "$dir/port")"; fi
    echo "MARIADB_SOCKET=$dir/mysqld.sock"
  } >"$dir/env"
}

stop() {
  if [ -f "$dir/mysqld.pid" ]; then
    local pid
    pid=$(cat "$dir/mysqld.pid")
    kill "$pid" 2>/dev/null || true
    local until=$((SECONDS + 30))
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$until" ]; do
      sleep 0.1  # the pause between two looks
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/mysqld.pid"
  fi
}

case "$cmd" in
  start)
    start
    ;;
  stop)
    stop
    ;;
  clean)
    stop
    rm -rf "$dir"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
