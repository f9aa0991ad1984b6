#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (warnings are errors). Exit status: the tests'.
# With --sanitize, the same suite built with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
if [ "${1:-}" = "--sanitize" ]; then
    preset=asan
    shift
fi

# Besides the build's: the install test's validators and virtual display (tests/test_install.sh).
scripts/deps.sh desktop-file-utils appstream xvfb x11-utils
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# One test per core at a time: most of the suite waits on sockets and timers, and every limit it
# checks has room for a neighbour's load.
ctest --preset "$preset" --no-tests=error -j "$(nproc)" "$@"

# The vector rows (AVX2 Base64 and form loops) run only where the processor has the instructions:
# say whether this run had them.
avx2=$("build/$preset/tests/test_signup_wire" "base64:AVX2, 100003 bytes")
if grep -q '^SKIP' <<<"$avx2"; then
    echo "[test] $preset: this processor has no AVX2, so the AVX2 rows were skipped"
else
    echo "[test] $preset: the AVX2 rows ran (this processor has AVX2)"
fi
