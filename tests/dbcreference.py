#!/usr/bin/python3
"""Reads DBC files and decodes frames with canmatrix, independently of the tool.

  dbcreference.py decode FILE.dbc   frames on stdin, their signals on stdout
  dbcreference.py shipped           the DBC files that come with canmatrix, one a line
  dbcreference.py bits              bit fields on stdin, their unsigned values on stdout
  dbcreference.py generate SEED COUNT DIR
                                    writes COUNT DBC files of random messages to DIR

Input and output are JSON. decode takes [{"id": 256, "extended": false, "data": "0011.."}]
and gives, for each frame, {"message": name or null, "signals": {index: {"name": the
signal's name (canmatrix gives the long name where the file has one), "raw": text,
"phys": text, "physText": text or null, "float": bool, "text": text or null,
"min": text, "max": text, "outside": bool, where a range is given}}} with only the signals the frame's multiplexers select, by their index in the message.
"physText" is the exact physical value written without exponent or trailing zeros,
given where it has at most 15 significant digits. "text" is the value table's text
for the raw value (a DBC file's VAL_ keys are raw values).

bits takes [{"start": DBC start bit, "length": n, "bigEndian": bool, "data": "..."}]
and gives the fields' values as decimal texts.
"""

import decimal
import json
import os
import random
import sys

import canmatrix
import canmatrix.formats


def exact_text(value):
    if not isinstance(value, decimal.Decimal):
        value = decimal.Decimal(value)
    value = value.normalize()
    if value.is_zero():
        return "0", True
    digits = len(value.as_tuple().digits)
    return format(value, "f"), digits <= 15


def fits(signal, length):
    # canmatrix's start bit is the least significant bit of a little-endian signal and the
    # most significant bit of a big-endian one, counted from the first bit sent.
    return signal.start_bit + signal.size <= length * 8


def frame_of(db, frame_id, extended):
    for frame in db.frames:
        if frame.arbitration_id.id == frame_id and bool(frame.arbitration_id.extended) == extended:
            return frame
    return None


def decode(path):
    db = canmatrix.formats.loadp_flat(path)
    results = []
    for request in json.load(sys.stdin):
        frame = frame_of(db, request["id"], request["extended"])
        if frame is None:
            results.append({"message": None, "signals": {}})
            continue
        data = bytearray.fromhex(request["data"])
        fitting = [s for s in frame.signals if fits(s, len(data))]
        if len(fitting) == len(frame.signals):
            decoded = frame.decode(data)
        elif frame.is_multiplexed:
            sys.exit("%s: a multiplexed message with signals beyond its length" % frame.name)
        else:
            # canmatrix reads past the data for a signal that does not fit: those are left out.
            little, big = frame.bytes_to_bitstrings(data)
            values = frame.bitstring_to_signal_list(fitting, big, little, len(data) * 8)
            decoded = {s.name: canmatrix.DecodedSignal(v, s) for s, v in zip(fitting, values)}
        signals = {}
        for value in decoded.values():
            signal = value.signal
            raw = value.raw_value
            phys = value.phys_value
            entry = {
                "name": signal.name,
                "raw": repr(raw) if isinstance(raw, float) else str(raw),
                "phys": str(phys),
                "physText": None,
                "float": bool(signal.is_float),
                "text": None,
                "min": str(signal.min),
                "max": str(signal.max),
            }
            if not signal.is_float:
                text, exact = exact_text(phys)
                if exact:
                    entry["physText"] = text
                if raw in signal.values:
                    entry["text"] = signal.values[raw]
            if signal.min != 0 or signal.max != 0:
                nan = isinstance(phys, decimal.Decimal) and phys.is_nan()
                entry["outside"] = not nan and bool(phys < signal.min or phys > signal.max)
            signals[str(frame.signals.index(signal))] = entry
        results.append({"message": frame.name, "signals": signals})
    json.dump(results, sys.stdout)


