#!/usr/bin/env python3
"""The system calls of one capture poll, counted by strace.

    bench_syscalls.py BUILD [CANBREVIX...]

Against the virtual adapter of BUILD (50 frames, full blocks), `canbrevix search --port` runs
twice under `strace -f -c`, for SHORT and for LONG polls (default 20 and 220); the difference of
the two counts, divided by the difference of the polls, is what one poll costs, start-up and the
search's start and end taken out. Each program given (default: BUILD's canbrevix) is measured
in turn, so that builds before and after a change are compared in one run.
"""

import os
import subprocess
import sys
import tempfile

SHORT = int(os.environ.get("SYSCALLS_SHORT", "20"))
LONG = int(os.environ.get("SYSCALLS_LONG", "220"))


def counts(app, pty, polls, tmp):
    """System call name -> calls, over one search of `polls` polls."""
    summary = os.path.join(tmp, "strace.txt")
    out = os.path.join(tmp, "search.log")
    # A build from before the stop passed over an announcement could end a search with
    # status 4 when its stop met the adapter's next announcement: run it again.
    for _ in range(5):
        status = subprocess.call(["strace", "-f", "-c", "-o", summary, app, "search", "--port",
                                  pty, "--polls", str(polls), "--output", out],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if status == 0:
            break
    if status != 0:
        raise RuntimeError("%s search failed with status %d" % (app, status))
    calls = {}
    with open(summary) as f:
        for line in f:
            fields = line.split()
            # "% time seconds usecs/call calls [errors] syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def main():
    build = sys.argv[1]
    apps = sys.argv[2:] or [os.path.join(build, "canbrevix")]
    frames = []
    for i in range(50):
        frames += ["--frame", "%x:0:8:1122334455667788:%d" % (0x100 + i, 10 + i)]
    va = subprocess.Popen([os.path.join(build, "virtual-adapter")] + frames,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = va.stdout.readline().strip()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            print("system calls of one capture poll (strace -f -c, %d polls minus %d, "
                  "50 frames, full blocks)" % (LONG, SHORT))
            for app in apps:
                short = counts(app, pty, SHORT, tmp)
                long = counts(app, pty, LONG, tmp)
                per_poll = {name: (long.get(name, 0) - short.get(name, 0)) / (LONG - SHORT)
                            for name in set(long) | set(short)}
                shown = sorted(((n, c) for n, c in per_poll.items() if c >= 0.05),
                               key=lambda item: -item[1])
                print("  %s: %.1f a poll: %s" % (app, sum(c for _, c in shown), ", ".join(
                    "%s %.1f" % (n, c) for n, c in shown)))
    finally:
        va.terminate()
        va.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
