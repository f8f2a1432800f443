#!/usr/bin/env bash
# Builds the Debian package from build/ (or $1, a folder where everything is built), installs it
# with apt-get and checks it as a user would meet it: the files in their places, the desktop
# entry and the AppStream metadata valid, and the applications menu's command, run by an
# ordinary user under Xvfb, opening the main window on a sample library in that user's data
# folder. Needs root (or sudo): it installs the package and adds a user, and removes both after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
"$root/scripts/deps.sh" --package
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
user="vantry-check"
app_id="org.example.Vantry"

# The package and the user are the machine's: one check at a time.
exec 9> "${TMPDIR:-/tmp}/vantry-package-check.lock"
flock 9

echo "==> Building the Debian package"
rm -f "$build"/vantry_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
package="$(ls "$build"/vantry_*.deb)"
dpkg-deb --info "$package" | sed -n 's/^ Depends:/   depends on:/p'

cleanup() {
    if id "$user" > /dev/null 2>&1; then $sudo userdel -r "$user" 2> /dev/null || true; fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vantry > /dev/null 2>&1 || true
}
trap cleanup EXIT

echo "==> Installing $(basename "$package") with apt-get"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "$package" > /dev/null

echo "==> Checking the installed files"
for file in /usr/bin/vantry /usr/bin/vantry-library \
            /usr/share/vantry/vantry.HLP \
            "/usr/share/applications/$app_id.desktop" \
            "/usr/share/metainfo/$app_id.metainfo.xml" \
            "/usr/share/icons/hicolor/64x64/apps/$app_id.png" \
            "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            /usr/share/man/man1/vantry.1 /usr/share/man/man1/vantry-library.1; do
    [ -f "$file" ] || { echo "missing: $file"; exit 1; }
    dpkg -S "$file" > /dev/null || { echo "not from the package: $file"; exit 1; }
done
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"
# The manual pages render without a warning.
for page in vantry vantry-library; do
    [ -z "$(groff -man -Tutf8 -z -ww "/usr/share/man/man1/$page.1" 2>&1)" ] ||
        { groff -man -Tutf8 -z -ww "/usr/share/man/man1/$page.1"; exit 1; }
done

echo "==> Starting the menu's command as an ordinary user under Xvfb"
if id "$user" > /dev/null 2>&1; then $sudo userdel -r "$user" 2> /dev/null || true; fi  # left by a killed run
$sudo useradd --create-home --shell /bin/sh "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
command="$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")"
# The session a desktop gives a program: the user's own HOME and PATH, nothing of ours.
$sudo runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 VANTRY_COMMAND="$command" \
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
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
library="$home/.local/share/vantry/vantry.mdb"
[ -f "$library" ] || { echo "no library at $library"; exit 1; }
[ "$(stat -c %U "$library")" = "$user" ] || { echo "$library is not the user's own"; exit 1; }
routines="$(sqlite3 "$library" 'SELECT count(*) FROM Routine')"
[ "$routines" -gt 0 ] || { echo "the library at $library holds no routines"; exit 1; }
echo "   on the sample library in the user's data folder: $library ($routines routines)"
echo "==> Package check passed"
