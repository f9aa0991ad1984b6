#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang-14, address and undefined-behaviour
# sanitizers) and runs each of them for SECONDS (default 30) from its committed seeds
# (fuzz/corpus/); new inputs go to a scratch corpus under build/fuzz/work, never to the seeds.
# Writes one line per target, "fuzz <target>: ...", and exits 1 when a target found anything
# (its log and input stay in build/fuzz/).
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
targets=(fuzz_answer fuzz_base64 fuzz_form)

scripts/deps.sh clang-14 libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >&2

findings=0
for t in "${targets[@]}"; do
    work=build/fuzz/work/$t
    mkdir -p "$work" build/fuzz/artifacts
    if build/fuzz/fuzz/"$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/artifacts/"$t"- "$work" fuzz/corpus/"${t#fuzz_}" \
        >build/fuzz/"$t".log 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build/fuzz/"$t".log)
        cov=$(grep -o 'cov: [0-9]*' build/fuzz/"$t".log | tail -1)
        echo "fuzz $t: $runs runs in $seconds s, $cov, no finding"
    else
        findings=1
        echo "fuzz $t: FINDING, see build/fuzz/$t.log and build/fuzz/artifacts/"
    fi
done
exit "$findings"
