"""The CAN Brevix adapter as a python-can interface: ``can.Bus(interface="canbrevix")``.

The bus runs ``canbrevix bus``, the tool's own command line, as a child process for as long
as it is open: the child finds the adapter, starts a search, polls it every 50 ms and streams
each poll, and uploads and stops the adapter's launch list when told. The adapter's protocol
is written once, in the tool.

The adapter reports per poll, not per frame. At each poll it gives, for every frame it has
received since the search began, the last data and a count of receptions; it does not say
when each reception happened. So :meth:`~CanBrevixBus.recv` returns one message for each
frame whose count rose since the previous poll, stamped with the poll's time and carrying
that frame's last data. The receptions one message stands for are in its ``receptions``
attribute (``None`` once the adapter's count has stopped at 65535 and cannot tell), the
adapter's count in ``frame_count``: see :class:`PollMessage`.

The adapter sends only its one periodic launch list (up to ten rows, each repeated every 10
to 1000 ms in steps of 10 ms), so :meth:`~CanBrevixBus.send` raises and
:meth:`~can.BusABC.send_periodic` is the way to send: every running task is rows of that list.
While a list is launched the adapter captures nothing: :attr:`~CanBrevixBus.state` is then
``can.BusState.PASSIVE``; when the last task stops, the list is stopped and a new search
starts (``ACTIVE`` again, counts from the start).
"""

import logging
import os
import queue
import shutil
import subprocess
import threading
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import can
from can.broadcastmanager import (
    LimitedDurationCyclicSendTaskABC,
    ModifiableCyclicTaskABC,
    RestartableCyclicTaskABC,
)

__all__ = [
    "CanBrevixBus",
    "CanBrevixCyclicTask",
    "PollMessage",
    "AdapterError",
    "SendNotSupportedError",
    "UnknownOptionError",
]

log = logging.getLogger("can.canbrevix")

#: The launch list's rows and their periods, as the adapter takes them.
MAX_ROWS = 10
PERIOD_STEP_MS = 10
PERIOD_MIN_MS = 10
PERIOD_MAX_MS = 1000

BITRATES = (250000, 500000, 1000000)
STANDARD_LIMIT = 0x7FF
EXTENDED_LIMIT = 0x1FFFFFFF

# Options python-can's own tools pass to every interface; they mean nothing here.
_IGNORED_OPTIONS = {"single_handle"}

# The command line's exit statuses (canbrevix --help).
_STATUS_TEXT = {
    2: "usage",
    3: "no adapter found",
    4: "the adapter did not answer as expected",
    5: "port error",
}


class AdapterError(can.CanInitializationError, can.CanOperationError):
    """The adapter could not be reached or stopped answering: no adapter on the ports, a port
    held by another program, a port error, an adapter that vanished. Raised when the bus opens
    (a :class:`can.CanInitializationError`) and while it runs (a :class:`can.CanOperationError`),
    with the reason the tool gives."""


class SendNotSupportedError(can.CanOperationError, NotImplementedError):
    """The adapter does not send single frames: only its periodic launch list."""


class UnknownOptionError(can.CanInterfaceNotImplementedError, ValueError):
    """An option this interface does not know or cannot honour."""


class PollMessage(can.Message):
    """A frame whose count rose in one poll of the adapter.

    ``timestamp`` is the poll's time, the data the frame's last data. ``receptions`` is how many
    times the frame was received since the previous poll (its whole count when seen for the first
    time in this search), ``None`` where the adapter's count cannot tell (it stops at 65535).
    ``frame_count`` is the adapter's count since the search began.
    """

    __slots__ = ("receptions", "frame_count")

    def __init__(
        self, *args: Any, receptions: Optional[int] = None, frame_count: int = 0, **kwargs: Any
    ) -> None:
        super().__init__(*args, **kwargs)
        self.receptions = receptions
        self.frame_count = frame_count


def _program(program: Optional[str]) -> str:
    if program:
        return program
    if os.environ.get("CANBREVIX_PROGRAM"):
        return os.environ["CANBREVIX_PROGRAM"]
    return shutil.which("canbrevix") or "/usr/bin/canbrevix"


