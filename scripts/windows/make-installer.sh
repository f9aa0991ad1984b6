#!/usr/bin/env bash
# Makes the Windows installer for the sign-up endpoint HOST: a release build for that host
# (windows-release preset, build/windows-release), from whose install rules CPack's NSIS generator
# makes build/windows-release/korvadel-<version>-win64.exe, whose path is the last line written.
# KORVADEL_WINDOWS_PREFIX names the toolchain (scripts/windows/toolchain.sh). Every time written
# into the binaries and the installer is the release time (scripts/release-time.sh). With
# KORVADEL_SIGN_CERT and KORVADEL_SIGN_KEY, the files are signed (scripts/windows/sign.sh); the
# bill of materials (korvadel-<version>-win64.cdx.json) and the sources archive
# (korvadel-<version>-win64-sources.tar) are written beside the installer.
set -euo pipefail
cd "$(dirname "$0")/../.."

host=$1
SOURCE_DATE_EPOCH=$(scripts/release-time.sh)
export SOURCE_DATE_EPOCH
. scripts/windows/fresh.sh
cmake --preset windows-release $(fresh build/windows-release) -DKORVADEL_SIGNUP_HOST="$host" \
    -DKORVADEL_SIGNUP_CA_FILE= >&2
cmake --build --preset windows-release >&2
cpack --preset windows >&2
ls "$PWD"/build/windows-release/korvadel-*-win64.exe
