#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (warnings are errors). Exit status: the tests'.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci --no-tests=error "$@"
