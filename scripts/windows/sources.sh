#!/usr/bin/env bash
# Writes the corresponding source of the Windows release's libraries:
# korvadel-<version>-win64-sources.tar in OUT (build/windows-release by default), and prints its
# path. It holds the Debian packages that the toolchain built Qt, OpenSSL and curl from (each
# source package as Debian ships it: .dsc, upstream tarball and Debian's changes; the header
# packages compiled in), and the recipe that built them (scripts/windows/toolchain.sh with its
# patch, its CMake files and sources.lock), so that anyone can rebuild every bundled DLL:
#
#     tar -xf korvadel-<version>-win64-sources.tar && cd korvadel-<version>-win64-sources
#     KORVADEL_WINDOWS_SOURCES=$PWD/debian scripts/windows/toolchain.sh
#
# The toolchain is KORVADEL_WINDOWS_PREFIX, or the one scripts/windows/toolchain.sh makes; its
# recipe must be this tree's. The same toolchain and release time give the same bytes.
#
# Usage: scripts/windows/sources.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=${1:-$root/build/windows-release}
prefix=${KORVADEL_WINDOWS_PREFIX:-$(scripts/windows/toolchain.sh | tail -n1)}
version=$(sed -n 's/^project(korVadel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=korvadel-$version-win64-sources
recipe=(toolchain.sh mingw-w64.cmake qcoro6-config.cmake qtbase-no-opengl-no-direct2d.patch
    sources.lock)

# The recipe here must be the one that built the prefix: the prefix is named for its hash.
key=$(cd scripts/windows && cat "${recipe[@]}" | sha256sum | cut -c1-12)
if [ "$(basename "$prefix")" != "toolchain-$key" ]; then
    echo "$prefix was not built by this tree's recipe (toolchain-$key)" >&2
    exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/debian" "$stage/$name/scripts/windows" "$out"
cp "$prefix"/share/korvadel/debian/* "$stage/$name/debian/"
(cd scripts/windows && cp "${recipe[@]}" "$stage/$name/scripts/windows/")
cp scripts/deps.sh "$stage/$name/scripts/"
cat >"$stage/$name/README" <<README
The source code of the libraries in korVadel $version for Windows
===================================================================

debian/ holds, as Debian ships them, the source packages that Qt, OpenSSL and curl were built
from (see scripts/windows/sources.lock for their versions and SHA-256), and the packages of the
header-only libraries compiled into korVadel (QCoro, nlohmann/json). The DLLs of MinGW-w64's
runtime (libstdc++, libgcc, winpthreads) and zlib are Debian's own builds, from Debian 12's
gcc-mingw-w64, mingw-w64 and libz-mingw-w64 source packages.

scripts/windows/toolchain.sh is the recipe that built the DLLs, on Debian 12 with Debian's
MinGW-w64; Qt was built with scripts/windows/qtbase-no-opengl-no-direct2d.patch. To rebuild them
from this folder alone, on Debian 12 (it installs the Debian packages it needs):

    KORVADEL_WINDOWS_SOURCES=\$PWD/debian scripts/windows/toolchain.sh

The DLLs are in the prefix whose path it writes last, in bin/ and plugins/.
README
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mode=u+rw,go=rX,a-s \
    --mtime="@$(scripts/release-time.sh)" -C "$stage" -cf "$out/$name.tar" "$name"
echo "$out/$name.tar"
