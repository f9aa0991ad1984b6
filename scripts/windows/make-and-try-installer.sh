#!/usr/bin/env bash
# The Windows installer for the sign-up endpoint HOST, made (scripts/windows/make-installer.sh) and
# tried under Wine: it is installed silently,
# the installed korvadel.exe must open its window "korVadel" with nothing but its DLLs and
# plugins beside it (no toolchain folder on its path), and the uninstaller must leave nothing
# behind: no folder, no Start menu entry, no entry in the list of installed programs.
# On the way, the release's own checks: the installer, korvadel.exe, the exchange's DLL and the
# uninstaller are signed (by a throw-away CA's certificate) and their signatures verify; the bill
# of materials is valid CycloneDX and lists exactly the files installed; no file names a folder
# of the build machine.
# Run by scripts/windows.sh, which sets WINEPREFIX and DISPLAY and keeps a wineserver up.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/windows/x11.sh

host=$1
root=$PWD
signing=$(mktemp -d)
trap 'rm -rf "$signing"' EXIT

# Signed with a code-signing certificate of a throw-away CA made for this run; a second CA's
# certificate stands for somebody else's.
scripts/windows/signing-ca.sh "$signing/ours"
scripts/windows/signing-ca.sh "$signing/other" "Somebody else"
export KORVADEL_SIGN_CERT=$signing/ours/signer.pem KORVADEL_SIGN_KEY=$signing/ours/signer.key
installer=$(scripts/windows/make-installer.sh "$host" | tail -n1)
echo "made $installer ($(du -h "$installer" | cut -f1))"
stage=$(dirname "$installer")/_CPack_Packages/win64/NSIS/$(basename "$installer" .exe)
bom=${installer%.exe}.cdx.json

signed_by_us() {
    osslsigncode verify -CAfile "$signing/ours/ca.pem" -in "$1" >"$signing/verify.log" 2>&1
}
verify() {
    local file
    for file in "$@"; do
        signed_by_us "$file" || {
            echo "$file: no valid signature of ours:" >&2
            cat "$signing/verify.log" >&2
            exit 1
        }
    done
    echo "signed, and the signatures verify: $(for f in "$@"; do basename "$f"; done | tr '\n' ' ')"
}
verify "$installer" "$stage/bin/korvadel.exe" "$stage/bin/korvadel-signup-exchange.dll"
# The check itself: a file changed after signing, and one signed by somebody else, fail it.
cp "$stage/bin/korvadel.exe" "$signing/changed.exe"
printf 'x' | dd of="$signing/changed.exe" bs=1 seek=4096 conv=notrunc status=none
osslsigncode remove-signature -in "$stage/bin/korvadel.exe" -out "$signing/theirs.exe" >/dev/null
KORVADEL_SIGN_CERT=$signing/other/signer.pem KORVADEL_SIGN_KEY=$signing/other/signer.key \
    scripts/windows/sign.sh "$signing/theirs.exe"
for file in "$signing/changed.exe" "$signing/theirs.exe"; do
    if signed_by_us "$file"; then
        echo "the signature check passed $(basename "$file"), which it must fail" >&2
        exit 1
    fi
done
echo "a file changed after signing and a file signed by another key fail the check"

# The bill of materials: valid CycloneDX 1.5 by the standard's own schema (CycloneDX's library,
# at the versions of scripts/windows/bom-schema/package-lock.json).
mkdir -p build/bom-schema
cp scripts/windows/bom-schema/{package.json,package-lock.json,.npmrc,validate.cjs} build/bom-schema/
(cd build/bom-schema && npm ci --silent >/dev/null)
node build/bom-schema/validate.cjs "$bom"

# No folder of this machine in any file shipped.
scripts/windows/no-build-paths.sh "$stage" "$installer" "$bom"

folder="$WINEPREFIX/drive_c/Program Files/korVadel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\korVadel'
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/korVadel"

# The installed program must run on what the installer put beside it alone.
WINEPATH= wine "$installer" /S
test -f "$folder/bin/korvadel.exe" || { echo "not installed: $folder/bin/korvadel.exe" >&2; exit 1; }
wine reg query "$uninstall_key" >/dev/null || { echo "no uninstall entry" >&2; exit 1; }
test -d "$start_menu" || { echo "no Start menu entry: $start_menu" >&2; exit 1; }
echo "installed: $(cd "$folder" && find . -type f | sort | tr '\n' ' ')"
verify "$folder/Uninstall.exe"
# The bill lists every file installed, with its bytes, but the uninstaller (which the installer
# writes) and itself; the copy beside the installer is the same.
python3 scripts/windows/release_files.py check --sbom "$folder/korvadel.cdx.json" --root "$folder" \
    --skip Uninstall.exe --skip korvadel.cdx.json
cmp "$folder/korvadel.cdx.json" "$bom"
test -f "$start_menu/Licences des composants tiers.lnk" ||
    { echo "no Start menu entry for the third-party notices" >&2; exit 1; }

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
