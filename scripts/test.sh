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
ctest --preset "$preset" --no-tests=error "$@"
