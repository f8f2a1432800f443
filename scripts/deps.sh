#!/usr/bin/env bash
# Installs the system packages Vantry needs to build and test, when any is missing.
#
#   scripts/deps.sh [--package | --package-check]
#
# With --package, also what building the Debian package needs; with --package-check, what
# checking it needs as well (CI's package check).
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libsqlite3-dev nlohmann-json3-dev sqlite3 libxxhash-dev
          libsource-highlight-dev pkg-config git
          xvfb xauth fonts-dejavu-core fonts-liberation2 util-linux
          zsh  # zsh: the completion test reads its files
          clang-format)  # scripts/format.sh, and CI's check that the tree is formatted
case "${1:-}" in
    --package | --package-check)
        # dpkg-shlibdeps and file for CPack's dependency list.
        packages+=(dpkg-dev file) ;;&
    --package-check)
        # A clean clone to build from, lintian, the two validators, man and groff for the
        # manual pages, and xwininfo to see the installed program's window.
        packages+=(git lintian desktop-file-utils appstream man-db groff-base x11-utils) ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "==> System packages: all present."
    exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
        echo "Missing system packages: ${missing[*]}" >&2
        echo "Installing them needs root: run this again as root, or install them as root with" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    sudo="sudo"
fi
echo "==> Installing system packages: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
