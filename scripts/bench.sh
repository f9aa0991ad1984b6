#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds the benchmarks optimised (bench preset),
# runs each of them in turn under a virtual X display (Xvfb), then a short run of each fuzz target
# (fuzz preset, clang-14). Each benchmark prints its figures; its ratios (lines starting with
# "ratio ", and the preview's "full / preview") and the fuzz runs are gathered at the end under
# the date and the commit, as the README's Performance table shows them. Not part of the test
# command: the figures depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every benchmark, in the order run: one target of bench/ per line.
benchmarks=(
    bench_preview
    bench_startup
    bench_submit
)
fuzz_targets=(fuzz_answer fuzz_base64 fuzz_form)
fuzz_seconds=30

scripts/deps.sh xvfb xauth clang-14 libclang-rt-14-dev curl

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

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
findings=0
for t in "${fuzz_targets[@]}"; do
    echo
    echo "== $t, ${fuzz_seconds} s"
    work=build/fuzz/work/$t
    mkdir -p "$work" build/fuzz/artifacts
    # New inputs go to the scratch corpus, never to the committed seeds.
    if build/fuzz/fuzz/"$t" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/artifacts/"$t"- "$work" fuzz/corpus/"${t#fuzz_}" \
        >build/fuzz/"$t".log 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build/fuzz/"$t".log)
        cov=$(grep -o 'cov: [0-9]*' build/fuzz/"$t".log | tail -1)
        echo "fuzz $t: $runs runs, $cov, no finding" | tee -a "$log"
    else
        findings=1
        echo "fuzz $t: FINDING, see build/fuzz/$t.log and build/fuzz/artifacts/" | tee -a "$log"
    fi
done

# The lines the README's Performance table is made of, with the date and commit they belong to.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD 2>/dev/null; then
    commit="$commit with uncommitted changes"
fi
echo
echo "== Summary: $(date -u +%Y-%m-%d), commit $commit"
grep -E '^(ratio |full / preview|fuzz )' "$log" || true
exit "$findings"
