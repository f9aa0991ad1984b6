# shellcheck shell=bash
# The steps of a long command, one progress line each (sourced). The caller sets step_tag (the
# line's prefix), step_logs (the folder of the steps' logs) and, if it likes, step_tail (how many
# lines of a failed step's log are shown; 60 by default).

# step NAME COMMAND [ARG...]: runs COMMAND with its output in $step_logs/NAME.log and writes
# "[$step_tag] NAME ... done in Ns"; when it fails, says after how long, shows the end of the log
# and exits 1.
step() {
    local name=$1
    shift
    local log=$step_logs/$name.log start=$SECONDS
    printf '[%s] %-12s ...' "$step_tag" "$name" >&2
    # In a subshell of its own, in the background: errexit holds in it (a function called as a
    # condition would run on past a failing command).
    ("$@") >"$log" 2>&1 &
    if ! wait $!; then
        printf ' failed after %ds; the end of %s:\n' $((SECONDS - start)) "$log" >&2
        tail -n "${step_tail:-60}" "$log" >&2
        exit 1
    fi
    printf ' done in %ds\n' $((SECONDS - start)) >&2
}
