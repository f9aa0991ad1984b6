#!/usr/bin/env bash
# The Windows build, made and tried on this Debian machine: installs what it needs, builds the
# cross toolchain once (scripts/windows/toolchain.sh: 43 minutes the first time on two cores,
# reused afterwards), cross-compiles korVadel for Windows x86-64 with MinGW-w64 (build/windows), runs
# the test suite under Wine on a virtual X display, signs up through the real window against the
# local endpoint, then makes the installer from a release build of its own
# (build/windows-release/korvadel-<version>-win64.exe), installs it silently, starts the installed
# application, and uninstalls it. One line per step, with its
# time; any failure ends the command with a non-zero status and says which step failed.
#
# Usage: scripts/windows.sh [<sign-up host[:port]> for the installer]; without one, the installer
# is made for signup.example.org (as CI makes it: it is not published).
#
# scripts/windows.sh --startup: instead of the steps after the build, the start-up benchmark
# (bench/bench_startup.cpp) with its three programs built for Windows and started under Wine by
# the driver built for this machine, alternately; it prints their ratios and the installer's size
# when build/windows-release holds one. Not part of CI: the figures depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
startup=
if [ "${1:-}" = "--startup" ]; then
    startup=1
    shift
fi
installer_host=${1:-signup.example.org}

cache=${KORVADEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvadel-windows}
port=${KORVADEL_WINDOWS_ENDPOINT_PORT:-18443}
logs=$root/build/windows-logs
mkdir -p "$logs"

. scripts/windows/step.sh
. scripts/windows/fresh.sh
step_tag=windows step_logs=$logs

# The cross compiler too: a toolchain unpacked from an archive, or built earlier on this machine,
# finds it ready without installing it.
scripts/deps.sh wine wine64 nsis xvfb xdotool xclip x11-utils imagemagick \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools libz-mingw-w64-dev \
    osslsigncode python3 nodejs
# npm: Debian's package, unless Node.js came with its own.
command -v npm >/dev/null || scripts/deps.sh npm
KORVADEL_WINDOWS_PREFIX=$(scripts/windows/toolchain.sh | tail -n1)
export KORVADEL_WINDOWS_PREFIX

# Wine: a prefix of its own, reported as Windows 10, with its server kept up for the whole run
# (a program then starts in a tenth of a second), and a virtual display for the windows.
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    [ -z "${endpoint:-}" ] || kill "$endpoint" 2>/dev/null || true
}
trap cleanup EXIT
. scripts/own-display.sh
own_display "$logs"

wine_prefix() {
    if [ ! -f "$WINEPREFIX/.korvadel-ready" ]; then
        rm -rf "$WINEPREFIX"
        wineboot --init
        wineserver -w
        wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f
        wineserver -w
        touch "$WINEPREFIX/.korvadel-ready"
    fi
    # A server of this run's own: one left up by another run of the prefix would hand this
    # run's programs its desktop, made on that run's display (gone, or another's).
    wineserver -k 2>/dev/null || true
    wineserver -p
    # Wine's services, started now: the first program of a new server starts them, and started
    # under a test they would hold its output open, so that ctest waited for it to its time-out.
    wineboot </dev/null >/dev/null 2>&1
}

# The local endpoint, built for this machine: the Windows tests that need a sign-up service
# and the real sign-up below reach it on 127.0.0.1.
host_endpoint() {
    cmake --preset ci >/dev/null
    cmake --build --preset ci --target korvadel_signup_endpoint
    scripts/certs.sh "$root/.local/certs"
}

cross_build() {
    local ca
    ca=$(winepath -w "$root/.local/certs/ca.pem")
    cmake --preset windows $(fresh build/windows) -DKORVADEL_SIGNUP_HOST="127.0.0.1:$port" \
        -DKORVADEL_SIGNUP_CA_FILE="$ca"
    cmake --build --preset windows
}

suite() {
    ctest --preset windows --no-tests=error
    echo "Skipped on Windows, and why:"
    grep -h '^SKIP ' build/windows/Testing/Temporary/LastTest.log || true
}

step wine wine_prefix
step endpoint host_endpoint
step build cross_build
if [ -n "$startup" ]; then
    # The three programs in an install of the build, beside its DLLs and plugins, as users have
    # the application.
    startup_bench() {
        local install=$root/build/windows-startup
        # (The preset turns the benchmarks off again at the next run.)
        cmake --preset windows $(fresh build/windows) -DKORVADEL_BUILD_BENCH=ON
        cmake --build --preset windows --target bench_startup_app plain_form bare_window
        rm -rf "$install"
        cmake --install build/windows --prefix "$install"
        cp build/windows/bench_startup_app.exe build/windows/plain_form.exe \
            build/windows/bare_window.exe "$install/bin/"
        cmake --preset bench >/dev/null
        cmake --build --preset bench --target bench_startup
        WINEPATH= build/bench/bench/bench_startup --wine "$install/bin" \
            --runs "${KORVADEL_STARTUP_RUNS:-15}"
    }
    step startup startup_bench
    echo "[windows] start-up under Wine, $(date -u +%F) at $(git rev-parse --short HEAD):" >&2
    grep -E '^(Start-up|ratio |[a-zA-Z].*ms  \[)' "$logs/startup.log" >&2
    for installer in build/windows-release/korvadel-*-win64.exe; do
        [ -f "$installer" ] && echo "[windows] installer $(basename "$installer"): $(stat -c %s "$installer") bytes" >&2
    done
    exit 0
fi
step suite suite
step signup scripts/windows/signup.sh "$port"
step installer scripts/windows/make-and-try-installer.sh "$installer_host"
echo "[windows] all steps passed; the installer: $(ls build/windows-release/korvadel-*-win64.exe)" >&2
