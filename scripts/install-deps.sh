#!/usr/bin/env bash
# Installs what building, running and testing need (fuzzing included: clang, libFuzzer and
# the symbolizer for its stacks): Debian packages (only when one is
# missing, so a prepared machine pays nothing) and the web client's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git curl openssl ca-certificates
  libboost-dev nlohmann-json3-dev libfmt-dev
  libsqlite3-dev sqlite3 libssl-dev
  # MySQL/MariaDB servers: the client library, and the server (and Galera) the tests and
  # deploy/ scripts start in private folders
  libmariadb-dev mariadb-server galera-4 libcurl4-openssl-dev libsimdjson-dev libcrypt-dev
  # the cluster tests: Galera's state transfer, and a reverse proxy in front of two instances
  rsync nginx-light
  # tests in network namespaces of their own (ip; unshare and nsenter come with util-linux)
  iproute2 util-linux
  # the metrics tests: promtool checks the exposition text and a real Prometheus scrapes it
  prometheus
  # compressed replies: gzip (libdeflate for replies, zlib) and brotli, also for the client
  # files' variants at build time
  zlib1g-dev libdeflate-dev libbrotli-dev
  # the content history: old versions compressed and stored as deltas
  libzstd-dev
  # two-factor codes of local accounts (RFC 6238)
  liboath-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the trust test: a strict certificate parser, a browser and its certificate store tool
  python3-cryptography libnss3-tools chromium
  # the browser tests: a font for the pages they draw; the two other engines the journeys run
  # in (Firefox ESR over WebDriver BiDi, WebKit through its WebDriver)
  fonts-dejavu-core firefox-esr webkit2gtk-driver
  # The desktop layer: tray, windows (drawn in software and put on the window over XCB),
  # save dialog, notifications, icon; its package. (GLFW's development files bring OpenGL's
  # headers along; the product loads no OpenGL library.)
  libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libglfw3-dev libimgui-dev libxcb1-dev
  libicns-dev icnsutils libpng-dev libopenjp2-7-dev xdg-utils dpkg-dev
  # the package check (Debian's own rules for .deb files)
  lintian
  # Its tests: a real X server, a tray host, input and screenshots.
  xvfb xauth trayer xdotool x11-utils imagemagick xclip dbus dbus-x11
  # a window manager and a notification daemon, as on a person's desktop
  openbox dunst
  openssl python3
  # the fuzz targets (libFuzzer) and their sanitizers
  clang libclang-rt-14-dev llvm-14
)
# Node.js 20 or newer builds the client; install Debian's only when there is none at all.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
# The benchmarks' own tools; the two allocators are only preloaded by bench/attack_memory.sh
# to compare them with glibc's (the product links none of them).
if [ "${TESSARINE_BENCH_DEPS:-}" = 1 ]; then packages+=(wrk bc libjemalloc2 libmimalloc2.0); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The client's and the browser tests' packages, exactly as locked (the browser tests drive
# Debian's chromium through playwright-core: no browser is downloaded).
bash scripts/npm-packages.sh client e2e
