#!/usr/bin/env python3
"""What an adapter replaying a CAN trace holds after a search time, read with python-can.

This is the reference side of tst_tracereplay: it reads the trace with python-can's own log
readers (candump log or ASC, told apart by the first line) and works out, for every
identifier the adapter would take, how many of its frames have been received between two
search times FROM and TO (milliseconds), and for each of those counts the record the adapter
would show: RTR byte, length, data and the average period (elapsed search time div count).

Replay rules: the first frame is at search time 0, each later one at its offset from it (a
frame stamped earlier than one before it counts at the later time); with --loop the trace
starts again a pass later, a pass being its length plus the gap between its first two frames
(at least 1 ms); --speed F plays F times as fast. CAN FD and error frames are not received.
11-bit mode takes the 11-bit frames, 29-bit mode the 29-bit ones, within MIN..MAX.

Prints one JSON object:
  {"identifiers": [{"id": 291, "from": 12, "to": 13,
                    "records": {"12": [0, 8, "1122334455667788", 250], ...}}, ...]}
"""

import argparse
import bisect
import json

import can

MAX_COUNT = 65535


def read_frames(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        first = next((line.strip() for line in f if line.strip()), "")
    reader = can.CanutilsLogReader(path) if first.startswith("(") else can.ASCReader(path)
    return [m for m in reader if not (m.is_error_frame or m.is_fd)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("trace")
    parser.add_argument("--extended", action="store_true")
    parser.add_argument("--min", type=int, required=True)
    parser.add_argument("--max", type=int, required=True)
    parser.add_argument("--from", dest="from_ms", type=int, required=True)
    parser.add_argument("--to", dest="to_ms", type=int, required=True)
    parser.add_argument("--elapsed", type=int, required=True, help="the search clock, ms")
    parser.add_argument("--loop", action="store_true")
    parser.add_argument("--speed", type=float, default=1.0)
    args = parser.parse_args()

    messages = read_frames(args.trace)
    offsets = []
    latest = None
    for m in messages:
        us = round(m.timestamp * 1e6)
        latest = us if latest is None else max(latest, us)
        offsets.append(latest)
    first = offsets[0]
    offsets = [t - first for t in offsets]
    pass_us = max(offsets[-1] + (offsets[1] if len(offsets) > 1 else 0), 1000)

    # Per identifier: the offsets of its frames within one pass, and the frames themselves.
    frames = {}
    for offset, m in zip(offsets, messages):
        if m.is_extended_id != args.extended or not args.min <= m.arbitration_id <= args.max:
            continue
        entry = frames.setdefault(m.arbitration_id, ([], []))
        entry[0].append(offset)
        entry[1].append(m)

    def count(times, ms):
        until = int(ms * 1000 * args.speed)
        if until < 0:
            return 0
        if not args.loop:
            return min(bisect.bisect_right(times, until), MAX_COUNT)
        passes = until // pass_us
        n = passes * len(times) + bisect.bisect_right(times, until - passes * pass_us)
        return min(n, MAX_COUNT)

    out = []
    for identifier in sorted(frames):
        times, received = frames[identifier]
        low, high = count(times, args.from_ms), count(times, args.to_ms)
        if high == 0:
            continue
        records = {}
        for c in range(max(low, 1), high + 1):
            m = received[(c - 1) % len(received)]  # the c-th frame, whatever the pass
            data = bytes(m.dlc) if m.is_remote_frame else bytes(m.data)
            records[str(c)] = [
                1 if m.is_remote_frame else 0,
                m.dlc,
                data.hex().upper(),
                args.elapsed // c,
            ]
        out.append({"id": identifier, "from": low, "to": high, "records": records})
    print(json.dumps({"identifiers": out}))


if __name__ == "__main__":
    main()
