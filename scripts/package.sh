#!/usr/bin/env bash
# Builds the Debian package of Vantry, build-package/vantry_VERSION_ARCH.deb, from the sources
# here, and with --install installs it with apt-get. Installs the system packages that building
# it needs first, as the other commands do (with sudo when you are not root).
#
#   scripts/package.sh [--install]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
install=false
case "${1:-}" in
    "") ;;
    --install) install=true ;;
    *) echo "usage: scripts/package.sh [--install]" >&2; exit 2 ;;
esac
"$root/scripts/deps.sh" --package
# A build of its own, without the tests: the package holds only the programs and their files.
build="$root/build-package"
"$root/scripts/build.sh" "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "==> Building the Debian package"
rm -f "$build"/vantry_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
package="$(ls "$build"/vantry_*.deb)"
echo "==> Built $package"
if $install; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo > /dev/null ||
            { echo "Installing needs root: run as root  apt-get install $package" >&2; exit 1; }
        sudo="sudo"
    fi
    echo "==> Installing $(basename "$package") with apt-get"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        -o DPkg::Lock::Timeout=300 "$package"
fi
