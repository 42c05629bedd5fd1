#!/usr/bin/env bash
# After `make install`: tell the desktop about the new entry (and so about the zorvane://
# handler) and the icons. The Debian package gets the same from dpkg's triggers.
#   packaging/after-install.sh PREFIX
set -euo pipefail
prefix="${1:?usage: after-install.sh PREFIX}"
if [ -n "${DESTDIR:-}" ]; then
  exit 0  # Staged install: the caches belong to the machine it lands on.
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
