#!/usr/bin/env python3
"""The command line without a window, measured from outside the process.

    bench_headless.py BUILD [SECONDS] [ROUNDS] [CANBREVIX...]

Against the virtual adapter of BUILD, unpaced, with 50 frames on the bus (full 50-record
blocks at the command's 20 polls a second):
  - `canbrevix search`, its CPU time a poll as a share of one core at 20 polls a second,
    recording a CSV file and a candump log: the CPU time (user + system, from the kernel's
    accounting of the whole process) of a search of SECONDS (default 20) worth of polls less
    that of a search of 20 polls, over the polls between, so that start-up and the search's
    start and end fall out; taking turns ROUNDS times (default 3) so all see the same load;
  - `canbrevix probe`, 30 runs: from the command's start to its end (the first byte on the
    wire comes before that), median, 95th percentile and the slowest.
The floor beside them: bench/bench_pollfloor, a poll's system calls alone (the exchange's open,
settings, flush, reads and byte-by-byte writes, close; the block written to a file) with no event
loop, decoding or formatting, measured the same way, when BUILD has it (its process starts
and ends in a millisecond: what it measures is the polls).
Each CANBREVIX given (default: BUILD's) is measured, the builds taking turns run by run, so
that a build before a change and one after it see the same machine.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def start_adapter(build, args):
    va = subprocess.Popen([os.path.join(build, "virtual-adapter")] + args,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return va, va.stdout.readline().strip()


def run(argv):
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime, wall


SHORT_POLLS = 20


def search_cpu(argv_for, polls):
    """A poll's CPU as a share of one core at 20 polls a second: `argv_for(n)` runs n polls."""
    code, long_cpu, _ = run(argv_for(polls))
    if code == 0:
        code, short_cpu, _ = run(argv_for(SHORT_POLLS))
    if code != 0:
        return code, 0
    return 0, 100 * 20 * (long_cpu - short_cpu) / (polls - SHORT_POLLS)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    build = sys.argv[1]
    numbers = [a for a in sys.argv[2:] if a.replace(".", "", 1).isdigit()]
    apps = [a for a in sys.argv[2:] if a not in numbers] or [os.path.join(build, "canbrevix")]
    seconds = float(numbers[0]) if numbers else 20
    rounds = int(numbers[1]) if len(numbers) > 1 else 3
    frames = []
    for i in range(50):
        frames += ["--frame", "%x:0:8:1122334455667788:%d" % (0x100 + i, 10 + i)]
    va, pty = start_adapter(build, frames)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            cpu = {(app, fmt): [] for app in apps for fmt in ("csv", "candump")}
            floor = os.path.join(build, "bench", "bench_pollfloor")
            if os.path.exists(floor):
                cpu[(floor, "blocks")] = []
            for _ in range(rounds):
                for app, fmt in cpu:
                    out = os.path.join(tmp, "search." + fmt)
                    if app == floor:
                        def argv(n, app=app, out=out):
                            return [app, pty, str(n), out]
                    else:
                        def argv(n, app=app, fmt=fmt, out=out):
                            return [app, "search", "--port", pty, "--polls", str(n),
                                    "--format", fmt, "--output", out]
                    code, share = search_cpu(argv, int(seconds * 20))
                    if code != 0:
                        print("search failed with status", code)
                        return 1
                    cpu[(app, fmt)].append(share)
            print("headless search, %d polls a run less %d, 50 frames, unpaced adapter"
                  % (int(seconds * 20), SHORT_POLLS))
            for (app, fmt), runs in cpu.items():
                print("  %s, recording %s: %.2f %% of one core (median; runs %s)" % (
                    app, fmt, statistics.median(runs), ", ".join("%.2f" % r for r in runs)))
            walls = {app: [] for app in apps}
            for _ in range(30):
                for app in apps:
                    code, _, wall = run([app, "probe", "--port", pty])
                    if code != 0:
                        print("probe failed with status", code)
                        return 1
                    walls[app].append(1000 * wall)
            for app, runs in walls.items():
                print("  %s, probe, command to its end: median %.1f ms, p95 %.1f ms, "
                      "slowest %.1f ms" % (app, statistics.median(runs), percentile(runs, 95),
                                           max(runs)))
    finally:
        va.terminate()
        va.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
