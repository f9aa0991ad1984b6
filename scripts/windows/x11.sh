# Window, screen and clipboard helpers for the scripts that drive the Windows build under Wine on
# a virtual X display (sourced; DISPLAY is set by scripts/windows.sh).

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

# A fingerprint of what window $1 shows.
window_print() {
    import -window "$1" -depth 8 rgb:- 2>/dev/null | md5sum
}

# The fingerprint of window $1 once it has stopped changing (two looks 0.3 s apart agree), or
# after 5 seconds the last one.
settled_print() {
    local tries=15 last now
    last=$(window_print "$1")
    while [ "$tries" -gt 0 ]; do
        sleep 0.3
        now=$(window_print "$1")
        [ "$now" != "$last" ] || break
        last=$now
        tries=$((tries - 1))
    done
    echo "$last"
}

# Waits until window $1 shows something else than fingerprint $2; fails after $3 seconds.
window_changes() {
    local tries=$(($3 * 5))
    while [ "$(window_print "$1")" = "$2" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}

# Whether window $1 shows a pixel of colour $2 (#RRGGBB) anywhere.
window_shows() {
    [ "$(import -window "$1" png:- 2>/dev/null |
        convert - -fill black +opaque "$2" -format '%[max]' info:)" != 0 ]
}

# The X clipboard, which Wine keeps in step with the Windows one: set_clipboard puts text $1 on
# it, held by an xclip in the background until another program takes the clipboard (its id in
# $clipboard_holder, for the caller to end it at the latest when it ends); clipboard writes what
# the clipboard holds as text (nothing when it holds none).
set_clipboard() {
    printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
    clipboard_holder=$!
    clipboard_becomes "$1" 5
}
clipboard() {
    timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}

# Waits until the clipboard holds text $1; fails after $2 seconds.
clipboard_becomes() {
    local tries=$(($2 * 5))
    while [ "$(clipboard)" != "$1" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}
