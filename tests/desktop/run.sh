#!/usr/bin/env bash
# The desktop product under a real X server (Xvfb), a window manager (openbox), a real XEmbed
# tray (trayer), a notification daemon (dunst) and a session bus, driven with xdotool like a
# person would:
#   tray      the icon appears; the browser opens on the client; the menu (screenshot)
#   about     size, title, no decoration, background colour; no OpenGL library or driver in
#             the process (windows are drawn in software); EULA twice (cascaded); About's
#             item brings the open About forward; idle with no frames drawn
#   documents EULA and Privacy Policy windows: size, title; Close ends only that window
#   memory    with every window closed, and after About opened and closed 10 times, resident
#             memory is within 15 MB of the tray-only figure
#   setup     focus in the first field, idle CPU with it focused; Enter sets the client
#             identifier; a library address that is not https is refused; Escape and the
#             window manager's close ask first; Tab reaches the schedule's choices, Space picks;
#             single sign-on stored (an https or loopback issuer; the secret kept, removed)
#   schedule  Setup's "Back up automatically" (Daily) and folder: with the schedule's clock
#             shortened, snapshots appear in the folder (0700) as owner-only files, rotated to 7
#   certs     "Download" through the GTK save dialog: byte-equal copy; cancelling writes nothing
#   backup    "Back up" through the save dialog (inside the work area): the file opens in
#             SQLite with the same rows; nothing of the database is left outside the chosen
#             folder; cancelling writes nothing and the item works again; the live database
#             as the destination is refused in words
#   restore   "Restore…" through the open dialog, the product's log naming the file it took,
#             and its question (cancelling it changes nothing): a good snapshot replaces the
#             database (rows saved after it are gone, the database as it was is saved first,
#             HTTPS answers); a cp of the live database with its -wal brings back what sqlite3
#             shows in it; the live database is refused; a corrupted one is refused in words
#   Dialogs take typed paths only once their name field holds them (read back through the
#   clipboard) and are accepted with Return, so typing speed and what the file list shows
#   never choose the file; the first restore keeps the open dialog open with the path typed
#   while the schedule's rotation deletes a snapshot in the folder it lists.
#   updates   the update window against a local HTTPS server: same, newer and older versions,
#             404 with its log line, a dashed date, a server that never answers and one that
#             stalls after the handshake ("Checking..." first, then the time limit), nothing
#             listening
#   outside   every window and file dialog closed (windowclose) and killed (windowkill) from
#             outside: only the window (the dialog: a cancel) ends, HTTPS keeps answering, its
#             item opens it again
#   second    a second start on the same folder says so, opens the browser and exits 0; a
#             start on another folder finds the port held by the product, names it, opens it
#   port      the port held by another program: named in the log and a notification, status 1
#   quit      "Quit" ends the process with status 0 after the graceful shutdown
#   stale     with a display variable naming no display: one line, HTTPS served, SIGTERM ends it
#   dark      GTK's dark theme: About and Setup in GTK's colours; then the tray icon killed:
#             logged, HTTPS keeps answering, SIGTERM ends it with status 0
# Usage: run.sh <tessarine-desktop> <screenshot folder>
# Each run is independent of every other on the machine: it runs in a network namespace of its
# own (the product's fixed port 4443 and every other port are its own), on an X display number
# no other server holds, with its own home and XDG folders. Without a namespace (not root) the
# fixed port could be another run's: the test is skipped (status 77), and fails in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${TESSARINE_PRIVATE_NET:-}" != inside ]; then
  if unshare --net true 2>/dev/null && command -v ip >/dev/null; then
    exec bash "$here/../../scripts/private-net.sh" bash "$0" "$@"
  fi
  echo "SKIP: the desktop X test needs a network namespace of its own (run it as root)" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
