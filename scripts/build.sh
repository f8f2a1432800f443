#!/usr/bin/env bash
# Configures and builds Vantry into build/ (or $1).
#
#   scripts/build.sh [BUILD-FOLDER] [--target NAME]... [CMAKE-CONFIGURE-OPTION]...
#
# With --target only those targets are built (and what they need); otherwise everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
configure=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ] && [ $# -ge 2 ]; then
        targets+=(--target "$2")
        shift 2
    else
        configure+=("$1")
        shift
    fi
done
# CI treats a compiler warning as an error.
if [ -n "${CI:-}" ]; then configure+=(-DVANTRY_WERROR=ON); fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "==> Configuring in $build"
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}"
fi
echo "==> Building"
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
