#!/usr/bin/env python3
"""Recordings read back, measured from outside the process, beside python-can.

    bench_recordings.py BUILD [MINUTES] [ROUNDS]

Writes a candump log of a 50-frame bus (each identifier every 50 ms, 1000 frames a second
in all, the data of every frame changing) lasting MINUTES (default 60: 3.6 million lines)
to the temporary folder, then, ROUNDS times (default 3) in turns so that all see the same
machine load:
  - `canbrevix changes FILE` (the Byte Changes table of the whole recording),
  - `canbrevix changes FILE --mark HALF --notch 10`,
  - `canbrevix convert FILE OUT.asc`,
  - `python3 -m can.logconvert FILE OUT.asc` (python-can reading the same file and writing
    ASC; Debian's python3-can, on /usr/bin/python3),
each one's wall time, CPU time (user + system) and peak memory (maximum resident set).
The file is removed at the end.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"


def write_recording(path, minutes):
    frames = 50
    polls = minutes * 60 * 20  # each identifier every 50 ms
    start = 1765880430.0
    ids = [0x100 + 7 * k for k in range(frames)]
    with open(path, "w", buffering=1 << 20) as f:
        for step in range(polls):
            lines = []
            for k, ident in enumerate(ids):
                us = round((start + step * 0.05 + k * 0.001) * 1e6)
                data = bytes(((step + k) & 0xFF, (step >> 8) & 0xFF, k, 0x55,
                              (step * 3) & 0xFF, 0, step % 2, 0xAA))
                lines.append("(%d.%06d) can0 %03X#%s\n"
                             % (us // 1000000, us % 1000000, ident, data.hex().upper()))
            f.write("".join(lines))
    return polls * frames


def run(argv):
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    err = proc.stderr.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), code, err))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    build = sys.argv[1]
    minutes = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    program = os.path.join(build, "canbrevix")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "bus.log")
        started = time.monotonic()
        lines = write_recording(log, minutes)
        print("recordings: %d candump lines (%d min of 50 frames at 20 Hz), %.0f MB, written in "
              "%.1f s" % (lines, minutes, os.path.getsize(log) / 1e6, time.monotonic() - started))
        half = str(minutes * 30)
        cases = [
            ("canbrevix changes", [program, "changes", log]),
            ("canbrevix changes --mark --notch",
             [program, "changes", log, "--mark", half, "--notch", "10"]),
            ("canbrevix convert to ASC", [program, "convert", log, os.path.join(folder, "a.asc")]),
            ("python3 -m can.logconvert to ASC",
             [PYTHON, "-m", "can.logconvert", log, os.path.join(folder, "b.asc")]),
        ]
        figures = {name: [] for name, _ in cases}
        for _ in range(rounds):
            for name, argv in cases:
                figures[name].append(run(argv))
        for name, _ in cases:
            walls = [f[0] for f in figures[name]]
            cpus = [f[1] for f in figures[name]]
            rss = max(f[2] for f in figures[name])
            print("  %-34s wall median %6.2f s (min %6.2f), CPU median %6.2f s, peak RSS %6.1f MB"
                  % (name, statistics.median(walls), min(walls), statistics.median(cpus), rss))


if __name__ == "__main__":
    main()