def bits():
    results = []
    for request in json.load(sys.stdin):
        signal = canmatrix.Signal("field", size=request["length"],
                                  is_little_endian=not request["bigEndian"], is_signed=False)
        signal.set_startbit(request["start"], bitNumbering=1)
        frame = canmatrix.Frame("fields", size=8)
        frame.add_signal(signal)
        decoded = frame.unpack(bytearray.fromhex(request["data"]))
        results.append(str(decoded["field"].raw_value))
    json.dump(results, sys.stdout)


FACTORS = ["1", "0.1", "0.25", "0.01", "2", "0.001", "0.5", "10", "0.0625"]
OFFSETS = ["0", "0", "-40", "0.5", "100", "-0.05", "-1000"]


def random_signal(rng, name, length=None, float_type=None):
    if float_type is None and rng.random() < 0.12:
        float_type = rng.choice([32, 64])
    if float_type:
        length = float_type
    elif length is None:
        length = rng.choice([1, 1, 2, 3, 4, 7, 8, 8, 9, 12, 16, 16, 20, 24, 31, 32, 33, 48, 63, 64])
    big_endian = rng.random() < 0.5
    position = rng.randint(0, 64 - length)  # of the most significant bit, for big endian
    if big_endian:
        start = (position // 8) * 8 + 7 - position % 8
    else:
        start = position
    signal = canmatrix.Signal(
        name,
        size=length,
        is_little_endian=not big_endian,
        is_signed=bool(float_type) or rng.random() < 0.5,
        is_float=bool(float_type),
        factor=decimal.Decimal(rng.choice(FACTORS)),
        offset=decimal.Decimal(rng.choice(OFFSETS)),
        unit=rng.choice(["", "km/h", "degC", "V"]),
    )
    signal.set_startbit(start, bitNumbering=1)
    if rng.random() < 0.5:
        signal.min = decimal.Decimal(0)
        signal.max = decimal.Decimal(0)
    else:
        low = decimal.Decimal(rng.randint(-500, 100))
        signal.min = low
        signal.max = low + decimal.Decimal(rng.randint(1, 3000)) / 4
    if not float_type and length <= 16 and rng.random() < 0.4:
        for value in rng.sample(range(0, 1 << min(length, 4)), min(3, 1 << min(length, 4))):
            signal.add_values(value, "state %d" % value)
    return signal


def generate(seed, count, directory):
    rng = random.Random(seed)
    for n in range(count):
        db = canmatrix.CanMatrix()
        used = set()
        for m in range(rng.randint(3, 6)):
            extended = rng.random() < 0.4
            while True:
                ident = rng.randint(0, 0x1FFFFFFF if extended else 0x7FF)
                if (ident, extended) not in used:
                    used.add((ident, extended))
                    break
            frame = canmatrix.Frame("Message%d" % m, size=8,
                                    arbitration_id=canmatrix.ArbitrationId(ident, extended=extended))
            if rng.random() < 0.35:
                muxer = random_signal(rng, "Mux%d" % m, length=rng.randint(1, 3), float_type=0)
                muxer.is_signed = False
                muxer.values = {}
                muxer.min = muxer.max = decimal.Decimal(0)
                muxer.factor, muxer.offset = decimal.Decimal(1), decimal.Decimal(0)
                muxer.multiplex = "Multiplexor"
                muxer.is_multiplexer = True
                frame.add_signal(muxer)
                for s in range(rng.randint(2, 6)):
                    signal = random_signal(rng, "Muxed%d_%d" % (m, s))
                    if rng.random() < 0.8:
                        signal.multiplex = signal.mux_val = rng.randint(0, 3)
                    frame.add_signal(signal)
            else:
                for s in range(rng.randint(1, 8)):
                    frame.add_signal(random_signal(rng, "Signal%d_%d" % (m, s)))
            db.add_frame(frame)
        canmatrix.formats.dumpp({"": db}, os.path.join(directory, "random%02d.dbc" % n))


def main():
    command = sys.argv[1]
    if command == "decode":
        decode(sys.argv[2])
    elif command == "shipped":
        root = os.path.dirname(canmatrix.__file__)
        for folder, _, files in sorted(os.walk(root)):
            for name in sorted(files):
                if name.endswith(".dbc"):
                    print(os.path.join(folder, name))
    elif command == "bits":
        bits()
    elif command == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
