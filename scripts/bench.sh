#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds the benchmarks optimised (bench preset),
# runs each of them in turn under a virtual X display (Xvfb), then a short run of each fuzz target
# (fuzz preset, clang-14). Each benchmark prints its figures; its ratios (lines starting with
# "ratio ", and the preview's "full / preview") and the fuzz runs are gathered at the end under
# the date and the commit, as the Performance table of docs/testing.md shows them. Not part of the test
# command: the figures depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every benchmark, in the order run: one target of bench/ per line.
benchmarks=(
    bench_preview
    bench_startup
    bench_press
    bench_submit
)
fuzz_seconds=30

scripts/deps.sh xvfb xauth curl

# One X server for the whole run; without xvfb-run the children fall back to offscreen.
if [ -z "${DISPLAY:-}" ] && [ -z "${KORVADEL_BENCH_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
    export KORVADEL_BENCH_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target "${benchmarks[@]}"

log=build/bench/bench.log
: >"$log"
for b in "${benchmarks[@]}"; do
    echo
    echo "== $b"
    build/bench/bench/"$b" 2>&1 | grep -v 'does not support propagateSizeHints' | tee -a "$log"
done

echo
echo "== fuzz targets, ${fuzz_seconds} s each"
findings=0
scripts/fuzz.sh "$fuzz_seconds" | tee -a "$log" || findings=1

# The lines the Performance table of docs/testing.md is made of, with the date and commit they belong to.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD 2>/dev/null; then
    commit="$commit with uncommitted changes"
fi
echo
echo "== Summary: $(date -u +%Y-%m-%d), commit $commit"
grep -E '^(ratio |full / preview|fuzz )' "$log" || true
exit "$findings"
