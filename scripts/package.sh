#!/usr/bin/env bash
# Builds the Debian package of korVadel for the sign-up endpoint HOST (host, or host:port) and
# checks it with lintian: build/release/korvadel_<version>_<arch>.deb, whose path is the last
# line written. A release build (release preset) with Debian's hardening flags, stripped, its
# dependencies computed from the binary. It trusts the system's certificates only.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: scripts/package.sh <sign-up host[:port]>" >&2
    exit 2
fi

scripts/deps.sh dpkg-dev file lintian
# Every time written into the package is the release time: two builds of one commit make the
# same bytes.
SOURCE_DATE_EPOCH=$(scripts/release-time.sh)
export SOURCE_DATE_EPOCH
# Debian's compiler and linker flags, as dpkg-buildflags gives them to Debian's own packages;
# without -g, since the packaged binary is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Installed under /usr, as the package is: the exchange's module then goes to the private
# library folder of the architecture, /usr/lib/<triplet>/korvadel.
cmake --preset release -DKORVADEL_SIGNUP_HOST="$1" -DKORVADEL_SIGNUP_CA_FILE= \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build --preset release >&2
cpack --preset release >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=build/release/korvadel_${version}_$(dpkg --print-architecture).deb
lintian --fail-on error,warning "$deb" >&2
echo "$deb"
