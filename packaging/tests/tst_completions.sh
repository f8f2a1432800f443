#!/usr/bin/env bash
# The shell completions: bash's answer for a few command lines, with the built vantry-library
# on the search path for the category names; zsh's files read without a syntax error.
#
#   tst_completions.sh COMPLETIONS-FOLDER BIN-FOLDER
set -u
completions=$1
export PATH="$2:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

library="$work/vantry.mdb"
vantry-library create "$library" > /dev/null || { echo "cannot make a library"; exit 1; }
printf 'Rem one' | vantry-library add "$library" --category "Text tools" --name One > /dev/null 2>&1
printf 'Rem two' | vantry-library add "$library" --category "Timers" --name Two > /dev/null 2>&1
printf 'Rem three' | vantry-library add "$library" --category "Arrays" --name Three > /dev/null 2>&1
touch "$work/code.bas"

source "$completions/vantry-library.bash"
source "$completions/vantry.bash"

# complete WORDS...: what bash offers for the last word (one offer a line, sorted).
complete_line() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

check() {
    local expected=$1
    shift
    local got
    got=$(complete_line "$@")
    [ "$got" = "$expected" ] || fail "$*: offered [$got], expected [$expected]"
}

check "list" _vantry_library vantry-library li
check $'--help\n--version' _vantry_library vantry-library --
check "create" _vantry_library vantry-library help cr
check $'--code\n--description\n--help\n--json' _vantry_library vantry-library show "$library" 3 --
check $'--category\n--code-file' _vantry_library vantry-library add "$library" --c
check "--language" _vantry_library vantry-library add "$library" --la
check $'--language\n--limit' _vantry_library vantry-library find "$library" --l
check "" _vantry_library vantry-library find "$library" --language p
check $'Text tools\nTimers' _vantry_library vantry-library add "$library" --name X --category T
check "Arrays" _vantry_library vantry-library list --json "$library" --category A
check "$work/code.bas" _vantry_library vantry-library add "$library" --code-file "$work/co"
check "iso-8859-1" _vantry_library vantry-library import --csv --encoding iso
check "--pick" _vantry vantry --p
check "$work/code.bas" _vantry vantry --library "$work/co"

if command -v zsh > /dev/null; then
    for file in _vantry-library _vantry; do
        zsh -n "$completions/$file" || fail "zsh cannot read $file"
        head -n 1 "$completions/$file" | grep -q "^#compdef ${file#_}$" || fail "$file: no #compdef line"
    done
elif [ -n "${CI:-}" ]; then
    fail "zsh is not installed (scripts/deps.sh installs it)"
else
    echo "zsh is not installed: its completion files are not read"
fi

[ "$failures" -eq 0 ] || exit 1
echo "completions: all offers as expected"
