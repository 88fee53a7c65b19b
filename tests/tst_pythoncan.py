#!/usr/bin/env python3
"""The python-can interface (python/canbrevix_can) against the virtual adapter on pseudo-terminals,
in Debian's python3-can: frames and counts per poll, python-can's logger writing a candump log it
reads back, periodic tasks as launch lists in the adapter's received bytes, filters as the
search's identifier range, the errors of each fault, and shutdown() leaving the port to the next
bus. The bus is opened by name, can.Bus(interface="canbrevix"): python-can finds it through the
entry point of the build tree's metadata (PYTHONPATH).

Run by ctest with CANBREVIX_PROGRAM, CANBREVIX_TEST_VIRTUAL_ADAPTER and
CANBREVIX_TEST_PORT_HOLDER naming the built programs.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import can

import canbrevix_can

VIRTUAL_ADAPTER = os.environ["CANBREVIX_TEST_VIRTUAL_ADAPTER"]
PORT_HOLDER = os.environ["CANBREVIX_TEST_PORT_HOLDER"]

PROBE = bytes.fromhex("E1C1F1")
CAPTURE_REQUEST = bytes.fromhex("E1C10F")
STOP_LAUNCH = bytes.fromhex("E1C109")


def start_search(minimum=1, maximum=0x7FF, extended=False):
    return bytes.fromhex(f"E1C1EE{minimum:08X}{maximum:08X}{int(extended):02X}")


def stop_search(minimum=1, maximum=0x7FF, extended=False):
    return bytes.fromhex(f"E1C1FE{minimum:08X}{maximum:08X}{int(extended):02X}")


def eventually(condition, what, seconds=30.0):
    """Waits for an outcome (never a time): fails only when it does not come at all."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"never happened: {what}")
        time.sleep(0.02)


class VirtualAdapter:
    """tools/virtual-adapter on a pseudo-terminal, with its log of what it received."""

    def __init__(self, *options):
        self.received_log = tempfile.mktemp(prefix="received-", dir=WORK)
        self.process = subprocess.Popen(
            [VIRTUAL_ADAPTER, "--log-received", self.received_log, *options],
            stdout=subprocess.PIPE,
            encoding="utf-8",
        )
        self.path = self.process.stdout.readline().strip()
        assert self.path.startswith("/dev/"), self.path

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()

    def received(self):
        if not os.path.exists(self.received_log):
            return b""
        out = bytearray()
        with open(self.received_log, encoding="ascii") as f:
            for line in f:
                out += bytes.fromhex("".join(line.split()[1:]))
        return bytes(out)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def open_bus(adapter, **options):
    return can.Bus(interface="canbrevix", channel=adapter.path, **options)


def receive(bus, polls):
    """The messages of `polls` whole polls after the first message."""
    messages = []
    stamps = set()
    while True:
        msg = bus.recv(timeout=10)
        assert msg is not None, "no frame within 10 s"
        stamps.add(msg.timestamp)
        if len(stamps) > polls:
            return messages
        messages.append(msg)


