# Window helpers for the scripts that drive the Windows build under Wine on a virtual X display
# (sourced; DISPLAY is set by scripts/windows.sh).

# The id of the visible window captioned exactly $1, once it is mapped; fails after $2 seconds.
wait_window() {
    timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" | head -n1
}

# Asks the window captioned $1 to close, as Alt+F4 does, and waits until it has gone.
close_window() {
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" | head -n1) || return 0
    xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null || return 0
        sleep 0.1
    done
    echo "the window $1 did not close" >&2
    return 1
}
