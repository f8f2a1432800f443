#!/usr/bin/env bash
# The applications menu's launcher: where it puts and finds the user's library, and what it
# hands the program. The real companion tool makes the libraries; the program is a stand-in
# that records its arguments (the installed program itself is started in CI, under Xvfb).
#
#   tst_launcher.sh LAUNCHER VANTRY-LIBRARY
set -euo pipefail
launcher="$(readlink -f "$1")"
tool="$(readlink -f "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A program folder as installed: the launcher, the tool and the stand-in program.
bin="$work/bin"
mkdir -p "$bin"
cp "$launcher" "$bin/vantry-start"
ln -s "$tool" "$bin/vantry-library"
cat > "$bin/vantry" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" > "$VANTRY_TEST_ARGUMENTS"
exit 7
STUB
chmod +x "$bin/vantry-start" "$bin/vantry"
export VANTRY_TEST_ARGUMENTS="$work/arguments"

# Runs the launcher with a fresh HOME and the given environment; the program's arguments end
# up in $work/arguments, one a line.
start() {
    rm -f "$VANTRY_TEST_ARGUMENTS"
    local status=0
    env -u XDG_DATA_HOME HOME="$home" "$@" "$bin/vantry-start" 2> "$work/stderr" || status=$?
    [ "$status" -eq 7 ] || fail "the launcher did not end with the program's status (got $status)"
    [ -f "$VANTRY_TEST_ARGUMENTS" ] || fail "the program was not started"
}

expect_arguments() {
    local expected
    expected="$(printf '%s\n' "$@")"
    [ "$(cat "$VANTRY_TEST_ARGUMENTS" 2>/dev/null)" = "$expected" ] ||
        fail "program arguments: expected [$expected], got [$(cat "$VANTRY_TEST_ARGUMENTS" 2>/dev/null)]"
}

routines() { sqlite3 "$1" "SELECT count(*) FROM Routine"; }

echo "case: first start makes a sample library in ~/.local/share/vantry"
home="$work/home1"
mkdir -p "$home"
start
library="$home/.local/share/vantry/vantry.mdb"
expect_arguments --library "$library"
[ -f "$library" ] && [ "$(routines "$library")" -gt 0 ] || fail "no sample library at $library"

echo "case: a later start keeps the user's library as it is"
sqlite3 "$library" "DELETE FROM Routine WHERE Counter = (SELECT min(Counter) FROM Routine)"
cp "$library" "$work/before"
start
expect_arguments --library "$library"
cmp -s "$library" "$work/before" || fail "the library was changed by a later start"

echo "case: XDG_DATA_HOME names the data folder"
home="$work/home2"
mkdir -p "$home"
start XDG_DATA_HOME="$work/data home"
expect_arguments --library "$work/data home/vantry/vantry.mdb"
[ -f "$work/data home/vantry/vantry.mdb" ] || fail "no library in \$XDG_DATA_HOME/vantry"
[ ! -e "$home/.local/share/vantry" ] || fail "the default data folder was used as well"

echo "case: a relative XDG_DATA_HOME is ignored"
home="$work/home3"
mkdir -p "$home"
pushd "$work" > /dev/null
start XDG_DATA_HOME="relative"
popd > /dev/null
expect_arguments --library "$home/.local/share/vantry/vantry.mdb"
[ ! -e "$work/relative" ] || fail "a relative data folder was made"

echo "case: started through a link, the launcher finds the programs beside it"
home="$work/home4"
mkdir -p "$home" "$work/menu"
ln -s "$bin/vantry-start" "$work/menu/vantry-start"
rm -f "$VANTRY_TEST_ARGUMENTS"
status=0
env -u XDG_DATA_HOME HOME="$home" "$work/menu/vantry-start" || status=$?
[ "$status" -eq 7 ] || fail "through a link: the program was not started (status $status)"
expect_arguments --library "$home/.local/share/vantry/vantry.mdb"

echo "case: a library that cannot be made is left to the program to report"
home="$work/home5"
mkdir -p "$home"
touch "$work/not-a-folder"
start XDG_DATA_HOME="$work/not-a-folder"
expect_arguments --library "$work/not-a-folder/vantry/vantry.mdb"
[ -s "$work/stderr" ] || fail "the failure was not told on the terminal"

echo "case: a library beside the program (the portable layout) is used as it is"
home="$work/home6"
mkdir -p "$home"
"$tool" create "$bin/vantry.mdb" > /dev/null
start
expect_arguments
[ ! -e "$home/.local/share/vantry" ] || fail "a library was made in the data folder"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
