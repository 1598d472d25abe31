#!/usr/bin/env python3
"""Runs the Python test programs with quillon and compares their output.

Each tests/py/**/NAME.py runs as `quillon NAME.py`. Its standard output must equal NAME.py.exp
when that file exists (the interpreter's own, deliberately different behaviour), otherwise the
output of CPython running the same file. When NAME.py.err exists, standard error must equal it
and the exit status must be 1; otherwise the program must exit with status 0.

Usage: run_py_tests.py --quillon PATH [--heapsize N] [--exclude PATTERN]... [PATTERN...]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60


def find_tests(patterns, excludes):
    tests = []
    for root, _, files in os.walk(os.path.join(HERE, "py")):
        for f in sorted(files):
            if f.endswith(".py"):
                path = os.path.join(root, f)
                rel = os.path.relpath(path, HERE)
                if (not patterns or any(p in rel for p in patterns)) and not any(x in rel for x in excludes):
                    tests.append(path)
    return sorted(tests)


def run(cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b"timeout\n"


def expected_output(path):
    if os.path.exists(path + ".exp"):
        with open(path + ".exp", "rb") as fh:
            return fh.read()
    status, out, err = run([sys.executable, os.path.basename(path)], os.path.dirname(path))
    if status != 0 and not os.path.exists(path + ".err"):
        raise RuntimeError("CPython failed on %s:\n%s" % (path, err.decode(errors="replace")))
    return out


def check(path, quillon, heapsize):
    cmd = [quillon] + (["-X", "heapsize=" + heapsize] if heapsize else []) + [os.path.basename(path)]
    status, out, err = run(cmd, os.path.dirname(path))
    problems = []
    want_out = expected_output(path)
    if out != want_out:
        problems.append("stdout differs:\n--- expected\n%s--- got\n%s" % (
            want_out.decode(errors="replace"), out.decode(errors="replace")))
    if os.path.exists(path + ".err"):
        with open(path + ".err", "rb") as fh:
            want_err = fh.read()
        if err != want_err or status != 1:
            problems.append("stderr/status differ (status %s):\n--- expected\n%s--- got\n%s" % (
                status, want_err.decode(errors="replace"), err.decode(errors="replace")))
    elif status != 0:
        problems.append("exit status %s, stderr:\n%s" % (status, err.decode(errors="replace")))
    return path, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillon", required=True)
    ap.add_argument("--heapsize")
    ap.add_argument("--exclude", action="append", default=[])
    ap.add_argument("patterns", nargs="*")
    args = ap.parse_args()
    quillon = os.path.abspath(args.quillon)
    tests = find_tests(args.patterns, args.exclude)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, problems in pool.map(lambda t: check(t, quillon, args.heapsize), tests):
            name = os.path.relpath(path, HERE)
            if problems:
                failed += 1
                print("FAIL %s\n%s" % (name, "\n".join(problems)))
    print("%d passed, %d failed" % (len(tests) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