def identifier_range(filters: Optional[can.typechecking.CanFilters], extended: bool) -> Tuple[int, int]:
    """The adapter's identifier range (minimum, maximum) that holds every identifier the filters
    can match in the given mode: the smallest and largest identifier of each filter (its fixed
    bits with the free bits all 0 and all 1), exact for an exact filter and for a mask that
    leaves the low bits free. python-can's filtering takes out what the range lets through."""
    limit = EXTENDED_LIMIT if extended else STANDARD_LIMIT
    if not filters:
        return 1, limit
    low, high = None, None
    for can_filter in filters:
        if "extended" in can_filter and bool(can_filter["extended"]) != extended:
            continue  # matches nothing this search receives
        mask = can_filter["can_mask"] & limit
        fixed = can_filter["can_id"] & mask
        low = fixed if low is None else min(low, fixed)
        top = fixed | (limit & ~mask)
        high = top if high is None else max(high, top)
    if low is None:
        return 1, limit
    # The adapter's range starts at identifier 1.
    return max(low, 1), max(high, 1)


def _row_period_ms(period: float, rows: int) -> int:
    wanted = period * rows * 1000.0
    step = int(round(wanted / PERIOD_STEP_MS)) * PERIOD_STEP_MS
    if step < PERIOD_MIN_MS or step > PERIOD_MAX_MS:
        raise ValueError(
            f"the adapter repeats a row every {PERIOD_MIN_MS} to {PERIOD_MAX_MS} ms; "
            f"{rows} message(s) every {period * 1000.0:g} ms need each row every {wanted:g} ms"
        )
    if abs(step - wanted) > 1e-6:
        warnings.warn(
            f"canbrevix: each row repeats every {step} ms rather than {wanted:g} ms "
            f"(the adapter counts tens of milliseconds)",
            stacklevel=5,
        )
    return step


class CanBrevixCyclicTask(
    LimitedDurationCyclicSendTaskABC, ModifiableCyclicTaskABC, RestartableCyclicTaskABC
):
    """A periodic task as rows of the adapter's launch list: n messages sent in turn every
    ``period`` are n rows, each repeated every n x ``period`` (``row_period_ms``, in the
    adapter's steps of 10 ms). Starting, modifying and stopping it upload the list again with
    the other running tasks."""

    def __init__(
        self,
        bus: "CanBrevixBus",
        messages: Union[Sequence[can.Message], can.Message],
        period: float,
        duration: Optional[float] = None,
    ) -> None:
        super().__init__(messages, period, duration)
        self._bus = bus
        self.row_period_ms = _row_period_ms(period, len(self.messages))
        self._timer: Optional[threading.Timer] = None
        self.start()

    def rows(self) -> List[str]:
        """The task's launch set rows (without their row numbers)."""
        lines = []
        for msg in self.messages:
            length = msg.dlc
            data = [0] * length if msg.is_remote_frame else list(msg.data[:length])
            lines.append(
                " ".join(
                    [f"{msg.arbitration_id:X}", "1" if msg.is_remote_frame else "0", str(length)]
                    + [f"{b:02X}" for b in data]
                    + [str(self.row_period_ms)]
                )
            )
        return lines

    def start(self) -> None:
        self._bus._start_task(self)
        if self.duration is not None:
            # The stop as the bus wraps it, so that the task leaves the bus's list too.
            self._timer = threading.Timer(self.duration, lambda: self.stop())
            self._timer.daemon = True
            self._timer.start()

    def stop(self) -> None:
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None
        self._bus._stop_task(self)

    def modify_data(self, messages: Union[Sequence[can.Message], can.Message]) -> None:
        messages = self._check_and_convert_messages(messages)
        self._check_modified_messages(messages)
        old = self.messages
        self.messages = messages
        try:
            self._bus._check_message(*messages)
            self._bus._modify_task(self)
        except Exception:
            self.messages = old
            raise


