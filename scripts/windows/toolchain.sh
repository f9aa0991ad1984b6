#!/usr/bin/env bash
# Builds, once, the prefix that cross-compiling korVadel for Windows x86-64 needs: OpenSSL, curl
# and Qt (Core, Gui, Widgets, Network, Concurrent, Test and their plugins) built with Debian's
# MinGW-w64 from Debian's own source packages, and the header-only libraries (QCoro,
# nlohmann/json) from Debian's packages. Installs the Debian packages it needs when missing.
#
# The prefix lives outside the work tree, under KORVADEL_WINDOWS_CACHE (default
# ~/.cache/korvadel-windows), in a folder named for a hash of this recipe: a later run, or CI on
# the same machine, finds it ready and reuses it; a changed recipe builds a new one. One progress
# line per step, with its time; each step's output goes to a log of its own, shown when it fails.
# The prefix's path is the last line written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

jobs=${KORVADEL_WINDOWS_JOBS:-$(nproc)}
cache=${KORVADEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvadel-windows}
key=$(cat "$here/toolchain.sh" "$here/mingw-w64.cmake" "$here/qcoro6-config.cmake" \
    "$here/qtbase-no-opengl-no-direct2d.patch" "$here/sources.lock" |
    sha256sum | cut -c1-12)
prefix=$cache/toolchain-$key
work=$cache/build-$key

if [ -f "$prefix/.complete" ]; then
    echo "[toolchain] ready: $prefix" >&2
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build at a time per cache: a second run waits for the first and then reuses its prefix.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

step() {
    local name=$1
    shift
    local log=$work/logs/$name.log start=$SECONDS
    printf '[toolchain] %-12s ...' "$name" >&2
    # In a subshell of its own, in the background: errexit holds in it (a function called as a
    # condition would run on past a failing command).
    ("$@") >"$log" 2>&1 &
    if ! wait $!; then
        printf ' failed after %ds; the end of %s:\n' $((SECONDS - start)) "$log" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    printf ' done in %ds\n' $((SECONDS - start)) >&2
}

packages() {
    "$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools \
        libz-mingw-w64-dev dpkg-dev patch perl make curl xz-utils xmlstarlet
}

# The packages of sources.lock, each checked against its SHA-256 there; a source package's other
# files are checked by dpkg-source against its .dsc. From Debian's archive, or, with
# KORVADEL_WINDOWS_SOURCES, from a folder that holds them already (the debian/ folder of a sources
# archive that scripts/windows/sources.sh writes): the toolchain then builds with no network.
# They stay in the prefix (share/korvadel/debian), where the notices, the bill of materials and the
# sources archive take them from.
sources() {
    mkdir -p "$work/src" "$prefix/share/korvadel/debian"
    cd "$prefix/share/korvadel/debian"
    local kind package version sum url file
    while read -r kind package version sum url; do
        fetch "$url" "$sum"
        [ "$kind" = source ] || continue
        # The files that the .dsc names, after its "Files:" line.
        sed -n '/^Files:/,/^$/s/^ [0-9a-f]* [0-9]* \(.*\)$/\1/p' "$(basename "$url")" |
            while read -r file; do fetch "$(dirname "$url")/$file" ""; done
    done < <(grep -v '^#' "$here/sources.lock" | grep .)
}

fetch() {
    local url=$1 sum=$2 file
    file=$(basename "$url")
    if [ ! -f "$file" ]; then
        if [ -n "${KORVADEL_WINDOWS_SOURCES:-}" ]; then
            cp "$KORVADEL_WINDOWS_SOURCES/$file" .
        else
            curl -fsSL --retry 3 -o "$file.part" "$url"
            mv "$file.part" "$file"
        fi
    fi
    if [ -n "$sum" ] && ! echo "$sum  $file" | sha256sum --quiet -c -; then
        echo "$file is not the file sources.lock names (SHA-256 $sum)" >&2
        exit 1
    fi
}

unpack() {
    local package=$1 dir=$2
    rm -rf "${work:?}/src/$dir"
    # Debian's patches applied; every file checked against the .dsc's checksums (its signature
    # is not needed: the .dsc's own hash is in sources.lock).
    dpkg-source -x "$prefix/share/korvadel/debian/$package"_*.dsc "$work/src/$dir"
}

# OpenSSL loads nothing by itself: no configuration file unless asked (the exchange never asks on
# Windows), no engines, no dynamic modules (providers are the built-in ones). Its three folders,
# compiled in and shown by `openssl version -a`, are Windows folders under Program Files, which
# only an administrator can create, and not the toolchain's folder on the build machine: a path
# from here would name a folder of the current drive on a user's PC. The build date is the
# source's, and the link time is left out of the DLLs.
openssl_dirs=(
    'OPENSSLDIR=C:/Program Files/Common Files/SSL'
    'ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3'
    'MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules'
)
build_openssl() {
    unpack openssl openssl
    cd "$work/src/openssl"
    SOURCE_DATE_EPOCH=$(source_date openssl)
    export SOURCE_DATE_EPOCH
    ./Configure mingw64 shared no-tests no-engine no-dso no-autoload-config \
        --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" --libdir=lib \
        -Wl,--no-insert-timestamp
    make -j"$jobs" build_sw "${openssl_dirs[@]}"
    make install_sw "${openssl_dirs[@]}"
}

