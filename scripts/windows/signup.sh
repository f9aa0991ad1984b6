#!/usr/bin/env bash
# A sign-up through the real window of the Windows build, under Wine: the local endpoint (the
# build machine's, build/ci) on 127.0.0.1:PORT, korvadel.exe (build/windows, built for that
# endpoint and its CA, installed into a folder of its own with its DLLs and plugins), an e-mail
# and a password typed, a picture whose path holds non-ASCII characters chosen in the file dialog,
# the primary button pressed. The application must log the picture's Base64 length, the
# service's answer and 200, and the endpoint must have answered 200.
#
# Meanwhile the program meets what a hostile user of the same PC could leave for it: a DLL under
# the name of each DLL it ships in its current folder and in a folder on its PATH, and an
# openssl.cnf in each folder compiled into OpenSSL (OPENSSLDIR, and ENGINESDIR and MODULESDIR
# with the DLL as an engine and a provider), which names that DLL as a provider and an engine and
# accepts no signature but Ed448's, which the endpoint's certificate cannot give (libcurl sets the
# protocol versions and TLS 1.2's ciphers itself, not the signature algorithms). The DLL leaves a file when it is loaded (planted.c); none may
# appear, and the sign-up must go through.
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
planted_folders=()
finish() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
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

# Where the page puts its controls in its first 800 x 640 window (x y, from its top left).
email_field="400 73"
password_field="400 102"
primary_button="400 131"
camera_button="775 23"
first_listed="202 47" # in the file dialog's list
preview_centre="367+265"

click_at "$window" $email_field
xdotool type --delay 20 "$email"
click_at "$window" $password_field
xdotool type --delay 20 'Pa55-w0rd'

# The camera button opens the system's file dialog: the folder is typed, then the one picture
# in it chosen from the list with a double click.
click_at "$window" $camera_button
dialog=$(wait_window 'Choisir une photo' 30)
xdotool type --delay 20 "$(winepath -w "$folder")"
xdotool key Return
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
# waits for the red picture at the preview's centre, where the square is teal without one.
for _ in $(seq 1 150); do
    import -window "$window" -crop "1x1+$preview_centre" -depth 8 txt:- 2>/dev/null | grep -q '#FF0000' &&
        break
    sleep 0.2
done
import -window "$window" -crop "1x1+$preview_centre" -depth 8 txt:- | grep -q '#FF0000' || {
    import -window "$window" "$logs/window.png"
    echo "the preview did not show the picture (build/windows-logs/window.png)" >&2
    exit 1
}

# The primary button sends; the screenshot shows the page with its preview.
click_at "$window" $primary_button

for _ in $(seq 1 300); do
    [ "$(wc -l <"$work/out.txt")" -ge 3 ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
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
loaded=$(for planted in "${planted_folders[@]}"; do find "$planted" -name '*.loaded'; done)
if [ -n "$loaded" ]; then
    echo "a planted DLL was loaded into korvadel.exe:" >&2
    echo "$loaded" >&2
    exit 1
fi
echo "no planted DLL or configuration was used"
