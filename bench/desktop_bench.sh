#!/usr/bin/env bash
# Desktop figures under Xvfb + trayer, run by hand after the build:
#   resident memory idle with the tray, and with each window open;
#   time from the About click (the menu's Return key) to the window on screen and painted;
#   CPU used while idle: tray only, and with a window open (windows draw on events only).
# Usage: bash bench/desktop_bench.sh [build folder]
set -euo pipefail
exe=$(readlink -f "${1:-build}/tessarine-desktop")
work=$(mktemp -d /tmp/tessarine-desktop-bench.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; kill "${DBUS_SESSION_BUS_PID:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 50); do
  n=$((200 + RANDOM % 600))
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  break
done
export DISPLAY=":$n"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
eval "$(dbus-launch --sh-syntax)"
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
pids+=($!)
until xwininfo -name panel >/dev/null 2>&1; do sleep 0.1; done
mkdir -p "$work/bin" "$work/config" "$work/rt" && chmod 700 "$work/rt"
printf '#!/bin/sh\n' >"$work/bin/xdg-open" && chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/rt" \
  TESSARINE_VERSION_URL="https://localhost:1/none" "$exe" >/dev/null 2>"$work/err.log" &
app=$!
pids+=($app)
until grep -q "tray ready" "$work/err.log"; do sleep 0.1; done
sleep 3

rss() { awk '/VmRSS/{print $2}' "/proc/$app/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
menu() {
  local x y
  read -r x y < <(xwininfo -name "Tessarine Desktop" |
    awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+8, y+8}')
  xdotool mousemove "$x" "$y" click 1
  sleep 0.5
  for _ in $(seq 1 "$1"); do xdotool key Down; done
}
close() { python3 "$(dirname "$0")/../tests/desktop/close_window.py" "$(xdotool search --name "^$1\$" | head -1)"; }
idle_cpu() { # percent of one core over 10 s
  local a b
  a=$(cpu_ticks)
  sleep 10
  b=$(cpu_ticks)
  echo "scale=2; ($b - $a) * 100 / ($hz * 10)" | bc
}

echo "resident memory, tray only, idle:   $(rss) kB"
echo "CPU, tray only, idle (10 s):        $(idle_cpu) % of a core"

# About click to first frame: the first window of the process (GLFW, GLX and shaders start),
# then a later one.
about_timing() {
  local t0 t1 t2 id
  menu 5
  t0=$(date +%s%N)
  xdotool key Return
  until xwininfo -name "About Tessarine" 2>/dev/null | grep -q IsViewable; do :; done
  t1=$(date +%s%N)
  id=$(xdotool search --name "^About Tessarine\$" | head -1)
  until [ "$(import -window "$id" -crop 1x1+3+3 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1)" = "#362727" ]; do :; done
  t2=$(date +%s%N)
  echo "About click to window mapped ($1):       $(((t1 - t0) / 1000000)) ms"
  echo "About click to first frame painted ($1): $(((t2 - t0) / 1000000)) ms (upper bound: includes a screen grab)"
}
about_timing first
sleep 1
close "About Tessarine"
until ! xwininfo -name "About Tessarine" >/dev/null 2>&1; do sleep 0.05; done
sleep 1
about_timing again
sleep 2
echo "resident memory, About open:        $(rss) kB"
echo "CPU, About open and idle (10 s):    $(idle_cpu) % of a core"
# Redraws while the pointer moves over the window: CPU per frame.
a=$(cpu_ticks)
read -r ox oy < <(xwininfo -name "About Tessarine" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
for i in $(seq 1 100); do xdotool mousemove $((ox + 50 + i)) $((oy + 100)); done
b=$(cpu_ticks)
echo "CPU for 100 pointer moves (frames): $(((b - a) * 1000 / hz)) ms"
close "About Tessarine"
sleep 1

for item in "3:Tessarine Setup" "4:Self-signed Root Certificate" "6:Check for latest version of Tessarine Desktop"; do
  n=${item%%:*} title=${item#*:}
  menu "$n"
  xdotool key Return
  until xwininfo -name "$title" >/dev/null 2>&1; do sleep 0.05; done
  sleep 2
  echo "resident memory, $title open: $(rss) kB"
  close "$title"
  until ! xwininfo -name "$title" >/dev/null 2>&1; do sleep 0.05; done
  sleep 1
done
echo "resident memory, all windows closed: $(rss) kB"
