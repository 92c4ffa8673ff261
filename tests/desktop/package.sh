#!/usr/bin/env bash
# The desktop package: made with CPack's DEB generator from the build folder; it carries the
# executable, the menu entry, the icons in the XDG places, the copyright file, changelog and
# manual page, declares its dependencies and passes Debian's lintian without error or warning.
# In CI (CI=true, root, a throw-away machine) it is also installed, run and removed.
# Usage: package.sh <build folder>
set -euo pipefail
build=$(readlink -f "$1")
out=$(mktemp -d /tmp/tessarine-package.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/tessarine-desktop_*.deb)
echo "package: $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tessarine-desktop ./usr/share/applications/tessarine-desktop.desktop \
  ./usr/share/icons/hicolor/16x16/apps/tessarine-desktop.png \
  ./usr/share/icons/hicolor/48x48/apps/tessarine-desktop.png \
  ./usr/share/icons/hicolor/256x256/apps/tessarine-desktop.png \
  ./usr/share/icons/hicolor/1024x1024/apps/tessarine-desktop.png \
  ./usr/share/doc/tessarine-desktop/copyright ./usr/share/doc/tessarine-desktop/changelog.gz \
  ./usr/share/man/man1/tessarine-desktop.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f missing from the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libgtk-3-0 libayatana-appindicator3-1 libglfw3 libnotify4 libsqlite3-0 xdg-utils \
  fonts-dejavu-core; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
dpkg-deb -x "$deb" "$out/root"
entry="$out/root/usr/share/applications/tessarine-desktop.desktop"
grep -qx "Exec=tessarine-desktop" "$entry" || fail "menu entry Exec"
grep -qx "Icon=tessarine-desktop" "$entry" || fail "menu entry Icon"
grep -qx "Name=Tessarine Desktop" "$entry" || fail "menu entry Name"
grep -qx "Categories=Office;" "$entry" || fail "menu entry Categories: one main category"
grep -q "^Keywords=" "$entry" || fail "menu entry Keywords"
echo "ok: package contents and dependencies"
# Debian's own checks of a package: no error and no warning (notes are allowed).
lintian --profile debian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 ||
  { cat "$out/lintian.log"; fail "lintian"; }
if grep -q '^[EW]:' "$out/lintian.log"; then cat "$out/lintian.log"; fail "lintian"; fi
echo "ok: lintian (Debian profile) finds no error or warning"

if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$deb" >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; fail "install"; }
  /usr/bin/tessarine-desktop -h 2>&1 | grep -q "^Usage of" || fail "installed program does not run"
  apt-get remove -y -qq tessarine-desktop >/dev/null 2>&1
  echo "ok: installed, ran and removed"
fi
