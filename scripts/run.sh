#!/usr/bin/env bash
# Sets up, builds and opens korVadel.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target korvadel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "korVadel needs a display and none is set (DISPLAY, WAYLAND_DISPLAY); to try it headless: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
exec build/dev/app/korVadel
