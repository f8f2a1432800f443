#!/usr/bin/env bash
# Runs the reliability tests and writes their figures to docs/reliability.md.
#
#   scripts/reliability-report.sh [--sanitize] [BUILD-FOLDER]
#
# Builds the tests in BUILD-FOLDER (build/, or build-asan/ with --sanitize, which builds with
# AddressSanitizer and UndefinedBehaviorSanitizer), runs the tests labelled "reliability" with
# VANTRY_RELIABILITY_REPORT set so that each writes its figures, and turns those into the page.
# Larger runs: VANTRY_CRASH_ROUNDS, VANTRY_REPAIR_CRASH_ROUNDS and VANTRY_MUTATED_FILES.
# The page is written only when every test passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=ON
    shift
fi
build="${1:-$root/build}"
if [ "$sanitize" = ON ] && [ -z "${1:-}" ]; then build="$root/build-asan"; fi

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "==> Configuring in $build"
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANTRY_SANITIZE="$sanitize"
fi
targets=()
for src in "$root"/reliability/tests/tst_*.cpp "$root"/reliability/ui/tests/tst_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
done
# Two tests of the main window give rows too (labelled "reliability" in mainwindow/).
targets+=(tst_large_routines tst_end_signals)
echo "==> Building ${targets[*]}"
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT
export VANTRY_RELIABILITY_REPORT="$figures"
export QT_QPA_PLATFORM=offscreen
if grep -q '^VANTRY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    sanitize=ON
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:strict_string_checks=1:check_initialization_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
fi
echo "==> Running the reliability tests"
start=$(date +%s)
(cd "$build" && ctest -L reliability --output-on-failure --parallel "$(nproc)")
seconds=$(( $(date +%s) - start ))

build_kind="a normal build (RelWithDebInfo)"
if [ "$sanitize" = ON ]; then
    build_kind="a build with AddressSanitizer and UndefinedBehaviorSanitizer (no report)"
fi
page="$root/docs/reliability.md"
mkdir -p "$root/docs"
awk -F'\t' -v today="$(date -u +%Y-%m-%d)" -v cores="$(nproc)" -v seconds="$seconds" \
    -v build_kind="$build_kind" '
