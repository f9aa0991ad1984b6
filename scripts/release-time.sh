#!/usr/bin/env bash
# Prints the release time of this tree, in seconds since 1970: its commit's time, which a tarball
# made by git archive carries in packaging/release-time; SOURCE_DATE_EPOCH when it is set. The
# build scripts export it, so that every tool that writes a time (rcc, CPack, gzip) writes this
# one, and two builds of one commit make the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
elif grep -qx '[0-9][0-9]*' packaging/release-time; then
    cat packaging/release-time
else
    git log -1 --format=%ct
fi
