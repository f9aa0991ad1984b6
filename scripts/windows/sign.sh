#!/usr/bin/env bash
# Signs each Windows file given (an .exe or .dll) in place with Authenticode (SHA-256), through
# osslsigncode, when KORVADEL_SIGN_CERT and KORVADEL_SIGN_KEY name the publisher's code-signing
# certificate (PEM, with its chain) and private key (PEM or DER). KORVADEL_SIGN_KEY_PASSWORD_FILE
# names a file holding the key's password, if it has one; KORVADEL_SIGN_TIMESTAMP_URL an RFC 3161
# time-stamp server, whose time stamp keeps the signature valid after the certificate expires.
# Without a certificate and a key it leaves the files as they are and says so once.
#
# The release build calls it for korvadel.exe and the exchange's DLL before they are packed, and
# makensis for the uninstaller and the installer it writes (packaging/CMakeLists.txt).
set -euo pipefail

if [ -z "${KORVADEL_SIGN_CERT:-}" ] && [ -z "${KORVADEL_SIGN_KEY:-}" ]; then
    echo "sign.sh: no KORVADEL_SIGN_CERT and KORVADEL_SIGN_KEY: $* left unsigned" >&2
    exit 0
fi
for variable in KORVADEL_SIGN_CERT KORVADEL_SIGN_KEY; do
    if [ ! -f "${!variable:-}" ]; then
        echo "sign.sh: $variable names no file: \"${!variable:-}\"" >&2
        exit 1
    fi
done

options=(-certs "$KORVADEL_SIGN_CERT" -key "$KORVADEL_SIGN_KEY" -h sha256
    -n korVadel -i https://korvadel.org)
[ -z "${KORVADEL_SIGN_KEY_PASSWORD_FILE:-}" ] ||
    options+=(-readpass "$KORVADEL_SIGN_KEY_PASSWORD_FILE")
[ -z "${KORVADEL_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$KORVADEL_SIGN_TIMESTAMP_URL")
# The signing time is the release time, when the build gives one: the same key then signs a
# file into the same bytes each time (a time stamp, when asked for, still says when it was signed).
[ -z "${SOURCE_DATE_EPOCH:-}" ] || options+=(-time "$SOURCE_DATE_EPOCH")

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for file in "$@"; do
    rm -f "$file.signed"
    if ! osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$log" 2>&1; then
        echo "sign.sh: $file could not be signed:" >&2
        cat "$log" >&2
        rm -f "$file.signed"
        exit 1
    fi
    mv "$file.signed" "$file"
done
