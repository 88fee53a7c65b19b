#!/usr/bin/env python3
"""The frames of a recording as python-can reads them.

This is the reference side of tst_record: it reads a candump log or an ASC trace (told apart
by the first line) with python-can's own readers, ASC with absolute times, and prints one JSON
object: {"frames": [{"time_us": 1765880430123456, "id": 291, "extended": false,
"remote": false, "dlc": 2, "data": "1122"}, ...]}. Any line python-can cannot read ends the
script with an error.
"""

import argparse
import json

import can


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("recording")
    args = parser.parse_args()

    with open(args.recording, encoding="utf-8") as f:
        first = next((line.strip() for line in f if line.strip()), "")
    if first.startswith("("):
        reader = can.CanutilsLogReader(args.recording)
    else:
        reader = can.ASCReader(args.recording, relative_timestamp=False)

    frames = []
    for m in reader:
        frames.append({
            "time_us": round(m.timestamp * 1e6),
            "id": m.arbitration_id,
            "extended": m.is_extended_id,
            "remote": m.is_remote_frame,
            "dlc": m.dlc,
            "data": "" if m.is_remote_frame else bytes(m.data).hex().upper(),
        })
    print(json.dumps({"frames": frames}))


if __name__ == "__main__":
    main()
