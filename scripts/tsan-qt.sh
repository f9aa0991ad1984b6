#!/usr/bin/env bash
# Builds, once, a Qt (Core, Gui, Widgets, Network, Concurrent, Test; the offscreen platform only,
# no X libraries) instrumented by the thread sanitizer, from the same Debian source package that
# the Windows toolchain pins (scripts/windows/sources.lock, checked there by its SHA-256), so that
# `scripts/test.sh --threads` can run the application's own threads (the file workers, the
# module's loader, the warm-up, the exit) under the sanitizer: Debian's Qt is not instrumented, and
# every hand-over through its locks would be reported.
#
# The prefix lives outside the work tree, under KORVADEL_TSAN_QT_CACHE (default
# ~/.cache/korvadel-tsan-qt), in a folder named for a hash of this recipe: a later run, or CI on
# the same machine, finds it ready; a build stopped part-way (a session's end) goes on where it
# stopped. The key is a hash of the recipe (the steps below and the source's line in the lock).
# With --if-ready, prints the prefix when it is there and fails at once otherwise (CI does not
# spend its time building it). One progress line per step; each step's output goes to a log,
# shown when it fails. The prefix's path is the last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
lock=$root/scripts/windows/sources.lock

jobs=${KORVADEL_TSAN_QT_JOBS:-$(nproc)}
cache=${KORVADEL_TSAN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvadel-tsan-qt}
qt_line=$(grep -E '^source +qt6-base ' "$lock")
prefix=
work=

# One progress line a step, its log shown when it fails.
. "$root/scripts/windows/step.sh"
step_tag=tsan-qt step_tail=40

packages() {
    "$root/scripts/deps.sh" dpkg-dev curl xz-utils perl libfontconfig-dev libfreetype-dev
}

# The source package of the lock's line, checked by its SHA-256; its other files by dpkg-source
# against the .dsc. Taken from the Windows toolchain's copy when that is at hand.
sources() {
    local kind package version sum url file windows
    read -r kind package version sum url <<<"$qt_line"
    windows=${KORVADEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvadel-windows}
    mkdir -p "$work/debian"
    cd "$work/debian"
    file=$(basename "$url")
    cp "$windows"/toolchain-*/share/korvadel/debian/"${package}_"* . 2>/dev/null || true
    [ -f "$file" ] || curl -fsSL --retry 3 -o "$file" "$url"
    echo "$sum  $file" | sha256sum --quiet -c -
    sed -n '/^Files:/,/^$/s/^ [0-9a-f]* [0-9]* \(.*\)$/\1/p' "$file" | while read -r file; do
        [ -f "$file" ] || curl -fsSL --retry 3 -o "$file" "$(dirname "$url")/$file"
    done
    dpkg-source -x "$(basename "$url")" "$work/qtbase"
}

# What the tests need and no more: no X, OpenGL, D-Bus, SQL, printing or XML; the third-party
# code that Qt bundles is built in, instrumented with the rest, but fontconfig's and FreeType's
# (the offscreen platform finds the system's fonts as the Debian build does).
build() {
    [ -f "$work/build/build.ninja" ] || cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1 \
        -DFEATURE_sanitize_thread=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DBUILD_SHARED_LIBS=ON \
        -DFEATURE_xcb=OFF -DFEATURE_xlib=OFF -DFEATURE_wayland=OFF -DFEATURE_opengl=OFF \
        -DFEATURE_egl=OFF -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF \
        -DFEATURE_libudev=OFF -DFEATURE_evdev=OFF -DFEATURE_libinput=OFF -DFEATURE_mtdev=OFF \
        -DFEATURE_tslib=OFF -DFEATURE_linuxfb=OFF -DFEATURE_vnc=OFF -DFEATURE_eglfs=OFF \
        -DFEATURE_kms=OFF -DFEATURE_gbm=OFF -DFEATURE_zstd=OFF -DFEATURE_gssapi=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
        -DFEATURE_system_freetype=ON -DFEATURE_fontconfig=ON \
        -DINPUT_openssl=runtime
    cmake --build "$work/build" -j "$jobs"
    cmake --install "$work/build"
    # QCoro's headers (Debian's qcoro-qt6-dev, which deps.sh installs), as the Windows build
    # takes them: the project uses no QCoro library.
    mkdir -p "$prefix/include" "$prefix/lib/cmake/QCoro6"
    cp -r /usr/include/qcoro6 "$prefix/include/"
    cp "$root/scripts/windows/qcoro6-config.cmake" "$prefix/lib/cmake/QCoro6/QCoro6Config.cmake"
}

key=$( (declare -f sources build && cat "$root/scripts/windows/qcoro6-config.cmake" &&
    echo "$qt_line") | sha256sum | cut -c1-12)
prefix=$cache/qt-$key
work=$cache/build-$key
step_logs=$work/logs

if [ -f "$prefix/.complete" ]; then
    echo "[tsan-qt] ready: $prefix" >&2
    echo "$prefix"
    exit 0
fi
if [ "${1:-}" = "--if-ready" ]; then
    echo "[tsan-qt] not built for this recipe ($prefix): scripts/tsan-qt.sh builds it" >&2
    exit 1
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

total=$SECONDS
if [ -f "$work/build/build.ninja" ]; then
    echo "[tsan-qt] going on with $prefix" >&2
    step packages packages
    step build build
else
    rm -rf "$work" "$prefix"
    mkdir -p "$work/logs" "$prefix"
    echo "[tsan-qt] building $prefix (once; about an hour and a half on two cores)" >&2
    step packages packages
    step sources sources
    step build build
fi
echo "recipe $key, built $(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$prefix/.complete"
rm -rf "$work"
echo "[tsan-qt] built in $(((SECONDS - total) / 60)) min: $prefix" >&2
echo "$prefix"
