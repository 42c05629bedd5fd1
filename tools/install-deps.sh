#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
# Safe to run again: it asks apt only for what is not installed yet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libbrotli-dev libssl-dev openssl ca-certificates libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb
  # The desktop window, its updater and the package: WebKitGTK, libsodium (minisign
  # signatures), libcurl (downloads), xdg-utils (the system's installer), desktop-file-utils
  # (the zorvane:// handler), dpkg-dev and file (the Debian package). minisign signs test
  # packages; libx11-dev lets the window test read the window back from Xvfb, libxtst-dev type into it.
  libwebkit2gtk-4.1-dev libsodium-dev libcurl4-openssl-dev xdg-utils desktop-file-utils
  dpkg-dev file minisign libx11-dev libxtst-dev
  # The demo market's trading calendar: Howard Hinnant's date/tz over the system's zone files.
  libhowardhinnant-date-dev tzdata
)
# The page-script bundle and the browser tests run on Node.js (20 or later for the tests);
# Debian's own is taken only when none is installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
