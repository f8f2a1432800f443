#!/usr/bin/env bash
# Checks the Debian package as a new user meets it. From a clean clone of the committed sources
# (HEAD: changes not yet committed are not in it) it builds the package with the README's
# command, scripts/package.sh; checks its Depends and runs lintian on it; installs it with
# apt-get and checks the files, the desktop entry, the AppStream metadata and the manual pages;
# then an ordinary user starts the menu's command and, the second time, types `vantry`, under
# Xvfb: the first start must make a sample library of that user's own in the data folder and
# open it, the second open it as it is. Removing the package must leave that library untouched.
# Needs root (or sudo): it installs the package and adds a user, and removes both afterwards.
#
#   scripts/package-check.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --package-check
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
user="vantry-check"
app_id="org.example.Vantry"
component_id="org.example.vantry"  # AppStream's, in lower case

# The package and the user are the machine's: one check at a time.
exec 9> "${TMPDIR:-/tmp}/vantry-package-check.lock"
flock 9

work="$(mktemp -d)"
chmod 755 "$work"
cleanup() {
    if id "$user" > /dev/null 2>&1; then $sudo userdel -r "$user" 2> /dev/null || true; fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vantry > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "==> Building the package in a clean clone, as README.md says"
[ -z "$(git -C "$root" status --porcelain)" ] ||
    echo "   (the working tree has changes that are not committed: they are not checked)"
git clone --quiet "$root" "$work/vantry"
(cd "$work/vantry" && scripts/package.sh) > "$work/package.log" 2>&1 ||
    { cat "$work/package.log"; exit 1; }
package="$(ls "$work"/vantry/build-package/vantry_*.deb)"
cp "$package" "$work/"
package="$work/$(basename "$package")"
chmod 644 "$package"

depends="$(dpkg-deb -f "$package" Depends)"
echo "   depends on: $depends"
for library in libqt6widgets6 libsqlite3-0 libc6; do
    case "$depends" in
        *"$library "* | *"$library,"* | *"$library") ;;
        *) echo "the package does not depend on $library"; exit 1 ;;
    esac
done

if id "$user" > /dev/null 2>&1; then $sudo userdel -r "$user" 2> /dev/null || true; fi  # left by a killed run
$sudo useradd --create-home --shell /bin/sh "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
as_user() { $sudo runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"; }

echo "==> lintian"
# As the ordinary user (lintian warns against root): nothing at the default level, and none of
# the hardening items of the informational one.
status=0
as_user lintian --fail-on error,warning --display-info "$package" > "$work/lintian.txt" 2>&1 || status=$?
sed 's/^/   /' "$work/lintian.txt"
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
if grep -q "hardening-" "$work/lintian.txt"; then echo "lintian: hardening flags missing"; exit 1; fi

echo "==> Installing $(basename "$package") with apt-get"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "$package" > /dev/null

echo "==> Checking the installed files"
for file in /usr/bin/vantry /usr/bin/vantry-library \
            /usr/share/vantry/vantry.HLP \
            "/usr/share/applications/$app_id.desktop" \
            "/usr/share/metainfo/$component_id.metainfo.xml" \
            "/usr/share/icons/hicolor/64x64/apps/$app_id.png" \
            "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            /usr/share/man/man1/vantry.1.gz /usr/share/man/man1/vantry-library.1.gz \
            /usr/share/doc/vantry/copyright /usr/share/doc/vantry/changelog.gz \
            /usr/share/bash-completion/completions/vantry-library \
            /usr/share/bash-completion/completions/vantry \
            /usr/share/zsh/vendor-completions/_vantry-library /usr/share/zsh/vendor-completions/_vantry; do
    [ -f "$file" ] || { echo "missing: $file"; exit 1; }
    dpkg -S "$file" > /dev/null || { echo "not from the package: $file"; exit 1; }
done
desktop-file-validate "/usr/share/applications/$app_id.desktop"
command="$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop" | head -n 1)"
[ "${command%% *}" = vantry ] || { echo "the menu runs \"$command\", not vantry"; exit 1; }
# AppStream: nothing to say even at the pedantic level.
appstreamcli validate --pedantic --no-net "/usr/share/metainfo/$component_id.metainfo.xml" \
    > "$work/appstream.txt" 2>&1 || true
sed 's/^/   /' "$work/appstream.txt"
grep -Eq "Validation was successful\.$" "$work/appstream.txt" && ! grep -Eq "^[EWIP]: " "$work/appstream.txt" ||
    { echo "appstreamcli has something to say about the metadata"; exit 1; }
