#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (warnings are errors). Exit status: the tests'.
# With --sanitize, the same suite built with the address and undefined-behaviour sanitizers; with
# --threads, under the thread sanitizer: the endpoint's tests with the endpoint built with it (its
# threads are Asio's), then the application's tests with everything built with it against a Qt
# built for it (scripts/tsan-qt.sh; Debian's Qt is not, and the sanitizer cannot see its locks).
# That Qt is built once per machine and recipe, outside the clone, and takes an hour and a half:
# where it is not there yet, the application's part is left out with one line (CI never builds
# it: `scripts/tsan-qt.sh` does, started early in a session on a new machine).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
targets=()
if [ "${1:-}" = "--sanitize" ]; then
    preset=asan
    shift
elif [ "${1:-}" = "--threads" ]; then
    preset=tsan
    shift
    targets=(--target test_signup_endpoint)
    given=("$@")
    set -- -R '^test_signup_endpoint$' "$@"
fi

# Besides the build's: the install test's validators and virtual display (tests/test_install.sh).
scripts/deps.sh desktop-file-utils appstream xvfb x11-utils
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "${targets[@]}"
# One test per core at a time: most of the suite waits on sockets and timers, and every limit it
# checks has room for a neighbour's load.
ctest --preset "$preset" --no-tests=error -j "$(nproc)" "$@"

if [ "$preset" = tsan ]; then
    if ! qt=$(scripts/tsan-qt.sh --if-ready 2>/dev/null); then
        echo "[test] tsan: no thread-sanitized Qt on this machine yet (scripts/tsan-qt.sh builds it): the application's tests were left out"
        exit 0
    fi
    export KORVADEL_TSAN_QT=$qt
    cmake --preset tsan-app >/dev/null
    cmake --build --preset tsan-app
    # Not the installed program's window (the sanitized Qt has no X platform), nor the endpoint's
    # tests, which ran above with the endpoint sanitized.
    ctest --preset tsan-app --no-tests=error -j "$(nproc)" \
        -E '^(test_install|test_signup_endpoint)$' "${given[@]}"
    exit 0
fi
# The vector rows (AVX2 Base64 and form loops) run only where the processor has the instructions:
# say whether this run had them.
avx2=$("build/$preset/tests/test_signup_wire" "base64:AVX2, 100003 bytes")
if grep -q '^SKIP' <<<"$avx2"; then
    echo "[test] $preset: this processor has no AVX2, so the AVX2 rows were skipped"
else
    echo "[test] $preset: the AVX2 rows ran (this processor has AVX2)"
fi
