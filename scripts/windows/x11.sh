# Window helpers for the scripts that drive the Windows build under Wine on a virtual X display
# (sourced; DISPLAY is set by scripts/windows.sh).

# The id of the visible window captioned exactly $1, once it is mapped; fails after $2 seconds.
# Asked again and again rather than with --sync: a search fails when another window goes while
# it looks (Wine's own come and go as a program starts).
wait_window() {
    local tries=$(($2 * 5)) id
    while [ "$tries" -gt 0 ]; do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

# Asks the window captioned $1 to close, as Alt+F4 does, and waits until it has gone. There is
# no window manager on the virtual display: the window gets the keyboard by a click in it.
close_window() {
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || return 0
    xdotool mousemove --window "$id" 5 5 click 1 key --clearmodifiers alt+F4
    wait_gone "$1" 10 || {
        echo "the window $1 did not close" >&2
        return 1
    }
}

# Waits until no visible window is captioned $1; fails after $2 seconds.
wait_gone() {
    local tries=$(($2 * 10))
    while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# Clicks in window $1 at x $2, y $3 (from its top left), $4 times (default once).
click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click --repeat "${4:-1}" --delay 80 1
}