class Receiving(unittest.TestCase):
    def test_known_bus_frames_and_counts_per_poll(self):
        with VirtualAdapter(
            "--frame", "123:0:2:1122:100",
            "--frame", "7E8:0:8:0102030405060708:30",
            "--frame", "456:1:4::count=3",
            "--frame", "5AA:0:1:77:count=65535",
        ) as adapter:
            with open_bus(adapter) as bus:
                self.assertIsInstance(bus, canbrevix_can.CanBrevixBus)
                self.assertEqual(bus.state, can.BusState.ACTIVE)
                messages = receive(bus, 12)
            received = adapter.received()
        by_id = {}
        for msg in messages:
            self.assertIsInstance(msg, canbrevix_can.PollMessage)
            self.assertFalse(msg.is_extended_id)
            self.assertEqual(msg.channel, adapter.path)
            by_id.setdefault(msg.arbitration_id, []).append(msg)
        self.assertEqual(set(by_id), {0x123, 0x7E8, 0x456, 0x5AA})
        # A count at its ceiling cannot tell how many receptions it holds.
        [ceiling] = by_id.pop(0x5AA)
        self.assertEqual((ceiling.receptions, ceiling.frame_count), (None, 65535))
        for msg in by_id[0x123]:
            self.assertEqual((msg.dlc, bytes(msg.data)), (2, b"\x11\x22"))
        for msg in by_id[0x7E8]:
            self.assertEqual(bytes(msg.data), bytes(range(1, 9)))
        # A remote frame with a fixed count: once, standing for its whole count.
        [remote] = by_id[0x456]
        self.assertTrue(remote.is_remote_frame)
        self.assertEqual((remote.dlc, remote.receptions, remote.frame_count), (4, 3, 3))
        # Counts per poll: each message stands for the rise of its frame's count, and one
        # poll's messages share its time.
        for frames in by_id.values():
            counts = [m.frame_count for m in frames]
            self.assertEqual(counts, sorted(counts))
            self.assertTrue(all(m.receptions >= 1 for m in frames))
            self.assertEqual(sum(m.receptions for m in frames), frames[-1].frame_count)
        stamps = [m.timestamp for m in messages]
        self.assertEqual(stamps, sorted(stamps))
        self.assertLess(len(set(stamps)), len(messages))
        self.assertTrue(received.startswith(PROBE + start_search()))
        self.assertTrue(received.endswith(stop_search()))

    def test_extended_search(self):
        with VirtualAdapter("--replay", TRACE, "--loop") as adapter:
            with open_bus(adapter, extended=True) as bus:
                messages = receive(bus, 3)
            received = adapter.received()
        self.assertTrue(messages)
        for msg in messages:
            self.assertTrue(msg.is_extended_id)
            self.assertEqual(msg.arbitration_id, 0x18DAF110)
            self.assertEqual(bytes(msg.data), b"\xaa\xbb\xcc")
        self.assertIn(start_search(1, 0x1FFFFFFF, True), received)

    def test_logger_writes_a_candump_log_python_can_reads(self):
        out = os.path.join(WORK, "logger.log")
        with VirtualAdapter(
            "--frame", "123:0:2:1122:100", "--frame", "7E8:0:3:AABBCC:50"
        ) as adapter:
            logger = subprocess.Popen(
                [sys.executable, "-m", "can.logger", "-i", "canbrevix", "-c", adapter.path,
                 "-f", out],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
            )
            eventually(lambda: adapter.received().count(CAPTURE_REQUEST) >= 10, "ten polls")
            logger.send_signal(signal.SIGINT)
            _, err = logger.communicate(timeout=60)
            self.assertEqual(logger.returncode, 0, err)
            received = adapter.received()
        self.assertTrue(received.endswith(stop_search()), received.hex())
        frames = list(can.LogReader(out))
        self.assertGreaterEqual(len(frames), 5)
        self.assertEqual({m.arbitration_id for m in frames}, {0x123, 0x7E8})
        for msg in frames:
            self.assertEqual(bytes(msg.data), b"\x11\x22" if msg.arbitration_id == 0x123 else
                             b"\xaa\xbb\xcc")
        stamps = [m.timestamp for m in frames]
        self.assertEqual(stamps, sorted(stamps))


class Filters(unittest.TestCase):
    def test_filters_narrow_the_range_and_python_can_filters_the_rest(self):
        filters = [
            {"can_id": 0x120, "can_mask": 0x7F0, "extended": False},  # 120 to 12F
            {"can_id": 0x7E8, "can_mask": 0x7FF},  # exactly 7E8
        ]
        self.assertEqual(canbrevix_can.identifier_range(filters, False), (0x120, 0x7E8))
        with VirtualAdapter(
            "--frame", "100:0:1:01:30", "--frame", "123:0:1:02:30",
            "--frame", "456:0:1:03:30", "--frame", "7E8:0:1:04:30",
        ) as adapter:
            with open_bus(adapter, can_filters=filters) as bus:
                first = receive(bus, 4)
                bus.set_filters([{"can_id": 0x456, "can_mask": 0x7FF}])
                eventually(lambda: start_search(0x456, 0x456) in adapter.received(),
                           "the search started again with the new range")
                later = [bus.recv(timeout=10) for _ in range(3)]
            received = adapter.received()
        self.assertEqual({m.arbitration_id for m in first}, {0x123, 0x7E8})
        self.assertEqual({m.arbitration_id for m in later}, {0x456})
        self.assertTrue(received.startswith(PROBE + start_search(0x120, 0x7E8)))

    def test_extended_filters_choose_the_29_bit_search(self):
        filters = [{"can_id": 0x18DAF100, "can_mask": 0x1FFFFF00, "extended": True}]
        with VirtualAdapter("--replay", TRACE, "--loop") as adapter:
            with open_bus(adapter, can_filters=filters) as bus:
                msg = bus.recv(timeout=10)
            received = adapter.received()
        self.assertEqual((msg.arbitration_id, msg.is_extended_id), (0x18DAF110, True))
        self.assertIn(start_search(0x18DAF100, 0x18DAF1FF, True), received)


