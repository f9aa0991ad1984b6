#!/usr/bin/env bash
# Builds the commit checked out twice, from two clean clones in two folders of different names
# and depths, one after the other, and compares what users are given: the Debian package, the
# Windows installer, and each file that the installer installs (korvadel.exe, the exchange's DLL,
# the DLLs they import and Qt's plugins). Writes the SHA-256 of each, once if the two builds
# agree, and both otherwise; where a file differs, diffoscope says how, in
# build/reproduce/<file>.diff, and the command fails.
#
# To check a download: run this on the commit that the release names and compare the SHA-256
# written here with the downloaded file's (sha256sum FILE).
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

scripts/deps.sh diffoscope-minimal
if $windows; then
    KORVADEL_WINDOWS_PREFIX=$(scripts/windows/toolchain.sh | tail -n1)
    export KORVADEL_WINDOWS_PREFIX
fi

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
            cp "$(scripts/windows/make-installer.sh "$host" 2>>"$out/$name.log" | tail -n1)" \
                "$out/$name/"
            # The installed files, as the installer lays them out (stripped, like CPack's; the
            # strip writes the release time into the PE headers).
            SOURCE_DATE_EPOCH=$(scripts/release-time.sh) cmake --install build/windows-release \
                --prefix "$out/$name/installed" --strip >>"$out/$name.log"
        fi
    ) || {
        echo "the $name build failed; the end of $out/$name.log:" >&2
        tail -n 40 "$out/$name.log" >&2
        exit 1
    }
    echo "[reproduce] $name build of $commit in $folder: $((SECONDS - start)) s" >&2
}

build "$work/first/korvadel" first
build "$work/second/a/longer/path/korvadel-$RANDOM" second

differ=0
while IFS= read -r file; do
    one=$(sha256sum <"$out/first/$file" | cut -d' ' -f1)
    two=$( [ -f "$out/second/$file" ] && sha256sum <"$out/second/$file" | cut -d' ' -f1 || echo missing)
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
