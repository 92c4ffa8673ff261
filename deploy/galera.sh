#!/usr/bin/env bash
# A three-node MariaDB Galera cluster on loopback with two tessarine-server instances on it,
# for trying out a highly available set-up on one machine.
#
#   deploy/galera.sh DIR        starts the nodes (DIR/node1..3: data, socket, logs), creates
#                               the schema "tessarine" and its account, then starts the service
#                               on ports 4451 and 4452, both writing to node 1 (one writer node:
#                               no certification conflicts between nodes), nodes 2 and 3 their
#                               fall-backs
#   deploy/galera.sh stop DIR   stops the instances and the nodes
#
#   SST=rsync (default)         state transfers by rsync, with node 3 as the donor: rsync holds
#                               every write on its donor while it copies, and node 3 takes none
#   SST=mariabackup             state transfers by mariabackup, which copies without blocking
#                               writes (package mariadb-backup; an account "sst" is made for it)
#
# Needs: mariadb-server, galera-4, rsync or mariadb-backup (state transfer), and
# build/tessarine-server.
# Runs the servers as the calling user; under root as the "mysql" account that mariadb-server
# creates (the rsync daemon of a state transfer drops root's rights and could not write a
# root-owned data folder).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = stop ]; then
  dir=$(cd "${2:?folder}" && pwd)
  for f in "$dir"/service*.pid "$dir"/node3/mysqld.pid "$dir"/node2/mysqld.pid "$dir"/node1/mysqld.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$f"
  done
  exit 0
fi
dir=${1:?folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
server=${TESSARINE_SERVER:-$here/build/tessarine-server}
provider=/usr/lib/galera/libgalera_smm.so
[ -f "$provider" ] || provider=/usr/lib/libgalera_smm.so

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
declare -a sqlport gport istport sstport
for n in 1 2 3; do
  sqlport[$n]=$(port); gport[$n]=$(port); istport[$n]=$(port); sstport[$n]=$(port)
done
cluster="gcomm://127.0.0.1:${gport[1]},127.0.0.1:${gport[2]},127.0.0.1:${gport[3]}"

sst=${SST:-rsync}
sst_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
case "$sst" in
  rsync) sst_args=(--wsrep-sst-method=rsync --wsrep-sst-donor=node3,) ;;
  mariabackup) sst_args=(--wsrep-sst-method=mariabackup --wsrep-sst-auth="sst:$sst_password") ;;
  *) echo "SST must be rsync or mariabackup, not $sst" >&2; exit 2 ;;
esac

runas=$(id -un)
if [ "$(id -u)" = 0 ] && id mysql >/dev/null 2>&1; then runas=mysql; fi

start_node() {
  local n=$1 extra=${2:-}
  local d="$dir/node$n"
  mkdir -p "$d"
  chown "$runas" "$d"
  if [ ! -d "$d/data" ]; then
    mariadb-install-db --no-defaults --user="$runas" --datadir="$d/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$d/install.log" 2>&1
  fi
  # shellcheck disable=SC2086
  setsid mariadbd --no-defaults --user="$runas" --datadir="$d/data" --socket="$d/mysqld.sock" \
    --port="${sqlport[$n]}" --bind-address=127.0.0.1 --pid-file="$d/mysqld.pid" \
    --log-error="$d/error.log" --max-allowed-packet=1G \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=tessarine \
    --wsrep-cluster-address="$cluster" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:${gport[$n]}" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${gport[$n]};ist.recv_addr=127.0.0.1:${istport[$n]}" \
    "${sst_args[@]}" --wsrep-sst-receive-address="127.0.0.1:${sstport[$n]}" \
    $extra </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 600); do
    if mariadb --no-defaults -uroot --socket="$d/mysqld.sock" -Nse \
      "SHOW STATUS LIKE 'wsrep_ready'" 2>/dev/null | grep -q ON; then
      echo "node$n ready on 127.0.0.1:${sqlport[$n]}"
      return 0
    fi
    sleep 0.2
  done
  echo "node$n did not join; see $d/error.log" >&2
  tail -20 "$d/error.log" >&2
  return 1
}

start_node 1 --wsrep-new-cluster
if [ "$sst" = mariabackup ]; then
  # The joiners' transfers sign in with this account on their donor.
  mariadb --no-defaults -uroot --socket="$dir/node1/mysqld.sock" <<SQL
CREATE USER IF NOT EXISTS 'sst'@'localhost' IDENTIFIED BY '$sst_password';
GRANT RELOAD, PROCESS, LOCK TABLES, BINLOG MONITOR ON *.* TO 'sst'@'localhost';
SQL
fi
start_node 2
start_node 3
mariadb --no-defaults -uroot --socket="$dir/node1/mysqld.sock" -Nse \
  "SHOW STATUS LIKE 'wsrep_cluster_size'"

password=${DB_PASSWORD:-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')}
umask 077
echo "$password" >"$dir/db-password"
mariadb --no-defaults -uroot --socket="$dir/node1/mysqld.sock" <<SQL
CREATE DATABASE IF NOT EXISTS tessarine;
CREATE USER IF NOT EXISTS 'tessarine'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON tessarine.* TO 'tessarine'@'127.0.0.1';
SQL

key=${SECURE_SESSION_KEY:-$(openssl rand -hex 32)}
for i in 1 2; do
  mkdir -p "$dir/service$i"
  # Every instance writes to node 1 and moves to the next node when node 1 cannot take
  # writes (it comes back once node 1 is synced again).
  hosts=""
  for k in 1 2 3; do hosts+="${hosts:+,}127.0.0.1:${sqlport[$k]}"; done
  DB_TYPE=mysql DB_HOST="$hosts" DB_USER=tessarine DB_NAME=tessarine \
    DB_PASSWORD="$password" SECURE_SESSION_KEY="$key" PORT=$((4450 + i)) \
    XDG_CONFIG_HOME="$dir/service$i" \
    setsid "$server" </dev/null >"$dir/service$i/stdout.log" 2>"$dir/service$i/stderr.log" &
  echo $! >"$dir/service$i.pid"
done
for i in 1 2; do
  for _ in $(seq 1 300); do
    grep -q "Listening on" "$dir/service$i/stderr.log" 2>/dev/null && break
    sleep 0.1
  done
  echo "service $i: http://localhost:$((4450 + i)) (on node 1)"
done
echo "stop with: bash deploy/galera.sh stop $dir"