def launch_bytes(extended, *entries):
    """The launch request and list transfer of `entries` (identifier, rtr, data, period ms)."""
    body = bytearray()
    for identifier, rtr, length, data, period in entries:
        body += identifier.to_bytes(4, "big") + bytes([rtr, length])
        body += bytes(data).ljust(8, b"\0") + bytes([period // 10])
    return (bytes.fromhex("E1C10D") + bytes([len(body)]) + bytes.fromhex("E1C1")
            + (b"\x0A" if extended else b"\x0C") + bytes(body))


class Sending(unittest.TestCase):
    def test_send_periodic_launches_rows_and_stop_stops_them(self):
        # python-can's tasks send messages of one identifier in turn.
        a = can.Message(arbitration_id=0x1A3, data=[0x11, 0x22], is_extended_id=False)
        b = can.Message(arbitration_id=0x1A3, is_remote_frame=True, dlc=4, is_extended_id=False)
        c = can.Message(arbitration_id=0x321, data=[1, 2, 3], is_extended_id=False)
        with VirtualAdapter("--frame", "123:0:1:01:30") as adapter:
            with open_bus(adapter) as bus:
                self.assertIsNotNone(bus.recv(timeout=10))
                # Two messages in turn every 50 ms: two rows, each every 100 ms.
                task = bus.send_periodic([a, b], 0.05)
                self.assertEqual(task.row_period_ms, 100)
                self.assertEqual(bus.state, can.BusState.PASSIVE)
                self.assertIsNone(bus.recv(timeout=0.3))  # the adapter captures nothing now
                # A second task: the list again with both; 33 ms is said to become 30.
                with warnings.catch_warnings(record=True) as said:
                    warnings.simplefilter("always")
                    other = bus.send_periodic(c, 0.033)
                self.assertEqual(other.row_period_ms, 30)
                self.assertIn("30 ms", str(said[0].message))
                self.assertEqual(said[0].filename, __file__)
                # Its data changed: uploaded again, the timing kept.
                other.modify_data(can.Message(arbitration_id=0x321, data=[4, 5, 6],
                                              is_extended_id=False))
                task.stop()  # the list again without it
                other.stop()  # the last: the list stops, the search starts afresh
                self.assertEqual(bus.state, can.BusState.ACTIVE)
                msg = bus.recv(timeout=10)
                self.assertEqual(msg.arbitration_id, 0x123)
            received = adapter.received()
        rows_ab = [(0x1A3, 0, 2, [0x11, 0x22], 100), (0x1A3, 1, 4, [], 100)]
        expected = [
            launch_bytes(False, *rows_ab),
            launch_bytes(False, *rows_ab, (0x321, 0, 3, [1, 2, 3], 30)),
            launch_bytes(False, *rows_ab, (0x321, 0, 3, [4, 5, 6], 30)),
            launch_bytes(False, (0x321, 0, 3, [4, 5, 6], 30)),
            STOP_LAUNCH + start_search(),
        ]
        at = 0
        for step in expected:
            found = received.find(step, at)
            self.assertGreaterEqual(found, 0, f"{step.hex()} after {at} in {received.hex()}")
            at = found + len(step)
        # Polls came again after the stop, and the search was stopped at the end.
        self.assertIn(CAPTURE_REQUEST, received[at:])
        self.assertTrue(received.endswith(stop_search()))

    def test_what_the_list_cannot_hold(self):
        msg = can.Message(arbitration_id=0x100, data=[1], is_extended_id=False)
        with VirtualAdapter() as adapter:
            with open_bus(adapter) as bus:
                with self.assertRaises(NotImplementedError) as raised:
                    bus.send(msg)
                self.assertIsInstance(raised.exception, can.CanOperationError)
                self.assertIn("send_periodic", str(raised.exception))
                eleven = [can.Message(arbitration_id=0x100, data=[i], is_extended_id=False)
                          for i in range(11)]
                with self.assertRaises(can.CanOperationError):
                    bus.send_periodic(eleven, 0.01)
                task = bus.send_periodic(eleven[:6], 0.01)
                with self.assertRaises(can.CanOperationError):  # 6 + 5 rows
                    bus.send_periodic(eleven[6:], 0.01)
                extended = can.Message(arbitration_id=0x18DAF110, is_extended_id=True)
                with self.assertRaises(ValueError):  # one list, one kind of identifier
                    bus.send_periodic(extended, 0.1)
                with self.assertRaises(ValueError):  # 2 s is beyond the adapter's periods
                    bus.send_periodic(msg, 2.0)
                task.stop()
                # A 29-bit list on its own.
                bus.send_periodic(extended, 0.5, duration=3600).stop()
            received = adapter.received()
        self.assertEqual(received.count(bytes.fromhex("E1C10D")), 2)
        self.assertIn(launch_bytes(True, (0x18DAF110, 0, 0, [], 500)), received)


    def test_a_list_launched_before_the_bus_is_left_running(self):
        msg = can.Message(arbitration_id=0x1A3, data=[1], is_extended_id=False)
        with VirtualAdapter("--probe", "2,1,0", "--frame", "123:0:1:01:30") as adapter:
            with self.assertLogs("can.canbrevix", "WARNING"):
                bus = open_bus(adapter)
            with bus:
                self.assertEqual(bus.state, can.BusState.PASSIVE)
                self.assertIsNone(bus.recv(timeout=0.2))
                # This bus's own task replaces the list; its end starts the search.
                bus.send_periodic(msg, 0.1).stop()
                self.assertEqual(bus.state, can.BusState.ACTIVE)
                self.assertEqual(bus.recv(timeout=10).arbitration_id, 0x123)
            received = adapter.received()
        self.assertTrue(received.startswith(PROBE + bytes.fromhex("E1C10D0F")), received.hex())

    def test_a_list_the_adapter_refuses(self):
        msg = can.Message(arbitration_id=0x1A3, data=[1], is_extended_id=False)
        with VirtualAdapter("--refuse-list", "--frame", "123:0:1:01:30") as adapter:
            with open_bus(adapter) as bus:
                with self.assertRaises(can.CanOperationError) as raised:
                    bus.send_periodic(msg, 0.1)
                self.assertIn("the launch: an unexpected reply after the list",
                              str(raised.exception))
                # Nothing runs; the search goes on.
                self.assertEqual(bus.state, can.BusState.ACTIVE)
                self.assertEqual(bus.recv(timeout=10).arbitration_id, 0x123)
            received = adapter.received()
        self.assertNotIn(STOP_LAUNCH, received)
        self.assertTrue(received.endswith(stop_search()))


class Errors(unittest.TestCase):
    def test_no_adapter(self):
        main, sub = os.openpty()
        try:
            with self.assertRaises(canbrevix_can.AdapterError) as raised:
                can.Bus(interface="canbrevix", channel=os.ttyname(sub))
        finally:
            os.close(sub)
            os.close(main)
        self.assertIsInstance(raised.exception, can.CanInitializationError)
        self.assertIsInstance(raised.exception, can.CanOperationError)
        self.assertIn("no adapter found", str(raised.exception))
        self.assertIn("no answer", str(raised.exception))

    def test_port_held_by_another_program(self):
        with VirtualAdapter() as adapter:
            holder = subprocess.Popen([PORT_HOLDER, "flock", adapter.path],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            try:
                with self.assertRaises(can.CanOperationError) as raised:
                    open_bus(adapter)
            finally:
                holder.stdin.close()
                holder.wait()
                holder.stdout.close()
            # Let go, the port is the next bus's.
            with open_bus(adapter) as bus:
                self.assertEqual(bus.state, can.BusState.ACTIVE)
        self.assertIn("held by another program", str(raised.exception))

    def test_adapter_unplugged(self):
        with VirtualAdapter("--frame", "123:0:1:01:30") as adapter:
            bus = open_bus(adapter)
            self.assertIsNotNone(bus.recv(timeout=10))
            adapter.stop()
            with self.assertRaises(can.CanOperationError) as raised:
                while True:
                    bus.recv(timeout=10)
            self.assertIn("port COM1", str(raised.exception))
            self.assertEqual(bus.state, can.BusState.ERROR)
            with self.assertRaises(can.CanOperationError):
                bus.send_periodic(can.Message(arbitration_id=1, is_extended_id=False), 0.1)
            bus.shutdown()  # the failure was told already

    def test_options_it_does_not_take(self):
        with VirtualAdapter() as adapter:
            for options, error in [
                ({"bogus": 1}, canbrevix_can.UnknownOptionError),
                ({"fd": True}, can.CanInterfaceNotImplementedError),
                ({"receive_own_messages": True}, can.CanInterfaceNotImplementedError),
                ({"bitrate": 300000}, ValueError),
                ({"program": "/nonexistent/canbrevix"}, can.CanInterfaceNotImplementedError),
            ]:
                with self.subTest(options=options), self.assertRaises(error):
                    open_bus(adapter, **options)
            with self.assertRaises(ValueError):  # and python-can's usual kind too
                open_bus(adapter, bogus=1)
            received = adapter.received()
        self.assertEqual(received, b"")  # nothing reached the adapter


class Ending(unittest.TestCase):
    def test_shutdown_leaves_the_port_to_the_next_bus(self):
        msg = can.Message(arbitration_id=0x1A3, data=[1], is_extended_id=False)
        with VirtualAdapter("--frame", "123:0:1:01:30") as adapter:
            bus = open_bus(adapter, bitrate=250000)
            self.assertEqual(bus.recv(timeout=10).arbitration_id, 0x123)
            bus.send_periodic(msg, 0.1)
            bus.shutdown()
            after_first = adapter.received()
            with open_bus(adapter) as bus:
                self.assertEqual(bus.recv(timeout=10).arbitration_id, 0x123)
            received = adapter.received()
        # The bit rate was set; the running list was stopped and nothing came after.
        self.assertIn(bytes.fromhex("E1C10E 00000001 000007FF 01 00"), after_first)
        self.assertTrue(after_first.endswith(STOP_LAUNCH), after_first.hex())
        self.assertTrue(received.endswith(stop_search()))

    def test_without_a_channel_the_ports_connect_probes(self):
        # A port where nobody answers and one with the adapter: the detection lists the one,
        # and a bus without a channel finds it as Connect does.
        main, sub = os.openpty()
        try:
            with VirtualAdapter("--frame", "123:0:1:01:30") as adapter:
                os.environ["CANBREVIX_PORTS"] = f"{os.ttyname(sub)}:{adapter.path}"
                try:
                    configs = can.detect_available_configs("canbrevix")
                    with can.Bus(interface="canbrevix") as bus:
                        self.assertEqual(bus.channel, adapter.path)
                        self.assertEqual(bus.recv(timeout=10).channel, adapter.path)
                finally:
                    del os.environ["CANBREVIX_PORTS"]
        finally:
            os.close(sub)
            os.close(main)
        self.assertEqual(configs, [{"interface": "canbrevix", "channel": adapter.path}])


def setUpModule():
    global WORK, TRACE
    WORK = tempfile.mkdtemp(prefix="tst_pythoncan-")
    # python-can's configuration files and variables stay out of these buses.
    os.environ["HOME"] = WORK
    for name in list(os.environ):
        if name.startswith("CAN_"):
            del os.environ[name]
    TRACE = os.path.join(WORK, "extended.log")
    with open(TRACE, "w", encoding="ascii") as f:
        for i in range(20):
            f.write(f"(1700000000.{i * 50000:06d}) can0 18DAF110#AABBCC\n")
            f.write(f"(1700000000.{i * 50000 + 10:06d}) can0 123#01\n")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
