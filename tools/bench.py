#!/usr/bin/env python3
"""Benchmarks quillon against CPython, side by side.

For every program listed in BENCH_DIR/sizes.tsv: run it with quillon and with python3 at the
listed size, alternating the two, RUNS times each; report the median wall times, their ratio,
the peak RSS of each, quillon's peak Python-heap use and whether the outputs are identical (for
float checksums that differ: the largest relative difference of the numbers). Quillon runs with
HEAPSIZE of RAM (the runner's default stands for the board's and is too small for the sizes
listed). Programs for which
CPython needs less than SMALL_HEAP_CPYTHON_KB also run once within a 512 KiB heap. Then the
geometric mean of the ratios, and the start-up time of both (`-c pass`). The table is also
written as JSON.

Peak RSS is measured by GNU time when it is installed: a child forked from this script inherits
its resident size, which wait4 would report as the child's peak.

Usage: bench.py --quillon PATH --bench-dir DIR [--runs N] [--heapsize SIZE] [--json OUT] [PROGRAM...]
"""
import argparse
import json
import math
import os
import re
import selectors
import statistics
import sys
import tempfile
import time

HEAP_LINE = re.compile(rb"heap high-water mark: (\d+) bytes")
NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
SMALL_HEAP = "512K"
SMALL_HEAP_CPYTHON_KB = 30 * 1024
STARTUP_RUNS = 20


def run_once(cmd, cwd):
    """One run: (seconds, peak RSS KiB, exit status, stdout, stderr)."""
    rss_file = None
    if GNU_TIME:
        fd, rss_file = tempfile.mkstemp(prefix="bench-rss-")
        os.close(fd)
        cmd = [GNU_TIME, "-q", "-f", "%M", "-o", rss_file] + cmd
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
    rss = usage.ru_maxrss
    if rss_file:
        with open(rss_file) as fh:
            lines = fh.read().split()
        os.unlink(rss_file)
        rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return elapsed, rss, code, b"".join(chunks[out_r]), b"".join(chunks[err_r])


def read_sizes(bench_dir):
    sizes = {}
    with open(os.path.join(bench_dir, "sizes.tsv")) as fh:
        next(fh)
        for line in fh:
            fields = line.split()
            if len(fields) >= 2:
                sizes[fields[0]] = fields[1]
    return sizes


def error_line(err):
    """The last line of a failed run's stderr that is not the heap report."""
    lines = [l for l in err.decode(errors="replace").splitlines() if l.strip() and not HEAP_LINE.search(l.encode())]
    return lines[-1].strip() if lines else "no message"


def compare_outputs(q_out, c_out):
    """'identical', 'close (max rel diff X)' when only numbers differ, else 'differs'."""
    if q_out == c_out:
        return "identical", 0.0
    q_tokens = re.split(r"[\s,;:=()\[\]]+", q_out.decode(errors="replace"))
    c_tokens = re.split(r"[\s,;:=()\[\]]+", c_out.decode(errors="replace"))
    if len(q_tokens) != len(c_tokens):
        return "differs", None
    worst = 0.0
    for q, c in zip(q_tokens, c_tokens):
        if q == c:
            continue
        if not (NUMBER.match(q) and NUMBER.match(c)):
            return "differs", None
        qv, cv = float(q), float(c)
        if not math.isfinite(qv):
            return "differs", None
        scale = max(abs(qv), abs(cv))
        worst = max(worst, abs(qv - cv) / scale if scale else 0.0)
    return "close (max rel diff %.1e)" % worst, worst


