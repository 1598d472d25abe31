#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds: fuzz_run.sh TARGET SECONDS CORPUS_DIR
# QUILLON_FUZZ_SECONDS in the environment overrides SECONDS.
# The corpus starts from the Python sources of the tests and, when present, the benchmarks, plus
# the target's own seeds in fuzz/seeds/TARGET; fuzz/seeds/TARGET.dict, when present, is its
# dictionary of tokens. A one-line summary (executions, outcome) goes to
# CORPUS_DIR.summary.
set -euo pipefail
target=$1 seconds=${QUILLON_FUZZ_SECONDS:-$2} corpus=$3
top=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$target")
mkdir -p "$corpus"
seeds=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$seeds" "$log"' EXIT
find "$top/tests" "$top/../shared/bench" -name '*.py' -size -64k -exec cp -t "$seeds" {} + 2>/dev/null || true
if [ -d "$top/fuzz/seeds/$name" ]; then
    cp -t "$seeds" "$top/fuzz/seeds/$name"/*
fi
dict=()
if [ -f "$top/fuzz/seeds/$name.dict" ]; then
    dict=(-dict="$top/fuzz/seeds/$name.dict")
fi
status=0
"$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    "$corpus" "$seeds" 2>&1 | tee "$log" || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
outcome=$([ $status -eq 0 ] && echo "no crash, hang or sanitizer report" || echo "FAILED (status $status)")
printf '%-14s %10s executions in %s s: %s\n' "$name" "${runs:-?}" "$seconds" "$outcome" >"$corpus.summary"
exit $status
