#!/usr/bin/env python3
"""Benchmarks quillon against CPython, side by side.

For every program listed in BENCH_DIR/sizes.tsv: run it with quillon and with python3 at the
listed size, alternating the two, RUNS times each; report the median wall times, their ratio,
the peak RSS of each, quillon's peak Python-heap use and whether the outputs are identical; then
the geometric mean of the ratios. The table is also written as JSON.

Usage: bench.py --quillon PATH --bench-dir DIR [--runs N] [--json OUT] [PROGRAM...]
"""
import argparse
import json
import math
import os
import re
import selectors
import statistics
import sys
import time

HEAP_LINE = re.compile(rb"heap high-water mark: (\d+) bytes")


def measure(cmd, cwd):
    """One run with its own resource usage: (seconds, peak RSS KiB, status, stdout, stderr)."""
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        os.dup2(out_w, 1)
        os.dup2(err_w, 2)
        for fd in (out_r, out_w, err_r, err_w):
            os.close(fd)
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    os.close(out_w)
    os.close(err_w)
    chunks = {out_r: [], err_r: []}
    sel = selectors.DefaultSelector()
    for fd in chunks:
        sel.register(fd, selectors.EVENT_READ)
    open_fds = set(chunks)
    while open_fds:
        for key, _ in sel.select():
            data = os.read(key.fd, 65536)
            if data:
                chunks[key.fd].append(data)
            else:
                sel.unregister(key.fd)
                os.close(key.fd)
                open_fds.discard(key.fd)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, code, b"".join(chunks[out_r]), b"".join(chunks[err_r])


def read_sizes(bench_dir):
    sizes = {}
    with open(os.path.join(bench_dir, "sizes.tsv")) as fh:
        next(fh)
        for line in fh:
            fields = line.split()
            if len(fields) >= 2:
                sizes[fields[0]] = fields[1]
    return sizes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillon", required=True)
    ap.add_argument("--bench-dir", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--json")
    ap.add_argument("programs", nargs="*")
    args = ap.parse_args()
    quillon = os.path.abspath(args.quillon)
    bench_dir = os.path.abspath(args.bench_dir)
    sizes = read_sizes(bench_dir)
    names = args.programs or sorted(sizes)

    rows = []
    header = "%-16s %9s %9s %7s %9s %9s %10s %s" % (
        "program", "quillon", "cpython", "ratio", "q_rss_kb", "c_rss_kb", "q_heap_b", "output")
    print(header)
    for name in names:
        script = name + ".py"
        size = sizes[name]
        q_times, c_times, q_rss, c_rss, heap = [], [], [], [], 0
        q_out = c_out = None
        q_err = b""
        q_ok = True
        for _ in range(args.runs):
            t, rss, code, out, err = measure([quillon, "-X", "heapstats", script, size], bench_dir)
            q_times.append(t)
            q_rss.append(rss)
            q_out = out
            q_ok = q_ok and code == 0
            m = HEAP_LINE.search(err)
            if m:
                heap = max(heap, int(m.group(1)))
            if code != 0:
                q_err = err
            t, rss, code, out, err = measure([sys.executable, script, size], bench_dir)
            c_times.append(t)
            c_rss.append(rss)
            c_out = out
        q_med = statistics.median(q_times)
        c_med = statistics.median(c_times)
        ratio = q_med / c_med if c_med > 0 else float("inf")
        same = q_ok and q_out == c_out
        row = {
            "program": name, "size": size, "quillon_s": q_med, "cpython_s": c_med, "ratio": ratio,
            "quillon_rss_kb": max(q_rss), "cpython_rss_kb": max(c_rss), "quillon_heap_bytes": heap,
            "quillon_ok": q_ok, "identical_output": same,
        }
        rows.append(row)
        note = "identical" if same else ("differs" if q_ok else "FAILED: " + q_err.decode(errors="replace")
                                         .strip().splitlines()[-1:][0] if q_err.strip() else "FAILED")
        print("%-16s %9.3f %9.3f %7.2f %9d %9d %10d %s" % (
            name, q_med, c_med, ratio, max(q_rss), max(c_rss), heap, note), flush=True)
    ok = [r["ratio"] for r in rows if r["quillon_ok"]]
    geomean = math.exp(sum(math.log(r) for r in ok) / len(ok)) if ok else float("nan")
    print("geometric mean of ratios (%d programs that ran): %.2f" % (len(ok), geomean))
    if args.json:
        with open(args.json, "w") as fh:
            json.dump({"runs": args.runs, "rows": rows, "geometric_mean_ratio": geomean}, fh, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
