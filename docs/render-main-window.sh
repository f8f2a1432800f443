#!/usr/bin/env bash
# Renders the main window on the sample library, with a routine shown, to docs/main-window.png
# (offscreen, no display needed). Usage: docs/render-main-window.sh [BUILD_FOLDER] [ROUTINE]
# The build folder defaults to build/; the two programs needed are built there when missing
# or out of date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
routine="${2:-QuickSort}"
output="$root/docs/main-window.png"

if [ ! -f "$build/CMakeCache.txt" ]; then
    generator=()
    if command -v ninja >/dev/null; then generator=(-G Ninja); fi
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target vantry-screenshot vantry-library

# A fresh sample library in a folder of its own.
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
"$build/bin/vantry-library" create --sample "$folder/vantry.mdb" >/dev/null

QT_QPA_PLATFORM=offscreen "$build/bin/vantry-screenshot" "$folder/vantry.mdb" "$output" "$routine"
echo "Wrote $output"
