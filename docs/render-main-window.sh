#!/usr/bin/env bash
# Renders the main window on the sample library, with a routine shown, to the pictures in docs/
# (offscreen, no display needed): main-window.png at the designed size in the light palette,
# main-window-dark.png the same in a dark palette, and main-window-maximised.png maximised on a
# 1280 x 800 screen. Usage: docs/render-main-window.sh [BUILD_FOLDER] [ROUTINE]
# The build folder defaults to build/; the two programs needed are built there when missing
# or out of date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
routine="${2:-QuickSort}"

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
cat >"$folder/screen.json" <<'JSON'
{"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1280, "height": 800,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON

shoot() {
    local platform="$1" output="$2"
    shift 2
    QT_QPA_PLATFORM="$platform" "$build/bin/vantry-screenshot" "$folder/vantry.mdb" \
        "$root/docs/$output" "$routine" "$@"
    echo "Wrote docs/$output"
}
shoot offscreen main-window.png
shoot offscreen main-window-dark.png --dark
shoot "offscreen:configfile=$folder/screen.json" main-window-maximised.png --maximised
