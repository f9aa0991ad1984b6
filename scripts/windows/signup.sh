#!/usr/bin/env bash
# A sign-up through the real window of the Windows build, under Wine: the local endpoint (the
# build machine's, build/ci) on 127.0.0.1:PORT, korvadel.exe (build/windows, built for that
# endpoint and its CA), an e-mail and a password typed, a picture whose path holds non-ASCII
# characters chosen in the file dialog, the primary button pressed. The application must log the
# picture's Base64 length, the service's answer and 200, and the endpoint must have answered 200.
# A screenshot of the window is left in build/windows-logs/window.png.
# Run by scripts/windows.sh, which sets WINEPREFIX and DISPLAY and keeps a wineserver up.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/x11.sh
port=$1
root=$PWD
certs=$root/.local/certs
logs=$root/build/windows-logs

work=$(mktemp -d)
endpoint=
app=
finish() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$endpoint" ] || kill "$endpoint" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

build/ci/tools/korvadel-signup-endpoint --port "$port" --cert "$certs/server.pem" \
    --key "$certs/server.key" >"$work/endpoint.log" 2>&1 &
endpoint=$!
for _ in $(seq 1 100); do
    grep -q '^Listening' "$work/endpoint.log" && break
    kill -0 "$endpoint" 2>/dev/null || break
    sleep 0.1
done
grep -q '^Listening' "$work/endpoint.log" || {
    echo "the endpoint did not start:" >&2
    cat "$work/endpoint.log" >&2
    exit 1
}

# The picture: in a folder of its own (ASCII, so that its path can be typed in the dialog) under
# a name with an accent and an emoji (picked from the dialog's list, not typed).
folder=$work/pictures
mkdir "$folder"
picture="$folder/été 📷.png"
convert -size 40x30 xc:red "$picture"
bytes=$(stat -c %s "$picture")
base64_length=$(base64 -w0 "$picture" | wc -c)
email=ana@example.org

# The toolchain's DLLs on the program's path, as for the tests.
dll_path=$(sed -n 's/^KORVADEL_WINEPATH:INTERNAL=//p' build/windows/CMakeCache.txt)
WINEPATH=$dll_path wine build/windows/korvadel.exe >"$work/out.txt" 2>"$work/err.txt" &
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
