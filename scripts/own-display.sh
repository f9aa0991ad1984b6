# Sourced. own_display FOLDER [SCREEN]: starts a virtual X display of its own, on a number no
# other display has (Xvfb takes a free one and writes it on the descriptor given), waits until it
# is up, exports DISPLAY and sets xvfb to its process; FOLDER keeps its number and its log. Fails,
# saying why, when Xvfb does not come up.
own_display() {
    local folder=$1 screen=${2:-1280x1024x24}
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$folder/display" \
        2>"$folder/xvfb.log" &
    xvfb=$!
    for _ in $(seq 100); do
        [ -s "$folder/display" ] && break
        if ! kill -0 "$xvfb" 2>/dev/null; then
            echo "Xvfb did not start: $(cat "$folder/xvfb.log")" >&2
            return 1
        fi
        sleep 0.1
    done
    if [ ! -s "$folder/display" ]; then
        echo "Xvfb gave no display number" >&2
        return 1
    fi
    DISPLAY=:$(cat "$folder/display")
    export DISPLAY
}