# The date of a source: its Debian changelog's last entry, or else its newest file's.
source_date() {
    dpkg-parsechangelog -l "$work/src/$1/debian/changelog" -STimestamp 2>/dev/null ||
        find "$work/src/$1" -type f -printf '%T@\n' | sort -n | tail -n1 | cut -d. -f1
}

# Where a file's name is compiled in (curl's and Qt's messages for a failed check), the folders
# of this build read as fixed names: no shipped byte depends on the home, user or folder that the
# toolchain was built in.
map_flags="-ffile-prefix-map=$work=/build -ffile-prefix-map=$prefix=/toolchain"
map_paths=("-DCMAKE_C_FLAGS=$map_flags" "-DCMAKE_CXX_FLAGS=$map_flags")

# HTTP over TLS only. libcurl never asks OpenSSL to load a configuration file
# (CURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG): whichever of the two starts first, no file of the
# user's machine is read.
build_curl() {
    unpack curl curl
    SOURCE_DATE_EPOCH=$(source_date curl)
    export SOURCE_DATE_EPOCH
    cmake -S "$work/src/curl" -B "$work/curl" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DKORVADEL_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
        -DOPENSSL_ROOT_DIR="$prefix" -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNICODE=ON \
        -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON "${map_paths[@]}"
    cmake --build "$work/curl" -j "$jobs"
    cmake --install "$work/curl"
}

# No OpenGL or Direct2D (the widgets paint in software), no SQL, D-Bus, printing or XML; the
# tablet support needs wintab, which Debian's tarball leaves out. Qt 6.4's Windows platform plugin
# needs a fix to build without OpenGL and Direct2D (the patch beside this script).
# QtCore embeds the MIME database compressed: by Perl's gzip, whose header holds no time
# (QT_AVOID_CMAKE_ARCHIVING_API; CMake's archive writer puts the time of the build there), and
# minified by xmlstarlet, which the packages step installs so that every machine minifies it.
# Resources carry the source's date, not their files' times.
build_qtbase() {
    unpack qt6-base qtbase
    SOURCE_DATE_EPOCH=$(source_date qtbase)
    export SOURCE_DATE_EPOCH
    patch -d "$work/src/qtbase" -p1 <"$here/qtbase-no-opengl-no-direct2d.patch"
    cmake -S "$work/src/qtbase" -B "$work/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DKORVADEL_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DBUILD_SHARED_LIBS=ON \
        -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_opengl=OFF \
        -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
        -DFEATURE_zstd=OFF -DFEATURE_vulkan=OFF -DFEATURE_system_zlib=ON \
        -DINPUT_openssl=runtime -DOPENSSL_ROOT_DIR="$prefix" -DQT_AVOID_CMAKE_ARCHIVING_API=ON \
        "${map_paths[@]}"
    cmake --build "$work/qtbase" -j "$jobs"
    cmake --install "$work/qtbase"
}

# What the project uses as headers only: QCoro (with a config of our own, see qcoro6-config.cmake)
# and nlohmann/json, from Debian's packages of them.
headers() {
    mkdir -p "$work/deb" "$prefix/include" "$prefix/lib/cmake/QCoro6" "$prefix/share/cmake"
    cd "$work/deb"
    for deb in "$prefix"/share/korvadel/debian/*.deb; do dpkg-deb -x "$deb" root; done
    cp -r root/usr/include/qcoro6 root/usr/include/nlohmann "$prefix/include/"
    cp -r root/usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    cp "$here/qcoro6-config.cmake" "$prefix/lib/cmake/QCoro6/QCoro6Config.cmake"
}

rm -rf "$work" "$prefix"
mkdir -p "$work/logs" "$prefix"
echo "[toolchain] building $prefix (once; about an hour on two cores)" >&2
total=$SECONDS
step packages packages
step sources sources
step headers headers
step openssl build_openssl
step qtbase build_qtbase
step curl build_curl
cp "$here/sources.lock" "$prefix/share/korvadel/sources.lock"
{
    echo "recipe $key, built $(date -u +%Y-%m-%dT%H:%M:%SZ) with"
    dpkg-query -W g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
} >"$prefix/.complete"
rm -rf "$work"
echo "[toolchain] built in $(((SECONDS - total) / 60)) min: $prefix" >&2
echo "$prefix"
