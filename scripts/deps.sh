#!/usr/bin/env bash
# Installs the system packages Vantry needs to build and test, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libsqlite3-dev nlohmann-json3-dev sqlite3
          xvfb xauth fonts-dejavu-core fonts-liberation2 util-linux)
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
