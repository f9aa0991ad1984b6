#!/usr/bin/env bash
# The install tree, checked as a desktop uses it. `cmake --install` of the build into a temporary
# prefix holds exactly the command and its desktop data; the desktop entry and the AppStream
# metainfo pass their validators without a message; the installed korvadel, started on a virtual
# X display, maps its window, captioned "korVadel", with the class of the desktop entry's
# StartupWMClass and the window icon, and stays up with nothing on its error output.
# Xvfb rather than the offscreen platform: the window is then seen from outside, through the X
# server, as a shell sees it, with no test hook in the program; and it runs on the xcb platform
# plugin that users get.
# The sign-up exchange's module is installed where the program looks for it, readable, with
# every library it needs found.
# Usage: test_install.sh <cmake> <build dir> <application id> <module path in the prefix>
set -euo pipefail
cmake=$1
build=$2
id=$3
module=$4
up_seconds=3

work=$(mktemp -d)
app= xvfb=
cleanup() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait
    rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../scripts/own-display.sh"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected="bin/korvadel
$module
share/applications/$id.desktop
share/doc/korvadel/changelog.gz
share/doc/korvadel/copyright
share/man/man1/korvadel.1.gz
share/metainfo/$id.metainfo.xml
share/icons/hicolor/scalable/apps/$id.svg"
for size in 16 24 32 48 64 128 256; do
    expected+=$'\n'"share/icons/hicolor/${size}x$size/apps/$id.png"
done
actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") >&2 ||
    fail "the install tree differs from the expected files (< expected, > installed)"
echo "Installed: $(wc -l <<<"$actual") files in $prefix"

[ "$(stat -c %a "$prefix/$module")" = 644 ] || fail "the module is not mode 644: $(stat -c %a "$prefix/$module")"
missing=$(ldd "$prefix/$module" | grep 'not found' || true)
[ -z "$missing" ] || fail "the module needs libraries that are not found: $missing"
echo "The exchange's module: $module, every library it needs found"

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=korvadel' "$desktop" || fail "the desktop entry does not run korvadel"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the installed icon"
for check in "validate --pedantic" validate-tree; do
    target=$metainfo
    [ "$check" = validate-tree ] && target=$prefix
    # shellcheck disable=SC2086 # the words of the check
    out=$(appstreamcli $check --no-net "$target" 2>&1) || fail "appstreamcli $check: $out"
    [ "$(grep -cv 'Validation was successful' <<<"$out")" -eq 0 ] || fail "appstreamcli $check: $out"
done
echo "desktop-file-validate and appstreamcli validate: no message"

own_display "$work" 1024x768x24 || fail "no virtual display"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# A sanitized build (scripts/test.sh --sanitize): libxkbcommon-x11 strndup()s the X server's
# atom names, which end without a NUL, and ASan's strict_string_checks then reads past them.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0

"$prefix/bin/korvadel" >"$work/stdout" 2>"$work/stderr" &
app=$!
# The top-level window: captioned korVadel, with a class (the client leader window has none).
window=
for _ in $(seq 200); do
    kill -0 "$app" 2>/dev/null || fail "korvadel ended before its window came up: $(cat "$work/stderr")"
    window=$(xwininfo -root -tree | awk '/"korVadel": \("/ && !w { w = $1 } END { print w }')
    [ -n "$window" ] && grep -q 'Map State: IsViewable' <<<"$(xwininfo -id "$window")" && break
    window=
    sleep 0.1
done
[ -n "$window" ] || fail "no window captioned korVadel came up within 20 s"
echo "Window $window came up: $(xprop -id "$window" WM_NAME WM_CLASS | tr '\n' ' ')"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
grep -q "= \"$startup_class\"," <<<"$(xprop -id "$window" WM_CLASS)" ||
    fail "the window's class is not the desktop entry's StartupWMClass ($startup_class)"
# The icon comes once the first frame is out: a moment after the window.
for _ in $(seq 50); do
    grep -q 'Icon (' <<<"$(xprop -id "$window" _NET_WM_ICON)" && break
    sleep 0.1
done
grep -q 'Icon (' <<<"$(xprop -id "$window" _NET_WM_ICON)" || fail "the window has no icon within 5 s"

sleep "$up_seconds"
kill -0 "$app" 2>/dev/null || fail "korvadel ended within $up_seconds s: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "korvadel wrote to its error output: $(cat "$work/stderr")"
echo "korvadel stayed up $up_seconds s after its window came up, nothing on its error output"

# What Qt itself writes goes through the program's own handler, set up by its main: Qt's word on a
# style named on the command line, with a terminal's escape in that name, comes with the escape
# made visible.
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
"$prefix/bin/korvadel" -style $'x\e[2Jy' >"$work/stdout" 2>"$work/stderr" &
app=$!
for _ in $(seq 200); do
    grep -q 'invalid style override' "$work/stderr" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
grep -qF "invalid style override 'x\\x1B[2Jy'" "$work/stderr" ||
    fail "Qt's message did not come through the program's handler: $(cat -v "$work/stderr")"
! grep -q $'\e' "$work/stderr" || fail "a terminal's escape reached the error output as it was"
echo "Qt's own message came through the program's handler, its escape made visible"
