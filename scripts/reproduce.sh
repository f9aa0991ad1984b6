#!/usr/bin/env bash
# Builds the commit checked out twice, from two clean clones, one after the other, and compares
# what users are given: the Debian package, the Windows installer, its bill of materials, the
# sources archive, and each file that the installer installs (korvadel.exe, the exchange's DLL,
# the DLLs they import, Qt's plugins, the notices and the bill). The second build runs in a folder
# of another name and depth, with another home folder and user name, and, when run as root,
# another host name. Writes the SHA-256 of each, once if the two builds agree, and both otherwise;
# where a file differs, diffoscope says how, in build/reproduce/<file>.diff, and the command fails.
#
# The Windows files are signed, with KORVADEL_SIGN_CERT and KORVADEL_SIGN_KEY when they are given
# (scripts/windows/sign.sh), else with a throw-away certificate made here; signed files are
# compared with their signatures removed, so that the comparison holds whoever signs.
#
# To check a download: run this on the commit that the release names and compare the SHA-256
# written here with the downloaded file's (sha256sum FILE); for a signed .exe or .dll, compare
# the file with its signature removed (osslsigncode remove-signature -in FILE -out UNSIGNED).
#
# Usage: scripts/reproduce.sh [<sign-up host[:port]>] (signup.example.org by default, as CI
# builds it); KORVADEL_REPRODUCE_LINUX_ONLY=1 leaves the Windows builds out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=${1:-signup.example.org}
commit=$(git rev-parse HEAD)
out=$root/build/reproduce
windows=true
[ "${KORVADEL_REPRODUCE_LINUX_ONLY:-}" != 1 ] || windows=false

# One build in FOLDER: what it ships, copied into $out/NAME.
build() {
    local folder=$1 name=$2 start=$SECONDS
    git clone -q --no-hardlinks "$root" "$folder"
    git -C "$folder" checkout -q --detach "$commit"
    mkdir -p "$out/$name"
    (
        cd "$folder"
        cp "$(scripts/package.sh "$host" 2>>"$out/$name.log" | tail -n1)" "$out/$name/"
        if $windows; then
            installer=$(scripts/windows/make-installer.sh "$host" 2>>"$out/$name.log" | tail -n1)
            cp "$installer" "${installer%.exe}.cdx.json" "$(dirname "$installer")"/*-sources.tar \
                "$out/$name/"
            # The installed files, as the installer holds them.
            cp -r "$(dirname "$installer")/_CPack_Packages/win64/NSIS/$(basename "$installer" .exe)" \
                "$out/$name/installed"
        fi
    ) || {
        echo "the $name build failed; the end of $out/$name.log:" >&2
        tail -n 40 "$out/$name.log" >&2
        exit 1
    }
    echo "[reproduce] $name build of $commit in $folder: $((SECONDS - start)) s" >&2
}

# The second build, run by the first run of this script under another home, user and host name:
# --one FOLDER COMMIT HOST.
if [ "${1:-}" = --one ]; then
    commit=$3
    host=$4
    build "$2" second
    exit 0
fi

scripts/deps.sh diffoscope-minimal
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if $windows; then
    scripts/deps.sh osslsigncode
    KORVADEL_WINDOWS_PREFIX=$(scripts/windows/toolchain.sh | tail -n1)
    export KORVADEL_WINDOWS_PREFIX
    if [ -z "${KORVADEL_SIGN_CERT:-}" ]; then
        scripts/windows/signing-ca.sh "$work/signing"
        export KORVADEL_SIGN_CERT=$work/signing/signer.pem KORVADEL_SIGN_KEY=$work/signing/signer.key
    fi
fi

build "$work/first/korvadel" first
# The second as somebody else would: another home, user name and host name.
mkdir -p "$work/home-2"
other=(env HOME="$work/home-2" USER=korvadel-builder-2 LOGNAME=korvadel-builder-2)
if [ "$(id -u)" -eq 0 ] && unshare --uts true 2>/dev/null; then
    other=(unshare --uts sh -c 'hostname korvadel-builder-2 && exec "$@"' sh "${other[@]}")
fi
"${other[@]}" "$root/scripts/reproduce.sh" --one "$work/second/a/longer/path/korvadel-$RANDOM" \
    "$commit" "$host"

# What a file is, its signature left out.
unsigned_sha256() {
    case $1 in
    *.exe | *.dll)
        rm -f "$work/unsigned"
        if osslsigncode remove-signature -in "$1" -out "$work/unsigned" >/dev/null 2>&1; then
            sha256sum <"$work/unsigned" | cut -d' ' -f1
            return
        fi
        ;;
    esac
    sha256sum <"$1" | cut -d' ' -f1
}

differ=0
while IFS= read -r file; do
    one=$(unsigned_sha256 "$out/first/$file")
    two=$( [ -f "$out/second/$file" ] && unsigned_sha256 "$out/second/$file" || echo missing)
    if [ "$one" = "$two" ]; then
        echo "$one  $file"
    else
        differ=$((differ + 1))
        echo "DIFFERS $file: $one / $two"
        diff_file=$out/$(echo "$file" | tr '/' '_').diff
        diffoscope --text "$diff_file" "$out/first/$file" "$out/second/$file" >/dev/null 2>&1 || true
        echo "    what differs: $diff_file"
    fi
done < <(cd "$out/first" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)

if [ "$differ" -gt 0 ]; then
    echo "[reproduce] $differ file(s) differ between two builds of $commit" >&2
    exit 1
fi
echo "[reproduce] two builds of $commit made the same bytes" >&2
