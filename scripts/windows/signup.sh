#!/usr/bin/env bash
# A sign-up through the real window of the Windows build, under Wine: the local endpoint (the
# build machine's, build/ci) on 127.0.0.1:PORT, korvadel.exe (build/windows, built for that
# endpoint and its CA, installed into a folder of its own with its DLLs and plugins), an e-mail
# and a password typed, a picture whose path holds non-ASCII characters chosen in the file dialog,
# the primary button pressed. The application must log the picture's Base64 length, the
# service's answer and 200, and the endpoint must have answered 200.
# The page's controls are reached from the keyboard, in its Tab order, and each is known by what
# it does rather than where it stands; one that cannot be reached is named.
#
# Meanwhile the program meets what a hostile user of the same PC could leave for it: a DLL under
# the name of each DLL it ships in its current folder and in a folder on its PATH, and an
# openssl.cnf in each folder compiled into OpenSSL (OPENSSLDIR, and ENGINESDIR and MODULESDIR
# with the DLL as an engine and a provider), which names that DLL as a provider and an engine and
# accepts no signature but Ed448's, which the endpoint's certificate cannot give (libcurl sets the
# protocol versions and TLS 1.2's ciphers itself, not the signature algorithms). The DLL leaves a file when it is loaded (planted.c); none may
# appear, and the sign-up must go through; then the exchange's own tests run beside the plants,
# and must pass.
# A screenshot of the window is left in build/windows-logs/window.png.
# Run by scripts/windows.sh, which sets WINEPREFIX and DISPLAY and keeps a wineserver up.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/endpoint.sh
. scripts/windows/x11.sh
port=$1
root=$PWD
certs=$root/.local/certs
logs=$root/build/windows-logs

work=$(mktemp -d)
endpoint=
app=
clipboard_holder=
planted_folders=()
finish() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$clipboard_holder" ] || kill "$clipboard_holder" 2>/dev/null || true
    [ -z "$endpoint" ] || kill "$endpoint" 2>/dev/null || true
    for planted in "${planted_folders[@]}"; do
        rm -f "$planted/openssl.cnf" "$planted"/korvadel-planted.dll*
    done
    rm -rf "$work"
}
trap finish EXIT

start_endpoint build/ci/tools/korvadel-signup-endpoint "$port" "$certs" "$work/endpoint.log"

# The picture: in a folder of its own (ASCII, so that its path can be typed in the dialog) under
# a name with an accent and an emoji (picked from the dialog's list, not typed).
folder=$work/pictures
mkdir "$folder"
picture="$folder/été 📷.png"
convert -size 40x30 xc:red "$picture"
bytes=$(stat -c %s "$picture")
base64_length=$(base64 -w0 "$picture" | wc -c)
email=ana@example.org

# The program as the installer lays it out: its DLLs and plugins beside it, and nothing else.
install=$work/install
cmake --install build/windows --prefix "$install" >/dev/null
program=$install/bin/korvadel.exe

