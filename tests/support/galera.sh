#!/usr/bin/env bash
# A private three-node MariaDB Galera cluster for the tests: its own folder, loopback ports,
# rsync state transfer, nothing shared with a system server. Tuned to notice a lost node
# within about two seconds and for speed, not durability (the data is thrown away).
#
# Where the system allows it (root), the nodes live in a network namespace of their own, held
# by a sleeping process (its id in DIR/env as NETNS_PID): no other process on the machine can
# take one of their ports, and the tests join that namespace to reach them. Elsewhere they
# take free loopback ports of the machine.
#
# Every wait is for the cluster's own state, with a deadline: a node counts as joined once it
# reports wsrep_local_state_comment "Synced", wsrep_ready "ON", wsrep_cluster_status
# "Primary" and the cluster size expected.
#
#   galera.sh start DIR      installs and starts nodes 1..3 (DIR/nodes/nodeN), creates the account
#                            "tessarine" (password in DIR/password) and writes DIR/env
#                            (NODE1_PORT..NODE3_PORT, NETNS_PID). Without mariadbd or the Galera
#                            provider: exits 3 (a failure when CI=true).
#   galera.sh kill DIR N     kills node N at once (SIGKILL), as a crash would.
#   galera.sh restart DIR N  starts node N again; it rejoins and catches up. Waits until it is
#                            synced in a cluster of three.
#   galera.sh clean DIR      stops every node, ends the namespace and removes DIR.
#
# Under root the servers run as the "mysql" account that mariadb-server creates: the rsync
# daemon of a state transfer drops root's rights and could not write a root-owned folder.
set -euo pipefail
cmd=${1:?start, kill, restart or clean}
dir=${2:?folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The nodes' folders live under a fresh folder in /tmp that the server account owns (reached
# through the link DIR/nodes): DIR itself may lie where that account cannot go.
# Paths given to the servers are the real ones: the account cannot pass through DIR.
nodes=$dir/nodes
if [ -L "$nodes" ]; then nodes=$(readlink -f "$nodes"); fi

provider=/usr/lib/galera/libgalera_smm.so
[ -f "$provider" ] || provider=/usr/lib/libgalera_smm.so
runas=$(id -un)
if [ "$(id -u)" = 0 ] && id mysql >/dev/null 2>&1; then runas=mysql; fi

# The namespace's holder, when there is one: every node is started inside it.
holder=$(cat "$dir/netns.pid" 2>/dev/null || true)

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

sql() {  # sql N "statement": as root through node N's socket
  mariadb --no-defaults -uroot --socket="$nodes/node$1/mysqld.sock" -Nse "$2"
}

status_of() { sql "$1" "SHOW STATUS LIKE '$2'" 2>/dev/null | awk '{print $2}'; }

node_args() {
  local n=$1
  # shellcheck disable=SC1090
  . "$dir/ports"
  local sq g ist sst
  eval "sq=\$SQL$n g=\$G$n ist=\$IST$n sst=\$SST$n"
  echo --no-defaults --user="$runas" --datadir="$nodes/node$n/data" \
    --socket="$nodes/node$n/mysqld.sock" --port="$sq" --bind-address=127.0.0.1 \
    --pid-file="$nodes/node$n/mysqld.pid" --log-error="$nodes/node$n/error.log" \
    --tmpdir="$nodes/node$n/tmp" \
    --skip-name-resolve --max-connections=300 --max-allowed-packet=256M \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_uca1400_ai_ci \
    --innodb-buffer-pool-size=48M --innodb-log-file-size=16M \
    --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --sync-binlog=0 \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=tessarine-test \
    --wsrep-cluster-address="gcomm://127.0.0.1:$G1,127.0.0.1:$G2,127.0.0.1:$G3" \
    --wsrep-node-name="node$n" --wsrep-node-address="127.0.0.1:$g" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$g;ist.recv_addr=127.0.0.1:$ist;gcache.size=32M;evs.keepalive_period=PT0.3S;evs.suspect_timeout=PT1.5S;evs.inactive_timeout=PT3S;evs.inactive_check_period=PT0.3S;evs.install_timeout=PT3S;pc.wait_prim_timeout=PT10S" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$sst"
}

launch() {  # launch N [extra arguments]
  local n=$1
  shift
  # shellcheck disable=SC2046
  setsid $(if [ -n "$holder" ]; then echo nsenter --net="/proc/$holder/ns/net"; fi) \
    mariadbd $(node_args "$n") "$@" </dev/null >/dev/null 2>&1 &
  echo $! >"$nodes/node$n/launch.pid"
}

joined() {  # joined N SIZE: node N is synced, ready, in the primary component of SIZE nodes
  [ "$(status_of "$1" wsrep_local_state_comment)" = Synced ] &&
    [ "$(status_of "$1" wsrep_ready)" = ON ] &&
    [ "$(status_of "$1" wsrep_cluster_status)" = Primary ] &&
    [ "$(status_of "$1" wsrep_cluster_size)" = "$2" ]
}

wait_synced() {  # wait_synced N SIZE
  local n=$1 size=$2 until=$((SECONDS + 120))
  until joined "$n" "$size"; do
    if ! kill -0 "$(cat "$nodes/node$n/launch.pid")" 2>/dev/null; then
      echo "node$n ended at start:" >&2
      tail -30 "$nodes/node$n/error.log" >&2 || true
      return 1
    fi
    if [ "$SECONDS" -ge "$until" ]; then
      echo "node$n did not join a primary cluster of $size within 120 s" >&2
      tail -30 "$nodes/node$n/error.log" >&2 || true
      return 1
    fi
    sleep 0.2  # the pause between two looks
  done
}

start() {
  if ! command -v mariadbd >/dev/null || [ ! -f "$provider" ] || ! command -v rsync >/dev/null; then
    echo "mariadbd, the Galera provider or rsync is missing (mariadb-server, galera-4, rsync)" >&2
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 3
  fi
  if [ ! -e "$dir/nodes" ]; then
    nodes=$(mktemp -d /tmp/tessarine-galera.XXXXXX)
    chown "$runas" "$nodes"
    ln -s "$nodes" "$dir/nodes"
  fi
  if [ -z "$holder" ] && unshare --net true 2>/dev/null && command -v nsenter >/dev/null &&
    command -v ip >/dev/null; then
    setsid unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
    holder=$!
    # The holder runs once unshare has made the namespace and exec'd into sleep.
    local until=$((SECONDS + 10))
    until [ "$(readlink "/proc/$holder/exe" 2>/dev/null)" = "$(readlink -f "$(command -v sleep)")" ]; do
      if [ "$SECONDS" -ge "$until" ]; then echo "the network namespace did not start" >&2; exit 1; fi
      sleep 0.05  # the pause between two looks
    done
    nsenter --net="/proc/$holder/ns/net" ip link set lo up
    echo "$holder" >"$dir/netns.pid"
  fi
  if [ ! -f "$dir/ports" ]; then
    {
      for n in 1 2 3; do
        if [ -n "$holder" ]; then
          # The namespace is the cluster's alone: fixed ports cannot be taken.
          echo "SQL$n=$((3300 + n)) G$n=$((4560 + n)) IST$n=$((4570 + n)) SST$n=$((4580 + n))"
        else
          echo "SQL$n=$(freeport) G$n=$(freeport) IST$n=$(freeport) SST$n=$(freeport)"
        fi
      done
    } >"$dir/ports"
  fi
  [ -f "$dir/password" ] || head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/password"
  for n in 1 2 3; do
    # Each node's temporary files in a folder of its own: nothing else on the machine clears it.
    mkdir -p "$nodes/node$n/tmp"
    chown "$runas" "$nodes/node$n" "$nodes/node$n/tmp"
  done
  # The joiners' folders start empty: a state transfer fills them.
  for n in 2 3; do
    mkdir -p "$nodes/node$n/data"
    chown "$runas" "$nodes/node$n/data"
  done
  if [ ! -d "$nodes/node1/data" ]; then
    mariadb-install-db --no-defaults --user="$runas" --datadir="$nodes/node1/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$nodes/node1/install.log" 2>&1 || {
      cat "$nodes/node1/install.log" >&2
      exit 1
    }
  fi
  launch 1 --wsrep-new-cluster
  wait_synced 1 1
  local pw
  pw=$(cat "$dir/password")
  sql 1 "CREATE USER IF NOT EXISTS 'tessarine'@'127.0.0.1' IDENTIFIED BY '$pw';
         GRANT ALL PRIVILEGES ON *.* TO 'tessarine'@'127.0.0.1';"
  # The joiners take their data from the cluster (a state transfer).
  launch 2
  wait_synced 2 2
  launch 3
  wait_synced 3 3
  # shellcheck disable=SC1090
  . "$dir/ports"
  {
    echo "NODE1_PORT=$SQL1"
    echo "NODE2_PORT=$SQL2"
    echo "NODE3_PORT=$SQL3"
    echo "NETNS_PID=$holder"
  } >"$dir/env"
  echo "cluster of $(status_of 1 wsrep_cluster_size) nodes"
}

kill_node() {
  local n=$1 pid
  pid=$(cat "$nodes/node$n/launch.pid" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill -9 "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
}

stop_all() {
  for n in 3 2 1; do
    local pid
    pid=$(cat "$nodes/node$n/launch.pid" 2>/dev/null || true)
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}

case "$cmd" in
  start) start ;;
  kill) kill_node "${3:?node}" ;;
  restart)
    n=${3:?node}
    launch "$n"
    wait_synced "$n" 3
    ;;
  clean)
    stop_all
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
    if [ -L "$dir/nodes" ]; then rm -rf "$nodes"; fi
    rm -rf "$dir"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
