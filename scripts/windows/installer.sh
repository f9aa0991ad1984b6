#!/usr/bin/env bash
# The Windows installer for the sign-up endpoint HOST, made (scripts/windows/make-installer.sh) and
# tried under Wine: it is installed silently,
# the installed korvadel.exe must open its window "korVadel" with nothing but its DLLs and
# plugins beside it (no toolchain folder on its path), and the uninstaller must leave nothing
# behind: no folder, no Start menu entry, no entry in the list of installed programs.
# Run by scripts/windows.sh, which sets WINEPREFIX and DISPLAY and keeps a wineserver up.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/x11.sh

host=$1

installer=$(scripts/windows/make-installer.sh "$host" | tail -n1)
echo "made $installer ($(du -h "$installer" | cut -f1))"

folder="$WINEPREFIX/drive_c/Program Files/korVadel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\korVadel'
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/korVadel"

# The installed program must run on what the installer put beside it alone.
WINEPATH= wine "$installer" /S
test -f "$folder/bin/korvadel.exe" || { echo "not installed: $folder/bin/korvadel.exe" >&2; exit 1; }
wine reg query "$uninstall_key" >/dev/null || { echo "no uninstall entry" >&2; exit 1; }
test -d "$start_menu" || { echo "no Start menu entry: $start_menu" >&2; exit 1; }
echo "installed: $(cd "$folder" && find . -type f | sort | tr '\n' ' ')"

log=$(mktemp)
WINEPATH= wine "$folder/bin/korvadel.exe" >"$log" 2>&1 &
app=$!
if ! wait_window korVadel 60 >/dev/null; then
    echo "the installed korvadel.exe opened no window; its output:" >&2
    cat "$log" >&2
    kill "$app" 2>/dev/null || true
    exit 1
fi
echo "the installed application's window is up"
close_window korVadel
wait "$app" || true

wine "$folder/Uninstall.exe" /S
# The uninstaller runs from a copy of itself in the temporary folder and returns at once: its
# work is waited for (the wineserver stays up for the whole run, so wineserver -w would not do).
gone() {
    [ ! -e "$folder" ] && [ ! -e "$start_menu" ] && ! wine reg query "$uninstall_key" >/dev/null 2>&1
}
for _ in $(seq 1 100); do
    gone && break
    sleep 0.3
done
leftovers=()
[ ! -e "$folder" ] || leftovers+=("$folder: $(find "$folder" | tr '\n' ' ')")
[ ! -e "$start_menu" ] || leftovers+=("$start_menu")
! wine reg query "$uninstall_key" >/dev/null 2>&1 || leftovers+=("$uninstall_key")
if [ ${#leftovers[@]} -gt 0 ]; then
    printf 'left after uninstalling: %s\n' "${leftovers[@]}" >&2
    exit 1
fi
echo "uninstalled, nothing left"