class CanBrevixBus(can.BusABC):
    """The CAN Brevix adapter on a serial port, through the tool's ``canbrevix bus``.

    The adapter reports per poll, not per frame: each message from :meth:`recv` is one frame
    whose count rose in a poll (every 50 ms), stamped with the poll's time, with the frame's
    last data; its ``receptions`` attribute says how many receptions it stands for
    (:class:`PollMessage`). Frames the adapter received several times between two polls, and
    their earlier data, do not come one by one.

    :param channel: the port's device (``/dev/ttyUSB0``); without one, the ports the tool's
        Connect probes (``CANBREVIX_PORTS`` or the system's serial ports), the last that
        answers.
    :param can_filters: python-can filters; they narrow the adapter's identifier range where
        they can (:func:`identifier_range`), python-can's filtering does the rest.
    :param bitrate: 250000, 500000 or 1000000 (set on the adapter); ``None`` keeps the
        adapter's.
    :param extended: search 29-bit identifiers rather than 11-bit ones (the adapter captures
        one kind at a time); by default 29-bit when every filter asks for extended frames.
    :param listen_only: ``True`` or ``False`` sets the adapter's listening mode; ``None`` keeps
        it.
    :param program: the ``canbrevix`` executable; by default ``CANBREVIX_PROGRAM`` or
        ``canbrevix`` on the ``PATH``.

    :attr:`state` is ``ACTIVE`` while the search captures, ``PASSIVE`` while a launch list is
    sent (the adapter captures nothing then), ``ERROR`` once the adapter failed.

    :raises AdapterError: no adapter, a port held or failing (also from :meth:`recv` and the
        periodic tasks while the bus runs: a vanished adapter).
    :raises UnknownOptionError: an option this interface does not know (``fd``, own messages).
    :raises ValueError: a bit rate the adapter does not have.
    """

    def __init__(
        self,
        channel: Any = None,
        can_filters: Optional[can.typechecking.CanFilters] = None,
        bitrate: Optional[int] = None,
        receive_own_messages: bool = False,
        extended: Optional[bool] = None,
        listen_only: Optional[bool] = None,
        program: Optional[str] = None,
        **kwargs: Any,
    ) -> None:
        for name, value in kwargs.items():
            if name in _IGNORED_OPTIONS:
                continue
            if name in ("fd", "data_bitrate", "timing") and not value:
                continue
            if name == "fd":
                raise UnknownOptionError("canbrevix: the adapter is classic CAN only (no fd)")
            raise UnknownOptionError(f"canbrevix: unknown option '{name}'")
        if receive_own_messages:
            raise UnknownOptionError(
                "canbrevix: the adapter does not report the frames it sends "
                "(receive_own_messages)"
            )
        if bitrate is not None and int(bitrate) not in BITRATES:
            raise ValueError(
                f"canbrevix: the adapter's bit rates are 250000, 500000 and 1000000, not {bitrate}"
            )
        self._child: Optional[subprocess.Popen] = None
        self._extended = bool(extended) if extended is not None else bool(
            can_filters and all(f.get("extended") is True for f in can_filters)
        )
        self._range: Optional[Tuple[int, int]] = None
        self._frames: "queue.Queue[Optional[PollMessage]]" = queue.Queue()
        self._replies: "queue.Queue[Optional[str]]" = queue.Queue()
        self._command_lock = threading.RLock()
        self._tasks: List[CanBrevixCyclicTask] = []
        self._list_up = False
        self._batch = 0
        self._closing = False
        self._shut_down = False
        self._adapter_state = "starting"
        self._failure: Optional[str] = None
        self._stderr: List[str] = []
        self._started = threading.Event()
        self.adapter: Dict[str, str] = {}
        self.channel = channel
        self.last_poll: Optional[float] = None

        super().__init__(channel=channel, can_filters=can_filters, **kwargs)
        self._range = identifier_range(self.filters, self._extended)

        arguments = [_program(program), "bus"]
        if channel:
            arguments += ["--port", str(channel)]
        low, high = self._range
        arguments += ["--min", f"{low:X}", "--max", f"{high:X}"]
        if self._extended:
            arguments.append("--extended")
        if bitrate is not None:
            arguments += ["--bit-rate", str(int(bitrate) // 1000)]
        if listen_only is not None:
            arguments += ["--listen", "on" if listen_only else "off"]
        try:
            # A session of its own: Ctrl+C reaches the script, whose shutdown() ends the bus.
            self._child = subprocess.Popen(
                arguments,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                encoding="utf-8",
                errors="replace",
                bufsize=1,
                start_new_session=True,
            )
        except OSError as error:
            raise can.CanInterfaceNotImplementedError(
                f"canbrevix: cannot run {arguments[0]}: {error}"
            ) from error
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._error_reader.start()
        self._started.wait()
        if self._failure is not None:
            self._reader.join()
            self._child.stdin.close()
            raise AdapterError(self._failure)
        self.channel_info = (
            f"CAN Brevix adapter {self.adapter.get('port', '?')} on {self.channel}"
        )

    # --- the child's output ---------------------------------------------------------------

    def _read_output(self) -> None:
        assert self._child is not None and self._child.stdout is not None
        for line in self._child.stdout:
            line = line.rstrip("\n")
            word, _, rest = line.partition(" ")
            if word == "frame":
                self._frames.put(self._message(rest))
            elif word == "poll":
                self.last_poll = float(rest)
            elif word == "state":
                self._adapter_state = rest
                self._started.set()
            elif word in ("ok", "failed"):
                self._replies.put(line)
            elif word == "warning":
                log.warning("canbrevix: %s", rest)
            elif word == "adapter":
                head, _, device = rest.partition(" device=")
                self.adapter = dict(part.split("=", 1) for part in head.split())
                self.adapter["device"] = device
                self.channel = device
        self._child.stdout.close()
        status = self._child.wait()
        self._error_reader.join()
        if status != 0 or not self._closing:
            reason = self._stderr[-1] if self._stderr else _STATUS_TEXT.get(status, "")
            if reason.startswith("canbrevix: "):
                reason = reason[len("canbrevix: ") :]
            if status < 0:
                reason = f"canbrevix bus ended by signal {-status}"
            self._failure = reason or f"canbrevix bus ended with status {status}"
        self._frames.put(None)
        self._replies.put(None)
        self._started.set()

    def _read_errors(self) -> None:
        assert self._child is not None and self._child.stderr is not None
        for line in self._child.stderr:
            self._stderr.append(line.rstrip("\n"))
        self._child.stderr.close()

    def _message(self, csv: str) -> PollMessage:
        # time,identifier,extended,rtr,length,data,count,receptions
        fields = csv.split(",")
        remote = int(fields[3], 16) != 0
        length = int(fields[4])
        return PollMessage(
            timestamp=float(fields[0]),
            arbitration_id=int(fields[1], 16),
            is_extended_id=fields[2] == "1",
            is_remote_frame=remote,
            dlc=length,
            data=None if remote else bytes.fromhex(fields[5]),
            channel=self.channel,
            is_rx=True,
            receptions=int(fields[7]) if fields[7] else None,
            frame_count=int(fields[6]),
        )

    def _raise_failure(self) -> None:
        if self._failure is not None:
            raise AdapterError(self._failure)
        raise can.CanOperationError("canbrevix: the bus is shut down")

    # --- receiving ------------------------------------------------------------------------

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        try:
            msg = self._frames.get(timeout=timeout)
        except queue.Empty:
            return None, False
        if msg is None:
            self._frames.put(None)  # every later call fails too
            self._raise_failure()
        return msg, False

    def _apply_filters(self, filters: Optional[can.typechecking.CanFilters]) -> None:
        if self._child is None or self._range is None:
            return  # the range goes on the command line
        wanted = identifier_range(filters, self._extended)
        if wanted != self._range:
            self._command(f"range {wanted[0]:X} {wanted[1]:X}")
            self._range = wanted

    @property
    def state(self) -> can.BusState:
        if self._failure is not None:
            return can.BusState.ERROR
        if self._adapter_state == "launched":
            return can.BusState.PASSIVE
        return can.BusState.ACTIVE

    @state.setter
    def state(self, new_state: can.BusState) -> None:
        raise NotImplementedError(
            "canbrevix: the state follows the launch list; listen_only=True sets the adapter's "
            "listening mode"
        )

    # --- sending --------------------------------------------------------------------------

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        raise SendNotSupportedError(
            "canbrevix: the adapter sends no single frames, only its periodic launch list: "
            "use send_periodic(msgs, period) (up to 10 rows, every 10 to 1000 ms)"
        )

    def _send_periodic_internal(
        self,
        msgs: Union[Sequence[can.Message], can.Message],
        period: float,
        duration: Optional[float] = None,
    ) -> can.broadcastmanager.CyclicSendTaskABC:
        self._check_message(*(msgs if isinstance(msgs, (list, tuple)) else [msgs]))
        return CanBrevixCyclicTask(self, msgs, period, duration)

    def stop_all_periodic_tasks(self, remove_tasks: bool = True) -> None:
        # One upload (or stop) for them all.
        with self._command_lock:
            self._batch += 1
            try:
                super().stop_all_periodic_tasks(remove_tasks)
            finally:
                self._batch -= 1
            if not self._closing:
                self._upload()

    def _check_message(self, *msgs: can.Message) -> None:
        for msg in msgs:
            if msg.is_fd or msg.is_error_frame:
                raise ValueError("canbrevix: the adapter sends classic CAN data and remote frames")
            if msg.dlc > 8 or (not msg.is_remote_frame and len(msg.data) < msg.dlc):
                raise ValueError(f"canbrevix: {msg.dlc} data bytes: the adapter sends 0 to 8")
            limit = EXTENDED_LIMIT if msg.is_extended_id else STANDARD_LIMIT
            if not 1 <= msg.arbitration_id <= limit:
                raise ValueError(
                    f"canbrevix: identifier {msg.arbitration_id:X} cannot be launched"
                )

    def _start_task(self, task: CanBrevixCyclicTask) -> None:
        with self._command_lock:
            if task in self._tasks:
                return
            rows = sum(len(t.messages) for t in self._tasks) + len(task.messages)
            if rows > MAX_ROWS:
                raise can.CanOperationError(
                    f"canbrevix: the adapter's launch list holds {MAX_ROWS} rows; "
                    f"the running tasks and this one need {rows}"
                )
            kinds = {m.is_extended_id for t in self._tasks + [task] for m in t.messages}
            if len(kinds) > 1:
                raise ValueError(
                    "canbrevix: the launch list is all 11-bit or all 29-bit identifiers"
                )
            self._tasks.append(task)
            try:
                self._upload()
            except Exception:
                self._tasks.remove(task)
                raise

    def _stop_task(self, task: CanBrevixCyclicTask) -> None:
        with self._command_lock:
            if task not in self._tasks:
                return
            self._tasks.remove(task)
            if not self._batch and not self._closing:
                self._upload()

    def _modify_task(self, task: CanBrevixCyclicTask) -> None:
        with self._command_lock:
            if task in self._tasks:
                self._upload()

    def _upload(self) -> None:
        rows = [row for task in self._tasks for row in task.rows()]
        if not rows:
            if self._list_up:
                self._command("stop-launch")
                self._list_up = False
            return
        kind = "extended" if self._tasks[0].messages[0].is_extended_id else "standard"
        numbered = ";".join(f"{n} {row}" for n, row in enumerate(rows, start=1))
        self._command(f"launch {kind} {numbered}")
        self._list_up = True

    def _command(self, line: str) -> None:
        with self._command_lock:
            if self._shut_down or self._failure is not None or self._child is None:
                self._raise_failure()
            assert self._child.stdin is not None
            try:
                self._child.stdin.write(line + "\n")
                self._child.stdin.flush()
            except OSError:
                self._wait_for_failure()
            reply = self._replies.get()
            if reply is None:
                self._replies.put(None)
                self._raise_failure()
            if reply.startswith("failed"):
                raise can.CanOperationError(f"canbrevix: {reply[len('failed '):]}")

    def _wait_for_failure(self) -> None:
        self._reader.join()
        self._raise_failure()

    # --- the end --------------------------------------------------------------------------

    def shutdown(self) -> None:
        """Stops the periodic tasks and the launch list, stops the search and lets go of the
        port as it was found."""
        if self._shut_down or self._child is None:
            return
        with self._command_lock:
            self._closing = True
            alive = self._failure is None
            super().shutdown()  # the tasks, without an upload each: the child stops the list
            self._shut_down = True
            assert self._child.stdin is not None
            try:
                if alive:
                    self._child.stdin.write("quit\n")
                    self._child.stdin.flush()
            except OSError:
                pass  # ended meanwhile: its reason follows
            try:
                self._child.stdin.close()
            except OSError:
                pass
            try:
                self._child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._child.kill()
                self._child.wait()
            self._reader.join()
        if alive and self._failure is not None:
            raise AdapterError(self._failure)

    @staticmethod
    def _detect_available_configs() -> List[can.typechecking.AutoDetectedConfig]:
        """The ports on which an adapter answers (every port the tool's Connect probes)."""
        try:
            done = subprocess.run(
                [_program(None), "bus", "--detect"],
                stdin=subprocess.DEVNULL,
                capture_output=True,
                encoding="utf-8",
                errors="replace",
                timeout=120,
                check=False,
            )
        except (OSError, subprocess.TimeoutExpired):
            return []
        configs = []
        for line in done.stdout.splitlines():
            word, _, rest = line.partition(" ")
            if word == "detected":
                name, _, device = rest.partition(" ")
                configs.append({"interface": "canbrevix", "channel": device or name})
        return configs
