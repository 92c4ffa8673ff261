#!/usr/bin/env bash
# Desktop figures under Xvfb + openbox + trayer, run by hand after the build:
#   resident memory idle with the tray, with each window open, after closing them all, and
#   after 20 open/close cycles of every window;
#   time from the About click (the menu's Return key) to the window on screen and painted;
#   CPU used while idle: tray only, each window with the focus in a field (the caret does not
#   blink; windows draw on events only), and every window open at once.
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
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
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

rss() { # resident kB, of it anonymous and file-backed, and the proportional share (pages
  # shared with other processes, such as system libraries, split evenly)
  local pss
  pss=$(awk '/^Pss:/{print $2}' "/proc/$app/smaps_rollup")
  awk -v pss="$pss" '/VmRSS/{t=$2} /RssAnon/{a=$2} /RssFile/{f=$2}
    END{print t " (anon " a ", file " f "; proportional " pss ")"}' "/proc/$app/status"
}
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

# About click to first frame: the first window of the process (GLFW and the window's fonts
# start), then a later one.
about_timing() {
  local t0 t1 t2 id
  menu 6
  t0=$(date +%s%N)
  xdotool key Return
  until xwininfo -name "About Tessarine" 2>/dev/null | grep -q IsViewable; do :; done
  t1=$(date +%s%N)
  id=$(xdotool search --name "^About Tessarine\$" | head -1)
  until [ "$(import -window "$id" -crop 1x1+3+3 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1)" = "#F7F4F4" ]; do :; done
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

# Each window alone, the focus in its field (Setup focuses its first field itself; the others
# get a click into their text): idle CPU and resident memory.
open_window() { # menu item, title
  menu "$1"
  xdotool key Return
  until xwininfo -name "$2" >/dev/null 2>&1; do sleep 0.05; done
  sleep 1
}
close_wait() {
  close "$1"
  until ! xwininfo -name "$1" >/dev/null 2>&1; do sleep 0.05; done
  sleep 0.5
}
click_field() { # title, x, y inside the window
  local id ox oy
  id=$(xdotool search --name "^$1\$" | head -1)
  xdotool windowactivate "$id" 2>/dev/null || true
  sleep 0.3
  read -r ox oy < <(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
  xdotool mousemove $((ox + $2)) $((oy + $3)) click 1
  xdotool mousemove 0 400  # the pointer leaves: nothing hovers
  sleep 0.5
}
windows=("4:Tessarine Setup:400:30" "5:Self-signed Root Certificate:400:100"
  "6:About Tessarine:200:110" "7:Check for latest version of Tessarine Desktop:400:135")
for item in "${windows[@]}"; do
  IFS=: read -r n title fx fy <<<"$item"
  open_window "$n" "$title"
  click_field "$title" "$fx" "$fy"
  echo "$title, focus in a field: CPU $(idle_cpu) % of a core idle (10 s), resident $(rss) kB"
  close_wait "$title"
done
sleep 2
echo "resident memory, all windows closed: $(rss) kB"

# Every window open at once (the licence agreement from About too).
for item in "${windows[@]}"; do
  IFS=: read -r n title _ _ <<<"$item"
  open_window "$n" "$title"
done
click_field "About Tessarine" 65 210
until xwininfo -name EULA >/dev/null 2>&1; do sleep 0.05; done
sleep 1
xdotool mousemove 0 400
echo "every window open: CPU $(idle_cpu) % of a core idle (10 s), resident $(rss) kB"
close_wait EULA
for item in "${windows[@]}"; do
  IFS=: read -r _ title _ _ <<<"$item"
  close_wait "$title"
done
sleep 2
echo "resident memory, after closing them all: $(rss) kB"

# CYCLES (20) cycles of opening and closing every window.
for _ in $(seq 1 "${CYCLES:-20}"); do
  for item in "${windows[@]}"; do
    IFS=: read -r n title _ _ <<<"$item"
    menu "$n"
    xdotool key Return
    until xwininfo -name "$title" >/dev/null 2>&1; do sleep 0.05; done
    sleep 0.3
    close_wait "$title"
  done
done
sleep 2
echo "resident memory, after ${CYCLES:-20} open/close cycles of every window: $(rss) kB"
