#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds: fuzz_run.sh TARGET SECONDS CORPUS_DIR
# QUILLON_FUZZ_SECONDS in the environment overrides SECONDS.
# The corpus starts from the Python sources of the tests and, when present, the benchmarks.
set -euo pipefail
target=$1 seconds=${QUILLON_FUZZ_SECONDS:-$2} corpus=$3
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$corpus"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
find "$top/tests" "$top/../shared/bench" -name '*.py' -size -64k -exec cp -t "$seeds" {} + 2>/dev/null || true
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    "$corpus" "$seeds"
