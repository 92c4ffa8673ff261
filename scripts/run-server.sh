#!/usr/bin/env bash
# Builds and runs the product. With a display (DISPLAY or WAYLAND_DISPLAY set): the desktop
# product, tessarine-desktop (tray icon, HTTPS on https://localhost:4443, the browser opened
# on the client). Without one: the plain service, tessarine-server (HTTP on PORT or 4442).
# Extra arguments go to the executable, e.g. -browser.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  bash scripts/build.sh --target tessarine-desktop
  echo "Starting the desktop product (tessarine-desktop): tray icon, https://localhost:4443"
  exec build/tessarine-desktop "$@"
fi
bash scripts/build.sh --target tessarine-server
echo "No display: starting the plain service (tessarine-server) on http://localhost:${PORT:-4442}"
exec build/tessarine-server "$@"