def bench_program(args, quillon, bench_dir, name, size):
    script = name + ".py"
    q_times, c_times, q_rss, c_rss, heap = [], [], [], [], 0
    q_out = c_out = b""
    q_err = b""
    q_ok = True
    for _ in range(args.runs):
        t, rss, code, out, err = run_once(
            [quillon, "-X", "heapsize=" + args.heapsize, "-X", "heapstats", script, size], bench_dir)
        q_times.append(t)
        q_rss.append(rss)
        q_out = out
        m = HEAP_LINE.search(err)
        if m:
            heap = max(heap, int(m.group(1)))
        if code != 0:
            q_ok = False
            q_err = err
        t, rss, code, out, err = run_once([sys.executable, script, size], bench_dir)
        c_times.append(t)
        c_rss.append(rss)
        c_out = out
    q_med = statistics.median(q_times)
    c_med = statistics.median(c_times)
    row = {
        "program": name, "size": size, "quillon_s": q_med, "cpython_s": c_med,
        "ratio": q_med / c_med if c_med > 0 else float("inf"),
        "quillon_rss_kb": max(q_rss), "cpython_rss_kb": max(c_rss), "quillon_heap_bytes": heap,
        "quillon_ok": q_ok,
    }
    if q_ok:
        row["output"], row["max_rel_diff"] = compare_outputs(q_out, c_out)
    else:
        row["output"], row["max_rel_diff"] = "FAILED: " + error_line(q_err), None
    row["identical_output"] = row["output"] == "identical"
    row["small_heap_ok"] = None
    if q_ok and row["cpython_rss_kb"] < SMALL_HEAP_CPYTHON_KB:
        _, _, code, out, _ = run_once([quillon, "-X", "heapsize=" + SMALL_HEAP, script, size], bench_dir)
        row["small_heap_ok"] = code == 0 and out == q_out
    return row


def bench_startup(quillon):
    q_times, c_times = [], []
    for _ in range(STARTUP_RUNS):
        q_times.append(run_once([quillon, "-c", "pass"], "/")[0])
        c_times.append(run_once([sys.executable, "-c", "pass"], "/")[0])
    q_med = statistics.median(q_times)
    c_med = statistics.median(c_times)
    return {"quillon_s": q_med, "cpython_s": c_med, "ratio": q_med / c_med if c_med > 0 else float("inf")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillon", required=True)
    ap.add_argument("--bench-dir", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--heapsize", default="256M")
    ap.add_argument("--json")
    ap.add_argument("programs", nargs="*")
    args = ap.parse_args()
    quillon = os.path.abspath(args.quillon)
    bench_dir = os.path.abspath(args.bench_dir)
    sizes = read_sizes(bench_dir)
    names = args.programs or sorted(sizes)
    if not GNU_TIME:
        print("note: GNU time not found; peak RSS includes this script's own resident size")

    rows = []
    print("%-16s %8s %8s %6s %9s %9s %6s %9s %5s %s" % (
        "program", "quillon", "cpython", "ratio", "q_rss_kb", "c_rss_kb", "rss_r", "q_heap_kb", SMALL_HEAP,
        "output"))
    for name in names:
        row = bench_program(args, quillon, bench_dir, name, sizes[name])
        rows.append(row)
        small = {None: "-", True: "ok", False: "FAIL"}[row["small_heap_ok"]]
        rss_ratio = row["quillon_rss_kb"] / row["cpython_rss_kb"] if row["cpython_rss_kb"] else 0.0
        print("%-16s %8.3f %8.3f %6.2f %9d %9d %6.2f %9d %5s %s" % (
            name, row["quillon_s"], row["cpython_s"], row["ratio"], row["quillon_rss_kb"],
            row["cpython_rss_kb"], rss_ratio, row["quillon_heap_bytes"] // 1024, small, row["output"]),
            flush=True)
    ok = [r["ratio"] for r in rows if r["quillon_ok"]]
    geomean = math.exp(sum(math.log(r) for r in ok) / len(ok)) if ok else float("nan")
    print("geometric mean of ratios (%d of %d programs ran): %.2f" % (len(ok), len(rows), geomean))
    startup = bench_startup(quillon)
    print("start-up (-c pass): quillon %.4f s, cpython %.4f s, ratio %.2f" % (
        startup["quillon_s"], startup["cpython_s"], startup["ratio"]))
    if args.json:
        with open(args.json, "w") as fh:
            json.dump({"runs": args.runs, "heapsize": args.heapsize, "rows": rows, "geometric_mean_ratio": geomean,
                       "startup": startup}, fh, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