exe=$(readlink -f "$1")
shots=$(mkdir -p "$2" && readlink -f "$2")
work=$(mktemp -d /tmp/tessarine-desktop-test.XXXXXX)
# Nothing of the person running the test is read or written: every program started here (the
# window manager, the tray host, the notification daemon, GTK's settings and recent files, the
# product) keeps its files under the run's own folder.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${DBUS_PID:-}" ] && kill "$DBUS_PID" 2>/dev/null || true
  if [ $rc -ne 0 ]; then
    echo "---- service log (stderr) ----"; tail -n 40 "$work/err.log" 2>/dev/null || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$shots/failure.png" 2>/dev/null
  # Where the product's threads stand, for a failure that is a hang.
  if [ -n "${DEBUG_STACKS:-}" ] && [ -n "${app:-}" ] && command -v gdb >/dev/null; then
    gdb -p "$app" -batch -ex "thread apply all bt" >"$shots/stacks.txt" 2>&1 || true
  fi
  exit 1
}
ok() { echo "ok: $*"; }
# Waits (up to 30 s) until the command succeeds.
until_ok() {
  for _ in $(seq 1 150); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

# ---- X server, session bus, tray ----
# A display number no other X server holds. Xvfb takes the number's lock file (/tmp/.Xn-lock,
# shared by every namespace) or exits; one that holds it listens on the abstract socket
# "@/tmp/.X11-unix/Xn", which only this network namespace sees (/proc/net/unix lists this
# namespace's sockets alone), so that socket listed means the server is ours and ready, and
# clients here reach it first. (-displayfd is not used: it turns the lock off.)
x_listening() { grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix; }
x_started() { x_listening "$1" || ! kill -0 "$2" 2>/dev/null; }
xpid=""
for _ in $(seq 1 50); do
  n=$((200 + RANDOM % 600))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xpid=$!
  # Ours once it listens here; a server that lost the race for ":n" exits.
  if until_ok x_started "$n" "$xpid" && x_listening "$n" && kill -0 "$xpid" 2>/dev/null; then break; fi
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  xpid=""
done
[ -n "${xpid:-}" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
pids+=("$xpid")
export DISPLAY=":$n"
export NO_AT_BRIDGE=1
# A session bus (the tray and notifications speak D-Bus). A fresh container may lack the machine
# id the bus needs; root can make one.
if [ ! -s /etc/machine-id ] && [ ! -s /var/lib/dbus/machine-id ] && [ "$(id -u)" = 0 ]; then
  mkdir -p /var/lib/dbus && dbus-uuidgen --ensure
fi
eval "$(dbus-launch --sh-syntax)" || fail "no session bus"
DBUS_PID=$DBUS_SESSION_BUS_PID
# A window manager and a notification daemon, as on a person's desktop.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
until_ok xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
until_ok dbus-send --session --print-reply --dest=org.freedesktop.Notifications \
  /org/freedesktop/Notifications org.freedesktop.Notifications.GetServerInformation ||
  fail "no notification daemon"
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 \
    --SetPartialStrut true --transparent false --tint 0x333333 >>"$work/trayer.log" 2>&1 &
  pids+=($!)
}
start_trayer
if ! until_ok xwininfo -name panel; then
  start_trayer  # once more: a loaded machine may have starved the first
  until_ok xwininfo -name panel || fail "trayer did not start: $(cat "$work/trayer.log")"
fi

# ---- a fake browser opener and the version server ----
mkdir -p "$work/bin" "$work/out" "$work/tmp"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$*" >> "$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"
: >"$work/opened.txt"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/vs.key" -out "$work/vs.crt" 2>/dev/null
python3 "$here/version_server.py" "$work/vs.crt" "$work/vs.key" "$work/vs.mode" "$work/vs.port" &
vspid=$!
pids+=($vspid)
until_ok test -s "$work/vs.port" || fail "version server did not start"
vsport=$(cat "$work/vs.port")

# ---- the product ----
# Open dialogs are asked to start on their name field (a person's setting, kept in a private
# settings file). Either way a typed path that starts with "/" opens that field; Ctrl+L is not
# used, because it toggles the field and a late press hides it again.
mkdir -p "$work/config/glib-2.0/settings"
printf '[org/gtk/settings/file-chooser]\nlocation-mode='"'"'filename-entry'"'"'\n' \
  >"$work/config/glib-2.0/settings/keyfile"
export GSETTINGS_BACKEND=keyfile
# The update check's limits are shortened so that the cases of a silent server end soon, and
# a day of the backup schedule lasts 3 s.
product() {
  PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    TMPDIR="$work/tmp" TESSARINE_BACKUP_DAY_MS=3000 XDG_DATA_HOME="$work/data" \
    TESSARINE_VERSION_URL="https://localhost:$vsport/tessarine_desktop/version.json" \
    TESSARINE_VERSION_CA_FILE="$work/vs.crt" \
    TESSARINE_UPDATE_CONNECT_TIMEOUT_MS=4000 TESSARINE_UPDATE_TIMEOUT_MS=6000 exec "$exe" "$@"
}
product >"$work/out.log" 2>"$work/err.log" &
app=$!
pids+=($app)

log_has() { grep -qF -- "$1" "$work/err.log"; }
notified() { dunstctl history 2>/dev/null | grep -qF -- "$1"; }
https_ok() {
  [ "$(curl -sk -o /dev/null -w '%{http_code}' https://localhost:4443/view/api/app/init)" = 200 ]
}
# CPU time the product used (clock ticks, usually 100 a second).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
# Resident memory of the product (kB).
rss_kb() { awk '/^VmRSS:/{print $2}' "/proc/$app/status"; }
# Fails when an OpenGL library or graphics driver is mapped into the product.
assert_no_gl() {
  local found
  found=$(awk '$6 ~ /\/(libGL|libGLX|libEGL|libGLdispatch|libgallium|libLLVM|libvulkan)[^\/]*$|\/dri\//{print $6}' \
    "/proc/$app/maps" | sort -u | tr '\n' ' ')
  [ -z "$found" ] || fail "$1: graphics libraries mapped: $found"
}
# Fails when the product uses more than a tenth of a core over 3 s (a window drawing frames
# while nothing happens takes most of one).
assert_idle() {
  local t0 t1
  sleep 1
  t0=$(cpu_ticks)
  sleep 3
  t1=$(cpu_ticks)
  if [ $((t1 - t0)) -gt 30 ]; then
    # Which of the product's threads (or its dialog children) was busy.
    ps -L -o tid,pcpu,comm -p "$app" | sort -k2 -nr | head -5 >&2 || true
    for t in /proc/"$app"/task/*; do
      echo "$(cat "$t/comm" 2>/dev/null) $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)" >&2
    done
    fail "$1: $((t1 - t0)) ticks of CPU in 3 s while idle"
  fi
}
win_exists() { xwininfo -name "$1" >/dev/null 2>&1; }
win_count() { xwininfo -root -tree | grep -cF "\"$1\": (" || true; }
win_geometry() { # "WxH" of the named window
  xwininfo -name "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'
}
win_origin() { xwininfo -name "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'; }
shot() { import -window root "$shots/$1.png"; }
# The colour of one screen pixel, "#RRGGBB".
pixel() {
  import -window root "$work/px.png"
  convert "$work/px.png" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
}
# The icon's line of the window tree; fails when there is none. awk reads the whole tree: an
# early exit would end xwininfo with SIGPIPE, which pipefail turns into a failure.
tray_icon() {
  xwininfo -root -tree | awk '/"Tessarine Desktop": \(/ && !found {print $0; found = 1} END {exit !found}'
}
# Opens the tray menu and chooses the n-th sensitive item with the keyboard.
menu() {
  local x y
  sleep 0.5  # a window item is enabled again just after its window has gone
  local icon
  icon=$(tray_icon | awk '{print $1}')
  # Without an icon xwininfo would wait for a click on a window: fail instead.
  [ -n "$icon" ] || fail "the tray icon is not there (product running: $(kill -0 "$app" 2>/dev/null && echo yes || echo no))"
  read -r x y < <(xwininfo -id "$icon" |
    awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+8, y+8}')
  xdotool mousemove "$x" "$y" click 1
  sleep 0.5
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  if [ "${2:-}" = shot ]; then sleep 0.3; shot tray-menu; fi
  xdotool key Return
}
click_in() { # window, x, y (relative to the window's inside); the window is raised first
  local id ox oy
  id=$(xdotool search --name "^$1\$" | head -1)
  for _ in 1 2 3 4 5 6; do
    xdotool windowactivate "$id" 2>/dev/null || xdotool windowraise "$id"
    sleep 0.3
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ] && break
  done
  read -r ox oy < <(xwininfo -id "$id" |
    awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
  xdotool mousemove $((ox + $2)) $((oy + $3)) click 1
}
focus_window() { xdotool windowfocus --sync "$(xdotool search --name "^$1\$" | head -1)"; }
# Puts a path into the focused file dialog's name field (pasted whole: the field's inline
# completion mangles keys typed one by one) and waits until the field holds exactly that path
# (read back through the clipboard), so that Return takes the typed path and never a file the
# dialog's list chose, however fast the keys arrive. The pointer is parked outside the dialog:
# the field's completion list, which may open while a folder loads, would otherwise highlight
# the row under it for Return to take.
type_path() {
  local got=""
  xdotool mousemove 0 799
  for _ in $(seq 1 20); do
    printf %s "$1" | xclip -selection clipboard
    xdotool key ctrl+a ctrl+v
    for _ in $(seq 1 10); do
      sleep 0.2
      # A copy that did not happen must not read back the pasted path.
      printf %s "(nothing copied)" | xclip -selection clipboard
      xdotool key ctrl+a ctrl+c
      got=$(xclip -o -selection clipboard 2>/dev/null || true)
      [ "$got" = "$1" ] && return 0
    done
  done
  fail "the dialog's name field holds \"$got\", not $1"
}
# Accepts the file dialog's path (type_path) with Return.
accept_dialog() { # title
  xdotool key Return
  until_ok active_is_not "$1" || fail "$1 did not take Return"
}
active_is_not() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" != "$1" ]; }
save_dialog() { # answers the GTK save dialog with a path, or cancels it with "cancel"
  until_ok win_exists "Save File" || fail "no save dialog"
  focus_window "Save File"
  if [ "$1" = cancel ]; then
    xdotool key Escape
  else
    type_path "$1"
    accept_dialog "Save File"
  fi
}
# The dialog process's window inside the work area (not under the panel, not off the screen).
in_work_area() { # title
  local x y w h wx wy ww wh
  read -r wx wy ww wh < <(xprop -root _NET_WORKAREA | awk -F'[=,]' '{print $2, $3, $4, $5}')
  read -r x y < <(win_origin "$1")
  read -r w h < <(win_geometry "$1" | tr x ' ')
  [ "$x" -ge "$wx" ] && [ "$y" -ge "$wy" ] && [ $((x + w)) -le $((wx + ww)) ] &&
    [ $((y + h)) -le $((wy + wh)) ] || fail "$1 at $x,$y ${w}x$h lies outside the work area $wx,$wy ${ww}x$wh"
}
closed() { ! win_exists "$1"; }
# The system's close control.
close_window() { python3 "$here/close_window.py" "$(xdotool search --name "^$1\$" | head -1)"; }

# Nothing in this session says dark, so windows open light: this is their background.
light_bg="#F7F4F4"

# ---- tray ----
until_ok log_has "tray ready" || fail "the tray did not become ready"
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "the product ended after its tray became ready"
until_ok tray_icon || fail "no tray icon in the system tray"
ok "tray icon shown"
until_ok grep -q "^https://localhost:4443/setup?token=" "$work/opened.txt" || fail "a new installation did not open on its set-up address"
ok "a new installation opened the browser on https://localhost:4443/setup?token=..."

# ---- About ----
# The tray-only figure, before the first window.
sleep 2
idle_rss=$(rss_kb)
assert_no_gl "tray only"
menu 6 shot
until_ok win_exists "About Tessarine" || fail "About did not open"
sleep 0.5
[ "$(win_geometry "About Tessarine")" = 400x250 ] || fail "About size $(win_geometry "About Tessarine")"
read -r ax ay < <(win_origin "About Tessarine")
read -r wax way waw wah < <(xprop -root _NET_WORKAREA | awk -F'[=,]' '{print $2, $3, $4, $5}')
[ "$ax" = $((wax + (waw - 400) / 2)) ] && [ "$ay" = $((way + (wah - 250) / 2)) ] ||
  fail "About not centred in the work area $wax,$way ${waw}x$wah: $ax $ay"
xprop -name "About Tessarine" _MOTIF_WM_HINTS | grep -q "0x2, 0x0, 0x0" || fail "About is decorated"
xprop -name "About Tessarine" WM_NORMAL_HINTS | grep -q "minimum size: 400 by 250" || fail "About min size"
xprop -name "About Tessarine" WM_NORMAL_HINTS | grep -q "maximum size: 400 by 250" || fail "About max size"
[ "$(pixel $((ax + 3)) $((ay + 3)))" = "$light_bg" ] || fail "About background $(pixel $((ax + 3)) $((ay + 3)))"
shot about
assert_idle "About"
assert_no_gl "About open"
ok "About: 400x250, centred, undecorated, fixed, background $light_bg, no OpenGL loaded"
# "EULA" twice: two licence windows.
click_in "About Tessarine" 65 210
until_ok win_exists "EULA" || fail "EULA did not open"
click_in "About Tessarine" 65 210
until_ok test "$(win_count EULA)" = 2 || fail "second EULA window missing"
sleep 0.5
origins=$(for id in $(xdotool search --name "^EULA\$"); do
  xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'
done | sort -u | wc -l)
[ "$origins" = 2 ] || fail "the two EULA windows lie on top of each other"
ok "EULA clicked twice: two windows, cascaded"
# While About is open, its item brings it forward (over the EULA windows) instead of
# opening a second one.
focus_window EULA
menu 6
until_ok test "$(xdotool getactivewindow getwindowname)" = "About Tessarine" ||
  fail "About's item did not bring About forward"
sleep 0.5
[ "$(win_count "About Tessarine")" = 1 ] || fail "a second About opened"
! win_exists "Check for latest version of Tessarine Desktop" || fail "the next item ran"
ok "About's item brings the open About forward"
# Close About: the EULA windows stay; the About item works again.
click_in "About Tessarine" 334 210
until_ok closed "About Tessarine" || fail "About did not close"
[ "$(win_count EULA)" = 2 ] || fail "EULA windows closed with About"
menu 6
until_ok win_exists "About Tessarine" || fail "About item not usable again"
# The keyboard reaches About's buttons: Tab to the second (Privacy Policy), Enter acts on it.
focus_window "About Tessarine"
xdotool key Tab
sleep 0.3
xdotool key Tab
sleep 0.3
shot about-focus
xdotool key Return
until_ok win_exists "Privacy Policy" || fail "Tab, Tab, Enter in About did not open the Privacy Policy"
click_in "About Tessarine" 334 210
until_ok closed "About Tessarine" || fail "About did not close"
ok "About closes alone; its item is usable again"

# ---- documents ----
sleep 0.5
for title in EULA "Privacy Policy"; do
  [ "$(win_geometry "$title")" = 800x600 ] || fail "$title size $(win_geometry "$title")"
  xprop -name "$title" WM_NORMAL_HINTS | grep -q "maximum size: 800 by 600" || fail "$title not fixed"
  read -r dx dy < <(win_origin "$title")
  [ "$(pixel $((dx + 3)) $((dy + 3)))" = "$light_bg" ] || fail "$title background"
done
shot privacy-policy
# "Close" in one licence window ends only that window.
click_in "Privacy Policy" 400 558
until_ok closed "Privacy Policy" || fail "Privacy Policy did not close"
click_in EULA 400 558
until_ok test "$(win_count EULA)" = 1 || fail "Close did not end exactly one EULA window"
shot eula
click_in EULA 400 558
until_ok closed EULA || fail "last EULA did not close"
ok "document windows: 800x600 fixed, Close ends only its window"

# ---- memory after the windows close ----
assert_within_idle() { # what
  local now
  sleep 2
  now=$(rss_kb)
  [ $((now - idle_rss)) -le 15360 ] || fail "$1: resident $now kB against $idle_rss kB with the tray only"
  echo "   resident $now kB, tray only $idle_rss kB"
}
assert_within_idle "every window closed"
for _ in $(seq 1 10); do
  menu 6
  until_ok win_exists "About Tessarine" || fail "About did not open"
  sleep 0.3
  close_window "About Tessarine"
  until_ok closed "About Tessarine" || fail "About did not close"
done
assert_within_idle "About opened and closed 10 times"
assert_no_gl "after the windows"
ok "memory: within 15 MB of the tray-only figure with every window closed, also after 10 cycles"

# ---- Setup ----
menu 4
until_ok win_exists "Tessarine Setup" || fail "Setup did not open"
sleep 0.5
[ "$(win_geometry "Tessarine Setup")" = 800x600 ] || fail "Setup size $(win_geometry "Tessarine Setup")"
xprop -name "Tessarine Setup" WM_NORMAL_HINTS | grep -q "minimum size: 800 by 600" || fail "Setup min"
shot setup-empty
focus_window "Tessarine Setup"
assert_idle "Setup with the focus in a field"
ok "Setup: idle with the focus in a field"
xdotool type --delay 10 "1234-test.apps.googleusercontent.com"
shot setup-edited
xdotool key Return  # Enter presses "Set"
until_ok grep -q '"GOOGLE_CLIENT_ID":"1234-test.apps.googleusercontent.com"' \
  "$work/config/tessarine/config.json" || fail "client identifier not stored"
win_exists "Tessarine Setup" || fail "Enter closed Setup"
ok "Setup: focus in the client identifier, Enter sets it in config.json"
# A library address that is not an https address is refused, and never reaches the page.
lib_before=$(curl -sk https://localhost:4443/view/api/app/init | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["ostrelle"].get("lib", ""))')
click_in "Tessarine Setup" 600 71  # the library address
xdotool key ctrl+a
xdotool type --delay 10 'https://lib.example/x"></script><b id=injected>'
xdotool key Return
sleep 1
shot setup-refused
lib_after=$(curl -sk https://localhost:4443/view/api/app/init | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["ostrelle"].get("lib", ""))')
[ "$lib_after" = "$lib_before" ] || fail "a refused library address was set: $lib_after"
! curl -sk https://localhost:4443/ | grep -q injected || fail "the refused address reached the page"
ok "Setup: a library address with quotes and tags is refused"
# Escape with a value typed but not set asks first; a second Escape closes.
xdotool key Escape
sleep 1
win_exists "Tessarine Setup" || fail "Escape dropped typed values without asking"
xdotool key Escape
until_ok closed "Tessarine Setup" || fail "a second Escape did not close Setup"
ok "Setup: Escape asks before dropping typed values, then closes"
# The window manager's close asks as Escape does.
menu 4
until_ok win_exists "Tessarine Setup" || fail "Setup did not open"
sleep 0.5
focus_window "Tessarine Setup"
xdotool key ctrl+a
xdotool type --delay 10 "typed-not-set"
close_window "Tessarine Setup"
sleep 1
win_exists "Tessarine Setup" || fail "the window manager's close dropped typed values without asking"
shot setup-close-asks
close_window "Tessarine Setup"
until_ok closed "Tessarine Setup" || fail "a second close did not close Setup"
grep -q '"GOOGLE_CLIENT_ID":"1234-test.apps.googleusercontent.com"' "$work/config/tessarine/config.json" ||
  fail "closing without Set changed the stored identifier"
ok "Setup: the window manager's close asks first too, then closes without storing"
# Single sign-on: stored in config.json under the settings' names; the secret is never shown
# back nor logged, an empty secret field keeps it, and Remove takes it out.
menu 4
until_ok win_exists "Tessarine Setup" || fail "Setup did not open"
sleep 0.5
click_in "Tessarine Setup" 600 290  # the issuer
xdotool type --delay 10 "http://127.0.0.1:9/oidc"
xdotool key Tab
xdotool type --delay 10 "tessarine-sso"
xdotool key Tab
xdotool type --delay 10 "sso-secret-4711"
xdotool key Return
conf="$work/config/tessarine/config.json"
until_ok grep -q '"OIDC_CLIENT_SECRET":"sso-secret-4711"' "$conf" || fail "single sign-on not stored: $(cat "$conf")"
grep -q '"OIDC_ISSUER":"http://127.0.0.1:9/oidc"' "$conf" && grep -q '"OIDC_CLIENT_ID":"tessarine-sso"' "$conf" ||
  fail "issuer or client not stored: $(cat "$conf")"
shot setup-sso
click_in "Tessarine Setup" 600 290
xdotool key ctrl+a
xdotool type --delay 10 "http://sso.example/oidc"
xdotool key Return
sleep 1
grep -q '"OIDC_ISSUER":"http://127.0.0.1:9/oidc"' "$conf" || fail "a plain-http issuer off this machine was stored"
click_in "Tessarine Setup" 600 290
xdotool key ctrl+a
xdotool type --delay 10 "https://sso.example/oidc"
xdotool key Return
until_ok grep -q '"OIDC_ISSUER":"https://sso.example/oidc"' "$conf" || fail "the https issuer was not stored"
grep -q '"OIDC_CLIENT_SECRET":"sso-secret-4711"' "$conf" || fail "an empty secret field did not keep the secret"
click_in "Tessarine Setup" 747 340  # the secret's Remove
sleep 0.3
xdotool key Return
until_ok sh -c "! grep -q OIDC_CLIENT_SECRET '$conf'" || fail "Remove did not take the secret out"
! grep -q "sso-secret-4711" "$work/err.log" "$work/out.log" || fail "the client secret reached the log"
xdotool key Escape
until_ok closed "Tessarine Setup" || fail "Setup did not close"
ok "Setup: single sign-on stored under its settings' names; the secret kept, removed, never logged"

# ---- scheduled backups ----
backups="$work/backups"
# Where Setup's folder field lies inside the window.
SETUP_FOLDER_Y=216
daily_count() { find "$backups" -maxdepth 1 -name 'tessarine_daily.*.db' 2>/dev/null | wc -l; }
has_daily() { [ "$(daily_count)" -ge "$1" ]; }
menu 4
until_ok win_exists "Tessarine Setup" || fail "Setup did not open"
sleep 0.5
[ ! -e "$backups" ] || fail "a backup folder exists before the schedule is on"
# The keyboard reaches the schedule's choices in reading order: from the client identifier,
# the two library addresses, Off, then Daily; Space chooses it.
focus_window "Tessarine Setup"
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.2; done
xdotool key space
sleep 0.3
shot setup-focus
click_in "Tessarine Setup" 600 "$SETUP_FOLDER_Y"  # the folder
xdotool key ctrl+a
xdotool type --delay 10 "$backups"
sleep 0.3
shot setup-backups
xdotool key Return
until_ok grep -q '"BACKUP_SCHEDULE":"daily"' "$work/config/tessarine/config.json" ||
  fail "the schedule was not stored: $(cat "$work/config/tessarine/config.json")"
grep -qF "\"BACKUP_FOLDER\":\"$backups\"" "$work/config/tessarine/config.json" ||
  fail "the backup folder was not stored"
until_ok has_daily 2 || fail "no scheduled backups in $backups"
[ "$(stat -c %a "$backups")" = 700 ] || fail "backup folder not owner-only"
for f in "$backups"/tessarine_daily.*.db; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f not owner-only"
  [ "$(sqlite3 "$f" 'PRAGMA integrity_check')" = ok ] || fail "$f not intact"
done
[ -z "$(find "$backups" -name '.*')" ] || fail "temporary files left in the backup folder"
xdotool key Escape
until_ok closed "Tessarine Setup" || fail "Setup did not close"
ok "schedule: Daily and a folder set in Setup; snapshots appear owner-only in a 0700 folder"

# ---- root certificate ----
menu 5
until_ok win_exists "Self-signed Root Certificate" || fail "root certificate window did not open"
sleep 0.5
[ "$(win_geometry "Self-signed Root Certificate")" = 800x400 ] || fail "root certificate size"
read -r cx cy < <(win_origin "Self-signed Root Certificate")
[ "$(pixel $((cx + 3)) $((cy + 3)))" = "$light_bg" ] || fail "root certificate background"
shot root-certificate
click_in "Self-signed Root Certificate" 400 348
save_dialog cancel
until_ok closed "Self-signed Root Certificate" || fail "cancelling did not close the window"
[ -z "$(ls -A "$work/out")" ] || fail "cancelling wrote a file"
ok "root certificate: cancelling closes the window and writes nothing"
menu 5
until_ok win_exists "Self-signed Root Certificate" || fail "root certificate item not usable again"
sleep 0.3
click_in "Self-signed Root Certificate" 400 348
save_dialog "$work/out/root.pem"
until_ok closed "Self-signed Root Certificate" || fail "window did not close after the copy"
cmp -s "$work/out/root.pem" "$work/config/tessarine/keys/root-ca-cert.pem" ||
  fail "the copy differs from root-ca-cert.pem"
until_ok notified "$work/out/root.pem" || fail "outcome not reported"
ok "root certificate: byte-equal copy, outcome reported"

# ---- backup ----
live="$work/config/tessarine/tessarine.db"
menu 2
save_dialog cancel
until_ok closed "Tessarine Backup" || fail "backup window stayed after cancelling"
[ "$(ls "$work/out")" = root.pem ] || fail "cancelled backup wrote a file"
ok "backup: cancelling writes nothing"
for i in 1 2 3; do
  sqlite3 "$live" "INSERT INTO team VALUES('t$i', 1, '2024-03-05 10:11:12.345+00:00', 'u', \
    '2024-03-05 10:11:12.345+00:00', 'u', 'Team $i', 'made by the desktop test', 1)"
done
# The product's temporary folder is a private one: other programs on the machine make
# folders in /tmp too.
tmp_before=$(ls -A "$work/tmp" | grep -c '^db' || true)
menu 2
until_ok win_exists "Save File" || fail "backup item not usable again"
xprop -name "Tessarine Backup" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR ||
  fail "the hidden backup window is not kept out of the taskbar"
shot backup-dialog
in_work_area "Save File"
save_dialog "$work/out/backup.db"
until_ok closed "Tessarine Backup" || fail "backup window did not close"
until_ok notified "$work/out/backup.db" || fail "backup outcome not reported"
[ "$(ls -A "$work/tmp" | grep -c '^db' || true)" = "$tmp_before" ] ||
  fail "the backup left a copy in the temporary folder"
[ "$(ls -A "$work/out" | sort | tr '\n' ' ')" = "backup.db root.pem " ] ||
  fail "the backup left files beside the chosen one: $(ls -A "$work/out")"
[ "$(sqlite3 "$work/out/backup.db" 'PRAGMA integrity_check')" = ok ] || fail "backup not intact"
[ "$(sqlite3 "$work/out/backup.db" 'SELECT group_concat(name) FROM team ORDER BY id')" = \
  "Team 1,Team 2,Team 3" ] || fail "backup lacks the rows"
# Every table but the audit trail, and the note of the last backup: both record this backup
# (and each scheduled one) in the live database after the snapshot was taken.
dump_but_trail() {
  sqlite3 "$1" ".dump $(sqlite3 "$1" "SELECT name FROM sqlite_master WHERE type = 'table' AND \
    name NOT LIKE 'sqlite_%' AND name <> 'audit_event' ORDER BY name" | tr '\n' ' ')" |
    grep -v "^INSERT INTO service_meta VALUES('last_backup',"
}
if ! diff <(dump_but_trail "$live") <(dump_but_trail "$work/out/backup.db") >"$work/backup.diff"; then
  head -n 20 "$work/backup.diff" >&2
  fail "backup rows differ from the live database"
fi
[ "$(stat -c %a "$work/out/backup.db")" = 600 ] || fail "backup not owner-only"
ok "backup: written through the dialog, same rows, owner-only, outcome reported"
# Onto the live database itself: refused in words, the live file untouched.
live_inode=$(stat -c %i "$live")
menu 2
save_dialog "$live"
# The file exists: the dialog's own question "Do you want to replace it?" takes the focus.
until_ok active_is_not "Save File" || fail "no question about replacing the live file"
xdotool key alt+r
until_ok closed "Tessarine Backup" || fail "backup window did not close after refusing the live file"
until_ok notified "is the database Tessarine is using now" || fail "a backup onto the live file was not refused in words"
[ "$(stat -c %i "$live")" = "$live_inode" ] || fail "the backup replaced the live file"
https_ok || fail "HTTPS did not answer after refusing a backup onto the live file"
ok "backup: onto the live database is refused in words"

# ---- restore ----
# Picks a file in the open dialog (opened by the caller) by its absolute path; the product
# names the file it took, which must be that one. With "across-rotation", the dialog stays open
# with the path typed until the schedule's rotation has deleted the oldest snapshot in the
# folder the dialog lists (the row GTK's list would put its cursor on), as a person may leave
# it open for a while: what the field holds is still what is taken.
restore_dialog() { # path [across-rotation]
  local lines taken oldest
  until_ok win_exists "Restore from Snapshot" || fail "no restore dialog"
  focus_window "Restore from Snapshot"
  type_path "$1"
  if [ "${2:-}" = across-rotation ]; then
    oldest=$(find "$backups" -maxdepth 1 -name 'tessarine_daily.*.db' | sort | head -1)
    until_ok test ! -e "$oldest" || fail "the schedule's rotation did not delete $oldest"
  fi
  lines=$(wc -l <"$work/err.log")
  accept_dialog "Restore from Snapshot"
  until_ok bash -c "tail -n +$((lines + 1)) '$work/err.log' | grep -q 'restore of .* requested'" ||
    fail "the restore named no file"
  taken=$(tail -n +$((lines + 1)) "$work/err.log" | grep -o 'restore of .* requested' | head -1)
  [ "$taken" = "restore of $1 requested" ] || fail "the restore dialog took another file: $taken"
}
confirm_restore() { # "yes": agrees to the question before the restore; "no": cancels it
  until_ok win_exists "Restore Tessarine Database" || fail "no question before the restore"
  focus_window "Restore Tessarine Database"
  if [ "$1" = yes ]; then xdotool key alt+r; else xdotool key Escape; fi
}
teams() { sqlite3 "$live" 'SELECT group_concat(name) FROM (SELECT name FROM team ORDER BY id)'; }
sqlite3 "$live" "INSERT INTO team VALUES('t4', 1, '2024-03-05 10:11:12.345+00:00', 'u', \
  '2024-03-05 10:11:12.345+00:00', 'u', 'Team 4', 'saved after the backup', 1)"
[ "$(teams)" = "Team 1,Team 2,Team 3,Team 4" ] || fail "teams before restore: $(teams)"
menu 3
until_ok win_exists "Restore from Snapshot" || fail "Restore did not open its dialog"
xprop -name "Tessarine Restore" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR ||
  fail "the hidden restore window is not kept out of the taskbar"
sleep 0.5
shot restore-dialog
in_work_area "Restore from Snapshot"
restore_dialog "$work/out/backup.db" across-rotation
until_ok win_exists "Restore Tessarine Database" || fail "no question before the restore"
sleep 0.3
shot restore-question
in_work_area "Restore Tessarine Database"
# Cancelling the question changes nothing.
confirm_restore no
until_ok closed "Tessarine Restore" || fail "restore window stayed after the question was cancelled"
[ "$(teams)" = "Team 1,Team 2,Team 3,Team 4" ] || fail "a cancelled restore changed the teams: $(teams)"
ok "restore: the question names the file; cancelling it changes nothing"
menu 3
restore_dialog "$work/out/backup.db"
confirm_restore yes
until_ok closed "Tessarine Restore" || fail "restore window did not close"
until_ok notified "Database restored" ||
  fail "restore outcome not reported: $(grep -i restor "$work/err.log" | tail -3)"
[ "$(teams)" = "Team 1,Team 2,Team 3" ] || fail "teams after restore: $(teams)"
https_ok || fail "HTTPS did not answer after the restore"
saved=$(find "$backups" -maxdepth 1 -name 'tessarine_before_restore.*.db' | head -1)
[ -n "$saved" ] || fail "the database was not saved before the restore"
[ "$(stat -c %a "$saved")" = 600 ] || fail "the copy before the restore is not owner-only"
sqlite3 "$saved" 'SELECT name FROM team' | grep -qx "Team 4" || fail "the saved copy lacks Team 4"
notified "restored from backup.db" || fail "the notification does not name backup.db"
ok "restore: a good snapshot replaces the database, the old one saved first, HTTPS answers"
# A copy of the live database made with cp while it runs, with its non-empty -wal: the restored
# database holds what sqlite3 shows in that copy.
mkdir -p "$work/out/copied"
# A connection holds the database open (as the running service does), so that the row written
# stays in the -wal while cp copies the files.
python3 - "$live" "$work/out/copied/" <<'PY'
import sqlite3, subprocess, sys
live, to = sys.argv[1], sys.argv[2]
c = sqlite3.connect(live)
c.execute("PRAGMA journal_mode=WAL")  # as the service's own connections
c.execute("PRAGMA wal_autocheckpoint=0")
c.execute("INSERT INTO team VALUES('t6', 1, '2024-03-05 10:11:12.345+00:00', 'u', "
          "'2024-03-05 10:11:12.345+00:00', 'u', 'Team 6', 'in the log', 1)")
c.commit()
subprocess.run(["cp", live, live + "-wal", to], check=True)
c.close()
PY
[ -s "$work/out/copied/tessarine.db-wal" ] || fail "the live database has an empty -wal"
mkdir -p "$work/look" && cp "$work/out/copied/tessarine.db" "$work/out/copied/tessarine.db-wal" "$work/look/"
expected_teams=$(sqlite3 "$work/look/tessarine.db" 'SELECT group_concat(name) FROM (SELECT name FROM team ORDER BY id)')
sqlite3 "$live" "DELETE FROM team WHERE id = 't1'"
menu 3
restore_dialog "$work/out/copied/tessarine.db"
confirm_restore yes
until_ok closed "Tessarine Restore" || fail "restore window did not close"
until_ok notified "restored from tessarine.db" || fail "the copy's restore was not reported"
[ "$(teams)" = "$expected_teams" ] || fail "restored from the copy: $(teams), the copy holds $expected_teams"
[ ! -e "$work/out/copied/tessarine.db-shm" ] || fail "the restore wrote beside the chosen file"
ok "restore: a cp of the live database with its -wal brings back what sqlite3 shows in it ($expected_teams)"
# The live database itself is refused in words.
menu 3
restore_dialog "$live"
until_ok closed "Tessarine Restore" || fail "restore window did not close after refusing the live file"
until_ok notified "is the database Tessarine is using now" || fail "the live file was not refused in words"
[ "$(teams)" = "$expected_teams" ] || fail "refusing the live file changed the teams: $(teams)"
ok "restore: the live database itself is refused in words"
# A corrupted snapshot is refused and changes nothing.
cp "$work/out/backup.db" "$work/out/corrupt.db"
size=$(stat -c %s "$work/out/corrupt.db")
printf '%*s' 3000 '' | tr ' ' '\245' |
  dd of="$work/out/corrupt.db" bs=1 seek=$((size / 2)) conv=notrunc status=none
sqlite3 "$live" "INSERT INTO team VALUES('t5', 1, '2024-03-05 10:11:12.345+00:00', 'u', \
  '2024-03-05 10:11:12.345+00:00', 'u', 'Team 5', 'saved after the restore', 1)"
before_refused=$(teams)
case ",$before_refused," in *",Team 5,"*) ;; *) fail "Team 5 was not saved: $before_refused" ;; esac
menu 3
restore_dialog "$work/out/corrupt.db"
until_ok closed "Tessarine Restore" || fail "restore window did not close after a refusal"
until_ok notified "damaged" || fail "the refusal was not reported"
[ "$(teams)" = "$before_refused" ] || fail "a refused snapshot changed the database: $(teams), not $before_refused"
https_ok || fail "HTTPS did not answer after a refused restore"
ok "restore: a corrupted snapshot is refused in words, nothing changes"

# ---- update check ----
# The message label is selectable: select it and copy it to the clipboard.
update_message() {
  focus_window "Check for latest version of Tessarine Desktop"
  click_in "Check for latest version of Tessarine Desktop" 400 135
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null
}
update_case() { # name, server mode, expected message, button (enabled|disabled)
  echo "$2" >"$work/vs.mode"
  : >"$work/opened.txt"
  menu 7
  until_ok win_exists "Check for latest version of Tessarine Desktop" || fail "$1: no window"
  sleep 0.5
  [ "$(win_geometry "Check for latest version of Tessarine Desktop")" = 800x240 ] ||
    fail "$1: size"
  local got
  got=$(update_message)
  case "$got" in $3) ;; *) fail "$1: message \"$got\"" ;; esac
  click_in "Check for latest version of Tessarine Desktop" 400 175
  sleep 0.5
  if [ "$4" = enabled ]; then
    until_ok grep -q "/products/tessarine" "$work/opened.txt" || fail "$1: button did not open the page"
  else
    ! grep -q "/products/tessarine" "$work/opened.txt" || fail "$1: disabled button opened the page"
  fi
  [ "${5:-}" = shot ] && shot "updates-$1"
  close_window "Check for latest version of Tessarine Desktop"
  until_ok closed "Check for latest version of Tessarine Desktop" || fail "$1: window did not close"
  ok "updates: $1"
}
update_case same '200 {"version":"v0.1.0","publishedAt":"2024/03/01"}' \
  "Congratulations, the app is up to date!" disabled shot
update_case newer '200 {"version":"v0.2.0","publishedAt":"2024/03/01"}' \
  "This app version is v0.1.0, latest version is v0.2.0" enabled shot
update_case older '200 {"version":"v0.0.9","publishedAt":"2024/03/01"}' \
  "This app version is v0.1.0, latest version is v0.0.9" enabled
update_case not-found '404 {}' \
  "Latest version details currently not available, please try again later" enabled
log_has "ostrelle version not found at https://localhost:$vsport/tessarine_desktop/version.json" ||
  fail "404 not logged"
update_case dashed-date '200 {"version":"v0.2.0","publishedAt":"2024-03-01"}' \
  "*answer could not be read*" enabled
# A server that never answers: the window says "Checking…" at once, and the time limit ends
# the wait with a plain sentence.
update_limit() { # name, mode
  echo "$2" >"$work/vs.mode"
  menu 7
  until_ok win_exists "Check for latest version of Tessarine Desktop" || fail "$1: no window"
  local got
  got=$(update_message)
  [ "$got" = "Checking…" ] || fail "$1: the window did not say Checking…: \"$got\""
  shot "updates-checking"
  for _ in $(seq 1 40); do
    got=$(update_message)
    case "$got" in *"did not answer in time"*) break ;; esac
    sleep 0.5
  done
  case "$got" in *"did not answer in time"*) ;; *) fail "$1: message \"$got\"" ;; esac
  close_window "Check for latest version of Tessarine Desktop"
  until_ok closed "Check for latest version of Tessarine Desktop" || fail "$1: window did not close"
  ok "updates: $1: Checking… at once, then the time limit"
}
update_limit silent silent
update_limit stalled stall
kill "$vspid" 2>/dev/null || true  # nothing listens on the endpoint any more
wait "$vspid" 2>/dev/null || true
lines=$(wc -l <"$work/err.log")
update_case unreachable '' "*onnect*" enabled shot
[ "$(tail -n +$((lines + 1)) "$work/err.log" | grep -c "version")" = 0 ] || fail "unreachable was logged"

# ---- windows ended from outside ----
ended_from_outside() { # menu item, title, xdotool action
  menu "$1"
  until_ok win_exists "$2" || fail "$2 did not open"
  sleep 0.5
  xdotool "$3" "$(xdotool search --name "^$2\$" | head -1)"
  until_ok closed "$2" || fail "$2 stayed after $3"
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "$3 on $2 ended the product"
  https_ok || fail "HTTPS did not answer after $3 on $2"
  menu "$1"
  until_ok win_exists "$2" || fail "$2 could not be opened again after $3"
  sleep 0.3
  close_window "$2"
  until_ok closed "$2" || fail "$2 did not close"
  ok "$3 on $2: the window ended, the product serves, its item works"
}
# A file dialog closed by the window manager or killed: a cancel; its hidden window goes, the
# product serves, the item works again at once.
dialog_ended_from_outside() { # menu item, dialog title, the window behind it, action[, button x y]
  menu "$1"
  if [ -n "${5:-}" ]; then
    until_ok win_exists "$3" || fail "$3 did not open"
    sleep 0.3
    click_in "$3" "$5" "$6"
  fi
  until_ok win_exists "$2" || fail "$2 did not open from $3"
  sleep 0.3
  xdotool "$4" "$(xdotool search --name "^$2\$" | head -1)"
  until_ok closed "$2" || fail "$2 stayed after $4"
  until_ok closed "$3" || fail "$3 stayed after $4 on its dialog"
  kill -0 "$app" 2>/dev/null || fail "$4 on $2 ended the product"
  https_ok || fail "HTTPS did not answer after $4 on $2 of $3"
  menu "$1"
  if [ -n "${5:-}" ]; then
    until_ok win_exists "$3" || fail "$3 did not open again after $4 on its dialog"
    sleep 0.3
    click_in "$3" "$5" "$6"
  fi
  until_ok win_exists "$2" || fail "$2 of $3 could not be opened again after $4"
  close_window "$2"  # the window manager's close: a cancel
  until_ok closed "$3" || fail "$3 did not close after cancelling its dialog"
  ok "$4 on $2 of $3: a cancel, the product serves, the item works again"
}
for action in windowclose windowkill; do
  dialog_ended_from_outside 2 "Save File" "Tessarine Backup" "$action"
  dialog_ended_from_outside 3 "Restore from Snapshot" "Tessarine Restore" "$action"
  dialog_ended_from_outside 5 "Save File" "Self-signed Root Certificate" "$action" 400 348
done
log_has "ended without an answer" || fail "a killed dialog was not logged"
# The hidden window behind a dialog killed: the dialog goes with it.
menu 2
until_ok win_exists "Save File" || fail "Back up did not open its dialog"
sleep 0.3
xdotool windowkill "$(xdotool search --name "^Tessarine Backup\$" | head -1)"
until_ok closed "Tessarine Backup" || fail "the hidden window stayed after windowkill"
until_ok closed "Save File" || fail "the dialog stayed after its hidden window was killed"
https_ok || fail "HTTPS did not answer after the hidden window was killed"
menu 2
until_ok win_exists "Save File" || fail "Back up could not be used again after its hidden window was killed"
focus_window "Save File"
xdotool key Escape
until_ok closed "Tessarine Backup" || fail "the hidden window stayed after cancelling"
ok "windowkill on the hidden window behind a dialog: the dialog goes too, the item works again"
for action in windowclose windowkill; do
  ended_from_outside 6 "About Tessarine" "$action"
  ended_from_outside 4 "Tessarine Setup" "$action"
  ended_from_outside 5 "Self-signed Root Certificate" "$action"
  ended_from_outside 7 "Check for latest version of Tessarine Desktop" "$action"
  # A document window opened from About.
  menu 6
  until_ok win_exists "About Tessarine" || fail "About did not open"
  click_in "About Tessarine" 65 210
  until_ok win_exists EULA || fail "EULA did not open"
  sleep 0.5
  xdotool "$action" "$(xdotool search --name "^EULA\$" | head -1)"
  until_ok closed EULA || fail "EULA stayed after $action"
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "$action on EULA ended the product"
  https_ok || fail "HTTPS did not answer after $action on EULA"
  # windowclose ends that window alone; a killed connection was every window's.
  if [ "$action" = windowclose ]; then
    win_exists "About Tessarine" || fail "windowclose on EULA closed About"
    close_window "About Tessarine"
  fi
  until_ok closed "About Tessarine" || fail "About did not close"
  ok "$action on EULA: the product serves"
done
assert_idle "after windows ended from outside"

# ---- a second start ----
: >"$work/opened.txt"
status=0
timeout 60 bash -c "$(declare -f product); work='$work' vsport='$vsport' exe='$exe' product" \
  >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" = 0 ] || fail "the second start ended with status $status: $(cat "$work/second.err")"
until_ok grep -qx "https://localhost:4443" "$work/opened.txt" || fail "the second start did not open the browser"
until_ok notified "already running" || fail "the second start did not say the product runs"
kill -0 "$app" 2>/dev/null && https_ok || fail "the second start disturbed the first"
ok "second start: notified, browser opened, status 0, the first keeps serving"

# ---- the port held by the product of another configuration folder ----
: >"$work/opened.txt"
mkdir -p "$work/config2"
status=0
PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config2" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$work/data2" timeout 60 "$exe" >"$work/other.out" 2>"$work/other.err" || status=$?
[ "$status" = 0 ] || fail "a start on another folder with the port taken by the product ended with $status: $(tail -3 "$work/other.err")"
grep -q "port 4443 is taken by another Tessarine Desktop, tessarine-deskt[a-z]* (process $app): opening it in the browser" "$work/other.err" ||
  fail "the holder was not named: $(grep -i port "$work/other.err" | tail -2)"
until_ok grep -qx "https://localhost:4443" "$work/opened.txt" || fail "the running product was not opened"
until_ok notified "(process $app), serves https://localhost:4443" || fail "no notification naming the running product"
kill -0 "$app" 2>/dev/null && https_ok || fail "the start on another folder disturbed the running product"
ok "port taken by the product of another folder: named, notified, opened in the browser, status 0"

# ---- rotation (the schedule has run all along, a day every 3 s) ----
[ "$(daily_count)" = 7 ] || fail "rotation kept $(daily_count) daily snapshots, not 7"
ok "schedule: rotation keeps the last 7 daily snapshots"

# ---- Quit ----
menu 9
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "Quit ended with status $status"
log_has "Server Exited Properly" || fail "no graceful shutdown"
for f in tessarine.db-wal tessarine.db-shm; do
  [ ! -e "$work/config/tessarine/$f" ] || fail "$f left behind after Quit"
done
ok "Quit: status 0 after the graceful shutdown"

# ---- a display variable naming no display ----
DISPLAY=:1999 XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" PATH="$work/bin:$PATH" \
  "$exe" >"$work/stale.out" 2>"$work/stale.err" &
stale=$!
pids+=($stale)
until_ok https_ok || fail "nothing served with a stale display: $(cat "$work/stale.err")"
[ "$(grep -c "cannot open the display :1999" "$work/stale.err")" = 1 ] ||
  fail "no single line about the display: $(cat "$work/stale.err")"
kill -TERM "$stale"
status=0
wait "$stale" || status=$?
[ "$status" = 0 ] || fail "stale display: SIGTERM ended with status $status"
ok "stale display: one line, served, ended by SIGTERM with status 0"

# ---- the port held by another program ----
python3 -c 'import socket, time
s = socket.socket(socket.AF_INET6); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", 4443)); s.listen(1); time.sleep(600)' &
holder=$!
pids+=($holder)
until_ok bash -c "ss -ltn | grep -q ':4443 '" || fail "the stand-in program did not listen"
status=0
(product) >"$work/taken.out" 2>"$work/taken.err" || status=$?
[ "$status" = 1 ] || fail "with the port taken the product ended with status $status"
grep -q "port 4443 is taken by python3 (process $holder)" "$work/taken.err" ||
  fail "the log does not name the holder: $(tail -3 "$work/taken.err")"
until_ok notified "Port 4443 is taken by python3 (process $holder)" || fail "no notification naming the holder"
kill "$holder"
ok "port taken by another program: logged and notified with its name and process, status 1"

# ---- a desktop that prefers dark ----
# GTK_THEME is what the tray menu and the file dialogs follow; the windows follow it too.
GTK_THEME=Adwaita:dark product >"$work/dark.out" 2>"$work/dark.err" &
dark=$!
pids+=($dark)
until_ok grep -q "tray ready" "$work/dark.err" || fail "the dark run's tray did not become ready"
until_ok tray_icon || fail "no tray icon in the dark run"
menu 6
until_ok win_exists "About Tessarine" || fail "About did not open in the dark run"
sleep 0.5
read -r ax ay < <(win_origin "About Tessarine")
# The dark set takes GTK's own colours: the view background of GTK's dark theme.
[ "$(pixel $((ax + 3)) $((ay + 3)))" = "#2D2D2D" ] || fail "dark About background $(pixel $((ax + 3)) $((ay + 3)))"
shot about-dark
menu 4
until_ok win_exists "Tessarine Setup" || fail "Setup did not open in the dark run"
sleep 0.5
shot setup-dark
xdotool key Escape
until_ok closed "Tessarine Setup" || fail "Setup did not close in the dark run"
close_window "About Tessarine"
until_ok closed "About Tessarine" || fail "About did not close in the dark run"
ok "a desktop that prefers dark gets dark windows"
# The tray icon killed from outside (its client's connection ends): the service goes on
# serving without the tray, says so, and SIGTERM still ends it cleanly.
xdotool windowkill "$(tray_icon | awk '{print $1}')"
until_ok grep -q "the tray lost its connection to the display" "$work/dark.err" ||
  fail "the tray's lost connection was not logged"
sleep 1
kill -0 "$dark" 2>/dev/null || fail "killing the tray icon ended the product"
https_ok || fail "HTTPS did not answer after the tray icon was killed"
kill -TERM "$dark"
status=0
wait "$dark" || status=$?
[ "$status" = 0 ] || fail "after the tray was killed, SIGTERM ended with status $status"
ok "tray icon killed: logged, HTTPS keeps answering, SIGTERM ends it with status 0"
echo "screenshots in $shots"
