#!/usr/bin/env bash
# Installs the system packages Vantry needs to build and test, when any is missing.
#
#   scripts/deps.sh [--package]
#
# With --package, also what building and checking the Debian package needs (CI's package check).
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libsqlite3-dev nlohmann-json3-dev sqlite3
          xvfb xauth fonts-dejavu-core fonts-liberation2 util-linux)
if [ "${1:-}" = "--package" ]; then
    # dpkg-shlibdeps and file for CPack's dependency list, the two validators, groff to render
    # the manual page, and xwininfo to see the installed program's window.
    packages+=(dpkg-dev file desktop-file-utils appstream groff-base x11-utils)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "==> System packages: all present."
    exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "==> Installing system packages: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
