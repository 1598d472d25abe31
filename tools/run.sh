#!/usr/bin/env bash
# Starts the most complete program the build has: the simulated board once it exists, until
# then the interpreter runner.
set -eu
build=${1:-build}
for program in "$build/apard32690-sim" "$build/quillon"; do
    if [ -x "$program" ]; then
        exec "$program"
    fi
done
echo "Nothing to run yet: the build has neither the simulated board nor the interpreter runner." >&2
echo "Run 'make test' to build and test what exists." >&2
