#!/usr/bin/env python3
"""The python-can interface's cost beside the command line's search, on the same bus.

    bench_pythoncan.py BUILD [SECONDS] [ROUNDS]

Against the virtual adapter of BUILD, unpaced, with 50 frames on the bus (full 50-record
blocks at 20 polls a second, every frame received again in every poll), taking turns ROUNDS
times (default 3) so both see the same machine load:
  - `canbrevix search --format csv` writing its recording to a file: the tool alone;
  - a script in Debian's python3-can reading can.Bus(interface="canbrevix") in a loop:
    the child `canbrevix bus` and the script, each one's CPU time (user + system) over SECONDS
    (default 20) once the bus has run for 3 s, as a share of one core, and the messages a second
    the script received.
Run with the checkout's python/ and BUILD/python on PYTHONPATH (scripts/bench does).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import can


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def search_cpu(app, pty, seconds, out):
    proc = subprocess.Popen([app, "search", "--port", pty, "--duration", str(seconds + 4),
                             "--format", "csv", "--output", out],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(3)
    cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(seconds)
    cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
    proc.wait()
    if proc.returncode != 0:
        raise SystemExit("search failed with status %d" % proc.returncode)
    return 100 * (cpu1 - cpu0) / (t1 - t0)


def bus_cpu(pty, seconds):
    """(child's share, script's share, messages a second); the script's share is its whole
    process: the reading loop and the bus's threads that read the child's output."""
    with can.Bus(interface="canbrevix", channel=pty) as bus:
        count = [0]
        stop = threading.Event()

        def read():
            while not stop.is_set():
                if bus.recv(timeout=0.5) is not None:
                    count[0] += 1

        reader = threading.Thread(target=read)
        reader.start()
        time.sleep(3)
        child = bus._child.pid
        c0, p0, n0, t0 = cpu_seconds(child), cpu_seconds(os.getpid()), count[0], time.monotonic()
        time.sleep(seconds)
        c1, p1, n1, t1 = cpu_seconds(child), cpu_seconds(os.getpid()), count[0], time.monotonic()
        stop.set()
        reader.join()
    wall = t1 - t0
    return 100 * (c1 - c0) / wall, 100 * (p1 - p0) / wall, (n1 - n0) / wall


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.environ.setdefault("CANBREVIX_PROGRAM", os.path.join(build, "canbrevix"))
    frames = []
    for i in range(50):
        frames += ["--frame", "%x:0:8:1122334455667788:%d" % (0x100 + i, 10 + i)]
    va = subprocess.Popen([os.path.join(build, "virtual-adapter")] + frames,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = va.stdout.readline().strip()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            search, child, script, rate = [], [], [], []
            for _ in range(rounds):
                search.append(search_cpu(os.environ["CANBREVIX_PROGRAM"], pty, seconds,
                                         os.path.join(tmp, "search.csv")))
                c, p, r = bus_cpu(pty, seconds)
                child.append(c)
                script.append(p)
                rate.append(r)
        print("python-can bus beside the search, %g s a run, 50 frames, unpaced adapter" % seconds)
        for name, runs in [("canbrevix search --format csv", search),
                           ("canbrevix bus (the bus's child)", child),
                           ("the python-can script", script)]:
            print("  %s: %.2f %% of one core (median; runs %s)" % (
                name, statistics.median(runs), ", ".join("%.2f" % r for r in runs)))
        print("  messages received: %.0f a second (median)" % statistics.median(rate))
    finally:
        va.terminate()
        va.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
