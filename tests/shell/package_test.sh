#!/usr/bin/env bash
# The installed layout and the Debian package: `cmake --install` into a scratch prefix, then
# cpack; both must carry the program, the desktop entry with the zorvane:// handler and the
# icons, and the packaged program must run.
#   tests/shell/package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d "$build/package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
  bin/zorvane
  share/applications/com.zorvane.app.desktop
  share/icons/hicolor/32x32/apps/com.zorvane.app.png
  share/icons/hicolor/128x128/apps/com.zorvane.app.png
  share/icons/hicolor/256x256/apps/com.zorvane.app.png
  share/icons/hicolor/scalable/apps/com.zorvane.app.svg
)

# Step 1: make install's layout.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "${expected[@]}"; do [ -f "$work/prefix/$f" ] || fail "install is missing $f"; done
desktop="$work/prefix/share/applications/com.zorvane.app.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
grep -qx 'MimeType=x-scheme-handler/zorvane;' "$desktop" || fail "the desktop entry does not handle zorvane://"
grep -qx 'Exec=zorvane %u' "$desktop" || fail "the desktop entry does not pass the link on"

# Step 2: the Debian package.
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null 2>&1) || fail "cpack failed"
deb="$(ls "$work"/package/zorvane_*_*.deb)"
[ "$(dpkg-deb -f "$deb" Package)" = zorvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^project(zorvane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] \
  || fail "package version does not match the project's"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "package does not depend on WebKitGTK"
dpkg-deb -f "$deb" Depends | grep -q 'xdg-utils' || fail "package does not depend on xdg-utils"
listing="$(dpkg-deb -c "$deb")"
for f in "${expected[@]}"; do grep -q "\./usr/$f\$" <<<"$listing" || fail "package is missing /usr/$f"; done

# Step 3: the packaged program runs.
dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/zorvane" --version)" = "Zorvane 1.0.7" ] || fail "the packaged program does not run"
echo "install layout and package: ok ($(basename "$deb"))"
