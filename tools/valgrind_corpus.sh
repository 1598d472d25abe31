#!/usr/bin/env bash
# Runs every Python test program under valgrind memcheck: valgrind_corpus.sh QUILLON [PATTERN...]
# A program fails when memcheck reports any error (invalid read or write, use of uninitialised
# data, bad free), when it dies of a signal or when it runs out of time. Its output is not
# checked: the Python test runner does that. PATTERN selects programs by path, as for that runner.
# VALGRIND_TIMEOUT (seconds, default 900) bounds each program; VALGRIND_JOBS (default: the
# number of processors) runs that many at once.
set -uo pipefail
quillon=$(realpath "$1")
shift
top=$(cd "$(dirname "$0")/.." && pwd)
timeout=${VALGRIND_TIMEOUT:-900}
jobs=${VALGRIND_JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

programs=()
while IFS= read -r p; do
    if [ $# -eq 0 ]; then
        programs+=("$p")
    else
        for pattern in "$@"; do
            case "$p" in *"$pattern"*) programs+=("$p"); break ;; esac
        done
    fi
done < <(cd "$top/tests" && find py -name '*.py' | sort)

# One program: prints "STATUS SECONDS NAME"; memcheck's report goes to the log.
check() {
    local name=$1 log=$logs/$(echo "$1" | tr / _).log start=$SECONDS status
    (cd "$top/tests/$(dirname "$name")" &&
        timeout "$timeout" valgrind --tool=memcheck --error-exitcode=99 --log-file="$log" \
            "$quillon" "$(basename "$name")" >/dev/null 2>&1 </dev/null)
    status=$?
    echo "$status $((SECONDS - start)) $name"
}
export -f check
export logs quillon timeout top

failed=0
while read -r status seconds name; do
    case $status in
        0 | 1 | 2) continue ;; # the program's own exit status
        99) why="memcheck errors" ;;
        124) why="no end within $timeout s" ;;
        *) why="exit status $status" ;;
    esac
    failed=$((failed + 1))
    echo "FAIL $name: $why ($seconds s)"
    grep -v '^==[0-9]*== *$' "$logs/$(echo "$name" | tr / _).log" | head -60
done < <(printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'check "$1"' _ {})
echo "${#programs[@]} programs under memcheck: $((${#programs[@]} - failed)) clean, $failed failed"
[ $failed -eq 0 ]
