#!/usr/bin/env python3
"""Runs each Python test program with small Python heaps, from 8 KiB upward.

Every run must either pass (behave exactly as the run with the default RAM) or end with
MemoryError: a traceback on stderr whose last line is a MemoryError, exit status 1, and standard
output that the normal run's output begins with. A program may also catch the MemoryError itself
and go on (its output then names MemoryError). A crash (signal), an assertion or safe-mode
message, a sanitizer report or a hang (timeout) is a failure, in the normal run too, as is any
other difference. A program's sweep ends at the first heap size with which it passes.

`-X heapsize` sets the RAM that the runner's Python stack and heap are taken from; the heap
starts with one area and grows into what is left. The smallest RAM with which an empty program
runs is measured first: that RAM holds an 8 KiB heap, and each larger heap adds its difference.

Usage: oom_sweep.py --quillon PATH [--subset N] [--growth F] [--step N] [--exclude PATTERN]...
                   [PATTERN...]
  --subset N   only every N-th program (a quick sweep)
  --growth F   each heap size is the previous one times F (default 1.1) ...
  --step N     ... and at least N bytes more (default 1024)
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import run_py_tests  # noqa: E402  (the corpus and its layout)

START_HEAP = 8 * 1024
TIMEOUT = 60
BAD_TEXTS = (b"Assertion", b"safe mode", b"Sanitizer", b"runtime error:", b"LeakSanitizer")


def run(quillon, ram, args, cwd):
    cmd = [quillon] + (["-X", "heapsize=%d" % ram] if ram else []) + args
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b""


def base_ram(quillon):
    """The smallest RAM, in steps of 64 bytes, with which an empty program runs."""
    lo, hi = START_HEAP, 4 * 1024 * 1024
    if run(quillon, hi, ["-c", "pass"], HERE)[0] != 0:
        sys.exit("oom_sweep: quillon does not run an empty program")
    while hi - lo > 64:
        mid = (lo + hi) // 2 // 64 * 64
        if run(quillon, mid, ["-c", "pass"], HERE)[0] == 0:
            hi = mid
        else:
            lo = mid
    return hi


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else b""


def fault(result):
    """What makes a run a failure whatever its output, or None."""
    status, out, err = result
    if status is None:
        return "hang (no end within %d s)" % TIMEOUT
    if status < 0:
        return "crash (signal %d)" % -status
    bad = [t for t in BAD_TEXTS if t in err or t in out]
    if bad:
        return "%s in the output" % bad[0].decode()
    return None


def judge(result, normal):
    """None when the run is acceptable next to the normal run, else what is wrong."""
    problem = fault(result)
    if problem is not None or result == normal:
        return problem
    status, out, err = result
    if status == 1 and last_line(err).startswith(b"MemoryError") and normal[1].startswith(out):
        return None
    if b"MemoryError" in out:
        return None
    return "neither a pass nor MemoryError (status %d)" % status


def report(heap, problem, result):
    status, out, err = result
    return "heap %s: %s\n--- stdout (tail)\n%s\n--- stderr (tail)\n%s" % (
        heap, problem, out[-800:].decode(errors="replace"), err[-1500:].decode(errors="replace"))


def sweep(path, quillon, base, growth, step, max_heap):
    """Runs the program with growing heaps; returns the failures and the number of runs."""
    cwd, name = os.path.dirname(path), os.path.basename(path)
    normal = run(quillon, None, [name], cwd)
    problem = fault(normal)
    if problem is not None:
        return [report("default", problem, normal)], 1
    failures = []
    heap = START_HEAP
    runs = 1
    while heap <= max_heap:
        result = run(quillon, base + heap - START_HEAP, [name], cwd)
        runs += 1
        if result == normal:
            break
        problem = judge(result, normal)
        if problem is not None:
            failures.append(report(heap, problem, result))
        heap = max(int(heap * growth), heap + step) // 16 * 16
    return failures, runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillon", required=True)
    ap.add_argument("--subset", type=int, default=1)
    ap.add_argument("--growth", type=float, default=1.1)
    ap.add_argument("--step", type=int, default=1024)
    ap.add_argument("--max-heap", type=int, default=4 * 1024 * 1024)
    ap.add_argument("--exclude", action="append", default=[])
    ap.add_argument("patterns", nargs="*")
    args = ap.parse_args()
    quillon = os.path.abspath(args.quillon)
    tests = run_py_tests.find_tests(args.patterns, args.exclude)[::args.subset]
    base = base_ram(quillon)
    failed = 0
    total_runs = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda t: (t,) + sweep(t, quillon, base, args.growth, max(args.step, 16), args.max_heap), tests)
        for path, failures, runs in results:
            total_runs += runs
            if failures:
                failed += 1
                print("FAIL %s\n%s" % (os.path.relpath(path, os.path.join(HERE, "..", "tests")), "\n".join(failures)), flush=True)
    print("%d programs, %d runs (RAM for an 8 KiB heap: %d bytes): %d passed, %d failed" % (
        len(tests), total_runs, base, len(tests) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