# The manual pages render without a warning, and man finds them.
for page in vantry vantry-library; do
    warnings="$(zcat "/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -z -ww 2>&1)"
    [ -z "$warnings" ] || { echo "$page(1): $warnings"; exit 1; }
done
as_user MANPAGER=cat MANWIDTH=80 man vantry > "$work/man.txt" 2> /dev/null
grep -q -- "--library PATH" "$work/man.txt" && grep -q "XDG_DATA_HOME" "$work/man.txt" ||
    { echo "man vantry does not show the page"; cat "$work/man.txt"; exit 1; }

# Starts COMMAND as the user under Xvfb until its main window shows, then ends it; what it said
# goes to $home/vantry.log.
start_as_user() {
    as_user VANTRY_COMMAND="$1" xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        $VANTRY_COMMAND > "$HOME/vantry.log" 2>&1 &
        pid=$!
        # The main window, not the splash nor a message box: a top-level "Vantry" window at
        # least 600 x 400.
        for i in $(seq 1 60); do
            sleep 0.5
            kill -0 "$pid" 2> /dev/null || { echo "the program ended:"; cat "$HOME/vantry.log"; exit 1; }
            window=$(xwininfo -root -children | grep "\"Vantry\"" |
                     sed -n "s/.* \([0-9][0-9]*\)x\([0-9][0-9]*\)+.*/\1 \2/p" |
                     awk "\$1 >= 600 && \$2 >= 400 { print; exit }")
            if [ -n "$window" ]; then
                echo "   main window shown ($window) after $(( (i + 1) / 2 )) s:" \
                     "$(tr "\0" " " < /proc/$pid/cmdline)"
                # The program has the library in the data folder open: it holds its lock file.
                [ -e "$HOME/.local/share/vantry/vantry.mdb.lock" ] ||
                    { echo "the program did not open the library in the data folder"; exit 1; }
                kill "$pid"
                wait "$pid" 2> /dev/null || true
                exit 0
            fi
        done
        echo "no main window after 30 s"; xwininfo -root -children; cat "$HOME/vantry.log"
        kill "$pid"
        exit 1'
}

library="$home/.local/share/vantry/vantry.mdb"
echo "==> The menu's command, \"$command\", as an ordinary user under Xvfb: the first start"
start_as_user "$command"
[ -f "$library" ] || { echo "no library at $library"; exit 1; }
[ "$(stat -c %U "$library")" = "$user" ] || { echo "$library is not the user's own"; exit 1; }
routines="$(sqlite3 "$library" 'SELECT count(*) FROM Routine')"
[ "$routines" -gt 0 ] || { echo "the library at $library holds no routines"; exit 1; }
grep -q "made a library of your own, with sample routines: $library" "$home/vantry.log" ||
    { echo "the first start did not say where it made the library:"; cat "$home/vantry.log"; exit 1; }
echo "   made the sample library in the user's data folder: $library ($routines routines)"
inode="$(stat -c %i "$library")"

echo "==> vantry typed as the same user: the next start"
start_as_user vantry
[ "$(stat -c %i "$library")" = "$inode" ] || { echo "the library was made again"; exit 1; }
if grep -q "made a library" "$home/vantry.log"; then echo "the next start made a library"; exit 1; fi
echo "   opened the same library"

echo "==> The entry's action \"Find a routine\" as the same user: the pick window"
pick="$(sed -n '/^\[Desktop Action find-routine\]/,/^\[/s/^Exec=//p' "/usr/share/applications/$app_id.desktop")"
[ "$pick" = "vantry --pick" ] || { echo "the action runs \"$pick\", not vantry --pick"; exit 1; }
as_user VANTRY_COMMAND="$pick" xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    $VANTRY_COMMAND > "$HOME/pick.log" 2>&1 &
    pid=$!
    for i in $(seq 1 40); do
        sleep 0.25
        kill -0 "$pid" 2> /dev/null || { echo "the pick window ended:"; cat "$HOME/pick.log"; exit 1; }
        if xwininfo -root -children | grep -q "\"Find a routine\""; then
            echo "   the pick window shown after $(( (i + 3) / 4 )) s"
            kill "$pid"
            wait "$pid" 2> /dev/null || true
            exit 0
        fi
    done
    echo "no pick window after 10 s"; xwininfo -root -children; cat "$HOME/pick.log"
    kill "$pid"
    exit 1'

echo "==> Removing the package"
before="$(sha256sum < "$library")"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 vantry > /dev/null
[ ! -e /usr/bin/vantry ] || { echo "/usr/bin/vantry is still there"; exit 1; }
[ "$(sha256sum < "$library")" = "$before" ] || { echo "the removal changed $library"; exit 1; }
echo "   the user's library is untouched"
echo "==> Package check passed"
