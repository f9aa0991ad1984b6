#!/usr/bin/env bash
# Sets up, builds and opens korVadel.
# By default it also starts the local HTTPS sign-up endpoint (tools/; its certificate is made on
# first use in .local/certs) and builds the application against it, so that a first run signs
# up for real. With KORVADEL_SIGNUP_HOST=<host[:port]> in the environment (and optionally
# KORVADEL_SIGNUP_CA_FILE) the application is built against that endpoint instead.
# KORVADEL_ENDPOINT_PORT chooses the local endpoint's port (default 8443).
set -euo pipefail
cd "$(dirname "$0")/.."

# Said first, before any set-up: without a display there is no window to open.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "korVadel needs a display and none is set (DISPLAY, WAYLAND_DISPLAY); to try it headless: xvfb-run -a scripts/run.sh (xvfb-run on Debian: sudo apt-get install xvfb)" >&2
    exit 1
fi

scripts/deps.sh

local_endpoint=false
if [ -n "${KORVADEL_SIGNUP_HOST:-}" ]; then
    host=$KORVADEL_SIGNUP_HOST
    ca_file=${KORVADEL_SIGNUP_CA_FILE:-}
else
    local_endpoint=true
    port=${KORVADEL_ENDPOINT_PORT:-8443}
    # The application is built against this port: it must be one that the endpoint then holds.
    # At most five digits after the leading zeros, before any arithmetic: the shell's wraps past
    # 2^63, and would turn a long number into a port.
    if ! [[ $port =~ ^0*([0-9]{1,5})$ ]] || [ "$((10#${BASH_REMATCH[1]}))" -lt 1 ] ||
        [ "$((10#${BASH_REMATCH[1]}))" -gt 65535 ]; then
        echo "KORVADEL_ENDPOINT_PORT takes a port from 1 to 65535, not '$port'" >&2
        exit 2
    fi
    port=$((10#${BASH_REMATCH[1]}))
    host=127.0.0.1:$port
    certs=$PWD/.local/certs
    scripts/certs.sh "$certs"
    ca_file=$certs/ca.pem
fi

cmake --preset dev -DKORVADEL_SIGNUP_HOST="$host" -DKORVADEL_SIGNUP_CA_FILE="$ca_file" >/dev/null
targets=(korvadel)
$local_endpoint && targets+=(korvadel_signup_endpoint)
cmake --build --preset dev --target "${targets[@]}"

if $local_endpoint; then
    . scripts/lib/endpoint.sh
    log=.local/endpoint.log
    endpoint=
    trap '[ -z "$endpoint" ] || kill "$endpoint" 2>/dev/null || true' EXIT
    start_endpoint build/dev/tools/korvadel-signup-endpoint "$port" "$certs" "$log" || {
        echo "Another port: KORVADEL_ENDPOINT_PORT=<port> scripts/run.sh" >&2
        exit 1
    }
    echo "Local sign-up endpoint at https://$host/signup.php (its requests: $log)" >&2
fi

status=0
build/dev/app/korvadel || status=$?
exit "$status"
