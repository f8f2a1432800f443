#!/usr/bin/env bash
# Builds Vantry and starts it on the library beside the program, making a sample one first
# when there is none.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
# Only what it starts: the program, its help file and the companion tool (./test.sh builds the
# tests and benchmarks as well).
"$root/scripts/build.sh" "$root/build" --target vantry --target vantry-library --target vantry_help
bin="$root/build/bin"
if [ ! -f "$bin/vantry.mdb" ]; then
    echo "==> No library yet: creating a sample library at $bin/vantry.mdb"
    "$bin/vantry-library" create --sample "$bin/vantry.mdb"
fi
echo "==> Starting Vantry"
exec "$bin/vantry"