function f(section, name) { return ((section SUBSEP name) in value) ? value[section, name] : "?" }
function sum(section, names,    n, parts, i, total) {
    n = split(names, parts, "|")
    total = 0
    for (i = 1; i <= n; ++i) total += f(section, parts[i])
    return total
}
{
    if (!($1 in seen)) { seen[$1] = 1; sections[++count] = $1 }
    if (!(($1 SUBSEP $2) in value)) names[$1, ++named[$1]] = $2
    value[$1, $2] = $3
}
END {
    print "# Reliability: what was tried and what was lost"
    print ""
    print "Vantry promises that no acknowledged save is ever lost and that no action of the program"
    print "damages the library. These are the figures of the tests that try to break that promise:"
    print "programs killed in the middle of saving and of repairing, damaged and foreign files put"
    print "through the start-up and the repair, two programs working on one library at once, and"
    print "faults from outside: journals of crashed writers, other programs writing, links, devices,"
    print "odd folder names, full disks, read-only folders, malformed imports and hostile names."
    print ""
    print "Figures of " today ", from " build_kind ", on " cores " cores (the tests took " seconds " s)."
    print "Regenerate this page with `scripts/reliability-report.sh` (`--sanitize` for the sanitizer"
    print "build; more rounds with `VANTRY_CRASH_ROUNDS`, `VANTRY_REPAIR_CRASH_ROUNDS` and"
    print "`VANTRY_MUTATED_FILES`). CI runs the same tests, with the rest of the suite, in the normal"
    print "build and again built with AddressSanitizer and UndefinedBehaviorSanitizer"
    print "(`scripts/sanitize.sh`), where any sanitizer report fails them."
    print ""
    print "| Test | What was tried | Faults injected | Rows lost | Files damaged | Crashes |"
    print "|---|---|---|---|---|---|"
    s = "Kill during saves"
    print "| " s " | " f(s, "rounds killed") " rounds, " f(s, "saves acknowledged") " saves acknowledged (new and edit alternating, through Save'"'"'s library write with the search index present; " \
        f(s, "search indexes current but wrong") " indexes found current but wrong, " f(s, "search indexes left to rebuild") " left to rebuild) | " \
        f(s, "rounds killed") " SIGKILLs: " f(s, "kills with a write in flight (journal left)") " inside a write transaction, " \
        f(s, "kills during the start-up") " during the start-up | " \
        sum(s, "acknowledged saves lost|half-written rows|rows no save wrote") " (" f(s, "half-written rows") " half written) | " \
        sum(s, "libraries damaged|libraries that do not open") " | " f(s, "children that ended by themselves") " |"
    s = "Kill during repair and compaction"
    print "| " s " | " f(s, "rounds killed") " runs killed on a sound library and three damaged ones (" \
        f(s, "runs that finished before the kill") " more finished first), each run again to the end afterwards | " \
        f(s, "rounds killed") " SIGKILLs: lock " f(s, "killed during: lock") ", backup " f(s, "killed during: backup") \
        ", repair " f(s, "killed during: repair") ", compact " f(s, "killed during: compact") ", replace " f(s, "killed during: replace") " | " \
        sum(s, "rows lost|rows from nowhere") " | " \
        sum(s, "libraries lost|libraries that do not open|libraries damaged|incomplete backups|damaged copies changed") " | " \
        f(s, "repair runs that failed") " failed runs |"
    s = "Damaged files: library and repair"
    print "| Damaged files through the library and the repair | " f(s, "files") " files (" value["Damaged files: kinds of damage", "__kinds"] \
        " kinds of damage, below), each read as the start-up and browsing read it and then repaired, each in its own process: " \
        f(s, "loaded") " loaded, " f(s, "loaded, some routines unreadable") " loaded with some routines unreadable, " \
        f(s, "refused with a number and a text") " refused with a number and a text; the repair left " f(s, "repair: sound, left as it was") \
        " as sound, salvaged " f(s, "repair: salvaged with every row") " whole and " f(s, "repair: salvaged, rows lost") \
        " in part, refused " f(s, "repair: refused with a number and a text") "; " f(s, "loads after the repair") " loaded after it | " \
        f(s, "files") " damaged files | of " f(s, "routines in the valid library") " routines in the damaged copies, " \
        f(s, "routines recovered intact") " recovered intact, " f(s, "routines recovered changed") " with damaged bytes, " \
        f(s, "routines lost") " not recovered; " f(s, "deleted routines brought back") " deleted routines came back | " \
        sum(s, "refused files changed|incomplete backups|salvaged libraries that do not load") " | " \
        f(s, "crashes") " crashes, " f(s, "hangs") " hangs |"
    s = "Damaged files: start-up"
    print "| Damaged files through the start-up | the same " f(s, "files") " files through `LoadMainWindow`: " f(s, "loaded") \
        " loaded and every routine browsed (" f(s, "routines browsed") " shown), " f(s, "refused with a number and a text") \
        " refused with one message giving a number and a text | as above | none | " \
        sum(s, "refused files changed|sound files damaged by the program") " | " \
        sum(s, "crashes|refusals without a number or a text") " |"
    s = "Two programs at once"
    print "| " s " | two main windows in two processes browsing and saving " f(s, "saves at once by each program") \
        " times each at once; " f(s, "saves by the two programs") " saves in all; both reloaded | another writer held the library while both saved (" \
        f(s, "saves that waited for another writer") " saves waited, none failed); a repair while the other program was open (" \
        f(s, "repairs refused while the other program was open") " refused with the exclusive-use message, nothing changed) | " \
        f(s, "routines lost") " | " f(s, "libraries damaged") " | " f(s, "programs that crashed") " |"
    print ""
    print "Faults from outside the program, each kind tried several ways; \"held\" counts the tries the"
    print "program refused or handled as it should, with nothing lost."
    print ""
    print "| Kind of fault | What was tried | Tries | Held | Rows lost | Files changed |"
    print "|---|---|---|---|---|---|"
    for (i = 1; i <= count; ++i) {
        s = sections[i]
        if (index(s, "Outside: ") != 1) continue
        print "| " substr(s, 10) " | " f(s, "what was tried") " | " f(s, "tried") " | " f(s, "held") " | " \
            f(s, "rows lost") " | " f(s, "files changed") " |"
    }
    print ""
    print "Rows lost counts acknowledged saves that are missing or changed, rows half written and rows"
    print "that no save wrote. Files damaged counts libraries that fail SQLite'"'"'s integrity check or do"
    print "not open, libraries the program changed while refusing them, and incomplete backups."
    # The sections in the order of the table, then any others.
    n = split("Kill during saves|Kill during repair and compaction|Damaged files: library and repair|" \
              "Damaged files: kinds of damage|Damaged files: start-up|Two programs at once", order, "|")
    for (i = 1; i <= count; ++i) {
        if (index(sections[i], "Outside: ") == 1) continue  # in the table above
        listed = 0
        for (k = 1; k <= n; ++k) listed += sections[i] == order[k]
        if (!listed) order[++n] = sections[i]
    }
    for (i = 1; i <= n; ++i) {
        s = order[i]
        if (!(s in seen)) continue
        print ""
        print "## " s
        print ""
        print "| figure | value |"
        print "|---|---|"
        for (j = 1; j <= named[s]; ++j) {
            if (names[s, j] == "__kinds") continue
            print "| " names[s, j] " | " value[s, names[s, j]] " |"
        }
    }
}' <(cat "$figures"; awk -F'\t' '$1 == "Damaged files: kinds of damage" { n++ } END { print "Damaged files: kinds of damage\t__kinds\t" n+0 }' "$figures") > "$page.new"
mv "$page.new" "$page"
echo "==> Wrote $page"
