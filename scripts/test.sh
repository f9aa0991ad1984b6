#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (warnings are errors). Exit status: the tests'.
# With --sanitize, the same suite built with the address and undefined-behaviour sanitizers; with
# --threads, the endpoint's tests with the endpoint built with the thread sanitizer (its threads
# are Asio's; the application's workers are Qt's, whose Debian build the sanitizer cannot see
# into).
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
    set -- -R '^test_signup_endpoint$' "$@"
fi

# Besides the build's: the install test's validators and virtual display (tests/test_install.sh).
scripts/deps.sh desktop-file-utils appstream xvfb x11-utils
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" "${targets[@]}"
# One test per core at a time: most of the suite waits on sockets and timers, and every limit it
# checks has room for a neighbour's load.
ctest --preset "$preset" --no-tests=error -j "$(nproc)" "$@"

[ "$preset" != tsan ] || exit 0
# The vector rows (AVX2 Base64 and form loops) run only where the processor has the instructions:
# say whether this run had them.
avx2=$("build/$preset/tests/test_signup_wire" "base64:AVX2, 100003 bytes")
if grep -q '^SKIP' <<<"$avx2"; then
    echo "[test] $preset: this processor has no AVX2, so the AVX2 rows were skipped"
else
    echo "[test] $preset: the AVX2 rows ran (this processor has AVX2)"
fi