# The plants. The compiled-in folders are read from the OpenSSL that the program ships; a
# Windows path is planted where Wine has it, a Unix one both where Wine reads it and under the
# current drive, where Windows would.
x86_64-w64-mingw32-gcc -O2 -shared -o "$work/planted.dll" scripts/windows/planted.c
mkdir "$work/current" "$work/on-path"
for dll in "$install"/bin/*.dll; do
    cp "$work/planted.dll" "$work/current/$(basename "$dll")"
    cp "$work/planted.dll" "$work/on-path/$(basename "$dll")"
done
compiled() {
    strings "$install"/bin/libcrypto-*.dll | sed -n "s/^$1: \"\(.*\)\"\$/\1/p" | head -n1
}
where_wine_reads() {
    case $1 in
    /*) echo "$1" && echo "$WINEPREFIX/drive_c$1" ;;
    *) winepath -u "$1" ;;
    esac
}
openssl_dir=$(compiled OPENSSLDIR)
engines_dir=$(compiled ENGINESDIR)
modules_dir=$(compiled MODULESDIR)
for dir in "$openssl_dir" "$engines_dir" "$modules_dir"; do
    [ -n "$dir" ] || { echo "no compiled-in folder read from libcrypto" >&2; exit 1; }
    echo "compiled into OpenSSL: $dir"
done
while IFS= read -r planted; do
    mkdir -p "$planted"
    planted_folders+=("$planted")
    cp "$work/planted.dll" "$planted/korvadel-planted.dll"
    cat >"$planted/openssl.cnf" <<CNF
openssl_conf = planted
[planted]
ssl_conf = planted_ssl
providers = planted_providers
engines = planted_engines
[planted_providers]
default = planted_default
planted = planted_provider
[planted_default]
activate = 1
[planted_provider]
module = korvadel-planted
activate = 1
[planted_engines]
planted = planted_engine
[planted_engine]
dynamic_path = $engines_dir/korvadel-planted.dll
[planted_ssl]
system_default = planted_tls
[planted_tls]
SignatureAlgorithms = ed448
CNF
done < <(for dir in "$openssl_dir" "$engines_dir" "$modules_dir"; do where_wine_reads "$dir"; done)
planted_folders+=("$work/current" "$work/on-path")

(cd "$work/current" && WINEPATH=$(winepath -w "$work/on-path") exec wine "$program") \
    >"$work/out.txt" 2>"$work/err.txt" &
app=$!
window=$(wait_window korVadel 60) || {
    echo "korvadel.exe opened no window; its error output:" >&2
    cat "$work/err.txt" >&2
    exit 1
}
echo "window up: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"

# The page is driven from the keyboard, in the order its code gives it (app/my_home.cpp): the
# e-mail field, the password field, the primary button, the wording switch, the camera button.
# No control is looked for where it stands: each is known by what it does, and one that is not
# where the order puts it is named.
unreached() {
    import -window "$window" "$logs/window.png" 2>/dev/null || true
    echo "could not reach $1: $2 (the window then: build/windows-logs/window.png)" >&2
    exit 1
}
password='Pa55-w0rd'
nothing_copied="(nothing copied from korvadel.exe)"
stops=8

# The window has the keyboard, and the pointer is off it (a control under it may change its
# looks, which would be taken for a field's).
xdotool mousemove 0 0
xdotool windowfocus --sync "$window"

# The e-mail field: Tab from the window's first focus until a stop takes the e-mail typed there
# as its text, which a copy of all it holds gives back. A stop that is no text field ignores the
# typing; the masked password field copies nothing.
stop=1
until
    set_clipboard "$nothing_copied"
    xdotool key ctrl+a
    xdotool type --delay 20 "$email"
    xdotool key ctrl+a ctrl+c
    clipboard_becomes "$email" 2
do
    [ "$stop" -lt "$stops" ] ||
        unreached "the e-mail field" "none of the first $stops stops of the window's Tab order took the e-mail typed there as its text"
    stop=$((stop + 1))
    xdotool key Tab
done
echo "the e-mail field is stop $stop of the Tab order from the window's first focus"

# The password field, the next stop: the password typed there changes the window, and a copy
# of all it holds gives nothing back, as a masked field does.
xdotool key Tab
before=$(settled_print "$window")
xdotool key ctrl+a
xdotool type --delay 20 "$password"
window_changes "$window" "$before" 3 ||
    unreached "the password field" "the stop after the e-mail field took no typed text: the window did not change"
set_clipboard "$nothing_copied"
xdotool key ctrl+a ctrl+c
sleep 1.5
copied=$(clipboard)
[ "$copied" = "$nothing_copied" ] ||
    unreached "the password field" "the stop after the e-mail field gave its text to a copy (\"$copied\"): it is no masked field"

# The camera button, three stops on (past the primary button and the wording switch): Space
# opens the system's file dialog. There the folder is typed, then the one picture in it chosen
# from the list with a double click.
xdotool key --delay 100 Tab Tab Tab space
dialog=$(wait_window 'Choisir une photo' 20) ||
    unreached "the camera button" "Space on the third stop after the password field opened no file dialog"
xdotool type --delay 20 "$(winepath -w "$folder")"
xdotool key Return
first_listed="202 47" # in the file dialog's list
# The list fills once the folder is read: until the dialog goes, the first entry is tried again.
for _ in $(seq 1 30); do
    sleep 1
    xdotool search --onlyvisible --name '^Choisir une photo$' >/dev/null || break
    # The dialog may close between the look and the click.
    click_at "$dialog" $first_listed 2 2>/dev/null || true
done
wait_gone 'Choisir une photo' 10 || {
    import -window root "$logs/dialog.png"
    echo "the file dialog did not close on the picture (build/windows-logs/dialog.png)" >&2
    exit 1
}

# The page takes the picture once the dialog's answer has reached it, and shows it: the press
# waits for the picture's pure red in the window, which shows none without it (its own squares'
# red is another).
for _ in $(seq 1 150); do
    window_shows "$window" '#FF0000' && break
    sleep 0.2
done
window_shows "$window" '#FF0000' || {
    import -window "$window" "$logs/window.png"
    echo "the preview did not show the picture (build/windows-logs/window.png)" >&2
    exit 1
}

# The primary button, two stops back from the camera button, which has the focus again once the
# dialog has gone: Space sends, and the console's first line, the Base64 length, follows.
xdotool key --delay 100 shift+Tab shift+Tab space
for _ in $(seq 1 100); do
    [ -s "$work/out.txt" ] && break
    sleep 0.1
done
[ -s "$work/out.txt" ] ||
    unreached "the primary button" "Space on the second stop before the camera button wrote nothing to the console"

for _ in $(seq 1 300); do
    [ "$(wc -l <"$work/out.txt")" -ge 3 ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
# The screenshot shows the page with its preview.
import -window "$window" "$logs/window.png"
expected=$(printf '%s\n{email: %s, imageBytes: %s}\n200' "$base64_length" "$email" "$bytes")
if [ "$(cat "$work/out.txt")" != "$expected" ]; then
    echo "the application wrote:" >&2
    cat "$work/out.txt" >&2
    echo "instead of:" >&2
    echo "$expected" >&2
    echo "its error output:" >&2
    tail -n 20 "$work/err.txt" >&2
    echo "the endpoint's log:" >&2
    cat "$work/endpoint.log" >&2
    exit 1
fi
grep -q "POST /signup.php -> 200 email=$email" "$work/endpoint.log" || {
    echo "the endpoint logged no sign-up:" >&2
    cat "$work/endpoint.log" >&2
    exit 1
}
cat "$work/out.txt"
close_window korVadel
wait "$app" || true
app=
echo "signed up through the window: $bytes bytes from $(basename "$picture")"
# The exchange's own tests, with the plants still in place: whatever starts OpenSSL or libcurl
# first in them, no planted configuration may be read (it would fail every handshake).
ctest --preset windows --no-tests=error -R '^(test_signup_exchange|test_signup_environment|test_exchange_module|test_submit)$' \
    >"$work/exchange-tests.txt" 2>&1 || {
    echo "the exchange's tests failed beside the planted configuration:" >&2
    tail -n 40 "$work/exchange-tests.txt" >&2
    exit 1
}
grep -E 'tests passed|Total Test' "$work/exchange-tests.txt"
loaded=$(for planted in "${planted_folders[@]}"; do find "$planted" -name '*.loaded'; done)
if [ -n "$loaded" ]; then
    echo "a planted DLL was loaded into korvadel.exe:" >&2
    echo "$loaded" >&2
    exit 1
fi
echo "no planted DLL or configuration was used"
