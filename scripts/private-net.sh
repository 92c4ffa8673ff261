#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so that every port
# a test picks stays its own whatever else runs on the machine. Where the system does not
# allow a namespace (no CAP_SYS_ADMIN), the command runs on the machine's network, and says so.
#
#   bash scripts/private-net.sh COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: private-net.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
if [ "${TESSARINE_PRIVATE_NET:-}" != inside ] && unshare --net true 2>/dev/null &&
  command -v ip >/dev/null; then
  exec unshare --net env TESSARINE_PRIVATE_NET=inside \
    bash -c 'ip link set lo up && exec "$@"' private-net "$@"
fi
[ "${TESSARINE_PRIVATE_NET:-}" = inside ] ||
  echo "private-net.sh: no network namespace here; running on the machine's network" >&2
exec "$@"
