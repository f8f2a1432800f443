#!/usr/bin/env bash
# Formats the C++ sources as the committed .clang-format says. Run it before you commit.
#
#   scripts/format.sh                   reformats every tracked .cpp and .h file in place
#   scripts/format.sh --check           changes nothing: shows what differs and fails when a
#                                       file is not formatted (CI runs this)
#   scripts/format.sh [--check] FILE... only those files
#
# CLANG_FORMAT names another clang-format program. The tree is kept formatted by the one of
# Debian bookworm (clang-format 14, installed by scripts/deps.sh); another version may wrap a few
# lines differently.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=false
if [ "${1:-}" = "--check" ]; then
    check=true
    shift
fi

clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" > /dev/null; then
    echo "$clang_format is not installed: run scripts/deps.sh (as root), or" >&2
    echo "  apt-get install --no-install-recommends clang-format" >&2
    exit 1
fi
version="$("$clang_format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')"
if [ "$version" != "14" ]; then
    echo "Note: $clang_format is version ${version:-unknown}; the tree is formatted with version 14." >&2
fi

files=()
if [ $# -gt 0 ]; then
    files=("$@")
else
    # Tracked files only, so build folders and files of your own are left alone.
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(git ls-files -z -- '*.cpp' '*.h')
fi
if [ ${#files[@]} -eq 0 ]; then
    exit 0
fi

if ! $check; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
        unformatted+=("$file")
        "$clang_format" --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - || true
    fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "${#unformatted[@]} file(s) not formatted as .clang-format says:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "Run scripts/format.sh (or scripts/format.sh FILE...) and commit the result." >&2
    exit 1
fi
echo "==> Formatting: ${#files[@]} files as .clang-format says."
