"""Channels and the calls of the checked interface."""
from __future__ import annotations

import atexit
import contextlib
import ctypes
import enum
import os
import threading
import weakref
from dataclasses import dataclass
from typing import Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _native
from ._native import Library, checked, decode, encode, failure, gate, integer, library
from .errors import (
    E_ARGUMENT,
    E_EXCEPTION,
    E_LINK,
    E_NO_CHANNEL,
    E_REFUSED,
    E_TIMEOUT,
    ArgumentError,
    ConnectTimeout,
    LinkDown,
    NoChannel,
    Refused,
    ZelvaneError,
)

PathText = Union[str, "os.PathLike[str]"]

NEVER_ANSWERED = 0xFFFFFFFF

# The largest register block a read can name; the buffer is sized to the count.
_MAX_COUNT = 65536


class DeviceType(enum.IntEnum):
    """The channel's device type: the codec its frames are made by."""

    MODBUS_RTU = 1
    MODBUS_ASCII = 2
    #: YD/T 1363.3 or DCON, as the profile's protocol key or name selects.
    PROFILE = 3
    #: Modbus TCP (MBAP framing): a Modbus TCP gateway or device.
    MODBUS_TCP = 4


class Option(enum.IntEnum):
    """Options of ``set_option`` (ZEL_OPT_*); each holds for the whole process."""

    REPLY_WAIT_MS = 1
    CONNECT_TIMEOUT_MS = 2
    MAX_AGE_MS = 3


@dataclass(frozen=True)
class DeviceReport:
    """What a channel has seen of one device address (ZelDeviceReport).

    ``since_answer_ms`` is None while no valid reply came, ``last_code`` None
    while the device replied with no error. ``late``, ``copies`` and
    ``out_of_step`` are the channel's, the same for every address. The counts
    run from the channel's open and wrap at 2**32.
    """

    latest_sent: int
    latest_answered: int
    since_answer_ms: Optional[int]
    last_code: Optional[int]
    polls: int
    answers: int
    timeouts: int
    checksum_errors: int
    exceptions: int
    late: int
    copies: int
    out_of_step: int

    @classmethod
    def _from_struct(cls, s: _native.DeviceReportStruct) -> "DeviceReport":
        return cls(
            latest_sent=s.dwLatestSent,
            latest_answered=s.dwLatestAnswered,
            since_answer_ms=None if s.dwSinceAnswerMs == NEVER_ANSWERED else s.dwSinceAnswerMs,
            last_code=None if s.iLastCode == -1 else s.iLastCode,
            polls=s.dwPolls,
            answers=s.dwAnswers,
            timeouts=s.dwTimeouts,
            checksum_errors=s.dwChecksumErrors,
            exceptions=s.dwExceptions,
            late=s.dwLate,
            copies=s.dwCopies,
            out_of_step=s.dwOutOfStep,
        )


def _fill_report(
    lib: Library, device_type: int, profile: Optional[bytes], ip: bytes, port: int, address: int
) -> Tuple[int, _native.DeviceReportStruct]:
    report = _native.DeviceReportStruct()
    report.cbSize = ctypes.sizeof(report)
    return lib.DLL_ZelGetDeviceReport(device_type, profile, ip, port, address, ctypes.byref(report)), report


_open_channels: "weakref.WeakSet[Channel]" = weakref.WeakSet()


class Channel:
    """One channel of the library: a connection to a gateway (or a local
    serial line named ``serial:/dev/ttyUSB0,9600,8N1`` or
    ``serial:COM3,9600,8N1`` in ``ip``) for one device type and profile.

    Opening connects at once (``DLL_ZelInit``); ``close`` or the end of a
    ``with`` block closes it. The library knows channels by their key: types
    1, 2 and 4 by device type, IP text and port; type 3 by profile name, IP
    text and port. Two Channel objects of one key share the library's
    channel, and closing one closes it for both.

    The calls of one Channel object are taken one at a time, and none runs
    while a channel opens or closes, as the library requires; different
    channels may be used from different threads at once.
    """

    def __init__(
        self,
        ip: str,
        port: int,
        device_type: Union[DeviceType, int],
        profile: str,
        app_path: PathText,
    ) -> None:
        """Opens and connects the channel; profiles are read from
        ``<app_path>/config/<profile>``.

        Raises ArgumentError for a key the library refuses, LinkDown when the
        connect failed (refused, unreachable; also when every one of the
        library's channels is in use), ConnectTimeout when it gave up after
        the connect time-out (``set_connect_timeout``).
        """
        self.ip = ip
        self.port = integer(port, "port")
        self.device_type = integer(device_type, "device type")
        self.profile = profile
        self.app_path = os.fspath(app_path)
        self._ip = encode(ip, "gateway IP")
        self._profile = encode(profile, "profile name")
        self._app = encode(self.app_path, "application path")
        self._lock = threading.Lock()
        self._closed = True
        lib = library()
        with self._lock, gate.alone():
            if lib.DLL_ZelInit(self._app, self.device_type, self._profile, self._ip, self.port) != 1:
                raise self._open_failure(lib)
            self._closed = False
        _open_channels.add(self)

    def __enter__(self) -> "Channel":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"Channel({self.ip!r}, {self.port}, {self.device_type}, {self.profile!r}, {self.app_path!r}) [{state}]"

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Disconnects and closes the channel (``DLL_ZelUnInit``); again: nothing."""
        with self._lock:
            if self._closed:
                return
            lib = library()
            with gate.alone():
                lib.DLL_ZelUnInit(self._app, self.device_type, self._profile, self._ip, self.port)
            self._closed = True
        _open_channels.discard(self)

    @contextlib.contextmanager
    def _call(self) -> Iterator[Library]:
        with self._lock:
            if self._closed:
                raise NoChannel(E_NO_CHANNEL, f"the channel to {self.ip}:{self.port} is closed", "no such channel")
            lib = library()
            with gate.shared():
                yield lib

    def _probe(self, lib: Library) -> int:
        """Whether the library takes the key: ZEL_OK, ZEL_E_NO_CHANNEL or ZEL_E_ARGUMENT."""
        return _fill_report(lib, self.device_type, self._profile, self._ip, self.port, 0)[0]

    def _open_failure(self, lib: Library, reopen: bool = False) -> ZelvaneError:
        # The lifecycle exports return 1 or 0: the code comes from whether the
        # key is valid and from the reason of the connect.
        reason = _native.last_error_text(lib)
        probe = self._probe(lib)
        if probe == E_ARGUMENT or reason.startswith("application path"):
            return failure(lib, E_ARGUMENT, reason=reason)
        if reopen and probe == E_NO_CHANNEL:
            return failure(lib, E_NO_CHANNEL, reason=reason)
        if ": timed out after " in reason:
            return failure(lib, E_TIMEOUT, ConnectTimeout, reason=reason)
        return failure(lib, E_LINK, LinkDown, reason=reason)

    # -- the link ---------------------------------------------------------

    @property
    def connected(self) -> bool:
        """The channel's connected flag (``DLL_ZelGetSocketStatus``)."""
        with self._call() as lib:
            status = int(lib.DLL_ZelGetSocketStatus(self._app, self.device_type, self._profile, self._ip, self.port))
        return status == 1

    def disconnect(self) -> None:
        """Closes the link and keeps the channel (``DLL_ZelDisConnection``)."""
        with self._call() as lib:
            if lib.DLL_ZelDisConnection(self._app, self.device_type, self._profile, self._ip, self.port) != 1:
                raise failure(lib, E_NO_CHANNEL)

    def reconnect(self) -> None:
        """Connects a channel that holds no link (``DLL_ZelReConnection``):
        after ``disconnect``, or once ``connected`` went False."""
        with self._call() as lib:
            if lib.DLL_ZelReConnection(self._app, self.device_type, self._profile, self._ip, self.port) != 1:
                raise self._open_failure(lib, reopen=True)

    # -- polls and read-outs ----------------------------------------------

    def poll(self, address: int) -> None:
        """Sends every request of the device's profile, each paced by its
        answer (at most the reply wait each). The read-outs then hand out
        what was answered; ``report`` tells what the poll sent and got.

        Modbus channels (types 1, 2 and, where supported, 4) raise when the
        library refuses the poll. A profile-device poll (type 3) returns no
        result in the library: check ``report`` or the read-outs.
        """
        address = integer(address, "device address")
        with self._call() as lib:
            if self.device_type == DeviceType.PROFILE:
                lib.DLL_ZelMostDeviceRequestData(self.device_type, self._profile, self._ip, self.port, address)
                return
            if lib.DLL_ZelModbusDeviceRequestData(self.device_type, self._ip, self.port, address) != 0:
                reason = _native.last_error_text(lib)
                code = E_NO_CHANNEL if self._probe(lib) == E_NO_CHANNEL else E_ARGUMENT
                raise failure(lib, code, reason=reason)

    def read_registers_aged(
        self, address: int, first: int, count: int, function_code: int = 3
    ) -> Tuple[List[int], int]:
        """``read_registers``, with the age of the answer in ms."""
        address = integer(address, "device address")
        first = integer(first, "first register")
        count = integer(count, "count")
        function_code = integer(function_code, "function code")
        if count > _MAX_COUNT:
            raise ArgumentError(E_ARGUMENT, f"count {count} is more than {_MAX_COUNT} registers")
        values = (ctypes.c_ushort * max(count, 1))()
        age = ctypes.c_uint(0)
        with self._call() as lib:
            checked(
                lib,
                lib.DLL_ZelModbusReadRegisters(
                    self.device_type, self._ip, self.port, address, function_code, first, count, values,
                    ctypes.byref(age),
                ),
            )
        return list(values[:count]), age.value

    def read_registers(self, address: int, first: int, count: int, function_code: int = 3) -> List[int]:
        """Registers ``first`` to ``first + count - 1`` of device ``address``
        from the latest answer to the poll of the request that holds them
        (``DLL_ZelModbusReadRegisters``): function code 3 holding and 4 input
        registers as 16-bit words, 1 coils and 2 discrete inputs as 0 or 1.
        Register numbers are the profile's ``startaddr`` numbers.

        NotPolled: no request holds them; NoAnswer: its latest poll got no
        valid answer; DeviceException: the device answered with an exception;
        Stale: the answer is older than the maximum age.
        """
        return self.read_registers_aged(address, first, count, function_code)[0]

    def read_coils(self, address: int, first: int, count: int, function_code: int = 1) -> List[bool]:
        """Coils (function code 1) or discrete inputs (2) as booleans, as ``read_registers`` reads them."""
        return [bool(v) for v in self.read_registers_aged(address, first, count, function_code)[0]]

    def read_value_aged(self, address: int, command: str = "") -> Tuple[str, int]:
        """``read_value``, with the age of the answer in ms."""
        address = integer(address, "device address")
        name = encode(command, "command name")
        age = ctypes.c_uint(0)
        with self._call() as lib:
            result, text = _native.sized_text(
                lib,
                lambda buffer, size: lib.DLL_ZelReadValue(
                    self._app, self.device_type, self._profile, self._ip, self.port, address, name, buffer, size,
                    ctypes.byref(age),
                ),
                64,
                raw=True,
            )
            checked(lib, result)
        return decode(text[:result]), age.value

    def read_value(self, address: int, command: str = "") -> str:
        """The value text of command ``command`` ("cmd-UIN") of a profile
        device (type 3), decoded as its profile section says ("220.500000"),
        from the latest answer to the request that lists it
        (``DLL_ZelReadValue``). A DCON module names no commands: its value is
        its four status characters ("0503") and ``command`` is not used.

        NotPolled, NoAnswer, Stale as for ``read_registers``;
        DeviceException: the answer's RTN is not 00 (DCON: ``?AA``, ``!AA``);
        ChecksumError: the answer fails its checksum or LENGTH.
        """
        return self.read_value_aged(address, command)[0]

    # -- writes and sets --------------------------------------------------

    def _write(self, address: int, first: int, values: Sequence[Union[bool, int]], function_code: int) -> None:
        address = integer(address, "device address")
        first = integer(first, "first register")
        function_code = integer(function_code, "function code")
        words = [integer(v, f"value {i}") for i, v in enumerate(values)]
        for i, word in enumerate(words):
            if not 0 <= word <= 0xFFFF:
                raise Refused(E_REFUSED, f"value {i}, {word}, is not 0 to 65535", "a value the frame cannot carry")
        count = integer(len(words), "count")
        array = (ctypes.c_ushort * max(count, 1))(*words)
        exception = ctypes.c_int(0)
        with self._call() as lib:
            result = lib.DLL_ZelModbusWrite(
                self.device_type, self._ip, self.port, address, function_code, first, count, array,
                ctypes.byref(exception),
            )
            if result == E_EXCEPTION:
                raise failure(lib, result, device_code=exception.value)
            checked(lib, result)

    def write_registers(self, address: int, first: int, values: Sequence[int], function_code: int = 16) -> None:
        """Writes holding registers from ``first`` on (the device's own
        numbers) and waits for the device to confirm (``DLL_ZelModbusWrite``):
        function code 16 for 1 to 123 registers, 6 for one.

        DeviceException with the device's ``device_code``; NoAnswer when no
        confirming answer came within the reply wait; Refused for a value
        outside 0 to 65535 (nothing sent); LinkDown when the link is down.
        """
        self._write(address, first, values, function_code)

    def write_coils(
        self, address: int, first: int, values: Sequence[Union[bool, int]], function_code: int = 15
    ) -> None:
        """Writes coils from ``first`` on, each True/False or 1/0, as
        ``write_registers`` writes registers: function code 15 for 1 to 1968
        coils, 5 for one. A value other than 0 or 1 is Refused."""
        self._write(address, first, values, function_code)

    def set_value(self, address: int, section: str, value: Union[str, int], channel: int = 0) -> None:
        """Sends a set and waits for the device to acknowledge it
        (``DLL_ZelSetValue``). YD/T 1363.3: ``section`` names the profile's
        set section, ``value`` its two INFO characters; DCON: ``channel`` is
        the output (0 to 9) and ``value`` its number ("1" on, "0" off), and
        ``section`` is not used.

        DeviceException with the device's ``device_code`` (the RTN; DCON 1
        for ``?AA``, 2 for ``!AA``); NoAnswer; Refused for a value, channel
        or section that makes no frame (nothing sent); LinkDown.
        """
        address = integer(address, "device address")
        channel = integer(channel, "channel")
        set_section = encode(section, "set section")
        text = encode(str(value), "value")
        return_code = ctypes.c_int(0)
        with self._call() as lib:
            result = lib.DLL_ZelSetValue(
                self.device_type, self._app, self._profile, self._ip, self.port, address, set_section, channel, text,
                ctypes.byref(return_code),
            )
            if result == E_EXCEPTION:
                raise failure(lib, result, device_code=return_code.value)
            checked(lib, result)

    # -- the rest ---------------------------------------------------------

    def report(self, address: int) -> DeviceReport:
        """What the channel has seen of device ``address`` (0 to 255)
        (``DLL_ZelGetDeviceReport``)."""
        address = integer(address, "device address")
        with self._call() as lib:
            result, report = _fill_report(lib, self.device_type, self._profile, self._ip, self.port, address)
            checked(lib, result)
        return DeviceReport._from_struct(report)

    def use_profile(self, address: int, profile: str, app_path: Optional[PathText] = None) -> None:
        """Device ``address`` polls, reads and sets by ``profile`` (read from
        ``app_path``, by default the channel's, ``/config``) from now on,
        over this channel's connection (``DLL_ZelUseProfile``); the channel's
        own profile name takes it back."""
        address = integer(address, "device address")
        name = encode(profile, "profile name")
        app = self._app if app_path is None else encode(os.fspath(app_path), "application path")
        with self._call() as lib:
            checked(lib, lib.DLL_ZelUseProfile(self.device_type, self._ip, self.port, address, app, name))


# -- the process-wide calls ---------------------------------------------------


def version() -> Tuple[int, int, int]:
    """The library's version, (major, minor, patch)."""
    lib = library()
    with gate.shared():
        number = lib.DLL_ZelGetVersion()
    return number // 10000, number // 100 % 100, number % 100


def error_text(code: int) -> str:
    """The library's short text for a result code."""
    code = integer(code, "code")
    lib = library()
    with gate.shared():
        return _native.code_text(lib, code)


def set_option(option: Union[Option, int], value: int) -> None:
    """Sets one option for every channel of the process (``DLL_ZelSetOption``);
    ArgumentError for an unknown option or a value out of its range."""
    option = integer(option, "option")
    value = integer(value, "value")
    lib = library()
    with gate.shared():
        checked(lib, lib.DLL_ZelSetOption(option, value))


def set_reply_wait(ms: int) -> None:
    """The wait for each answer, 100 to 60000 ms (default 2000), for every channel."""
    set_option(Option.REPLY_WAIT_MS, ms)


def set_connect_timeout(ms: int) -> None:
    """0 (default): a connect blocks as the system's does; 100 to 600000 ms:
    opens and reconnects give up after it (ConnectTimeout)."""
    set_option(Option.CONNECT_TIMEOUT_MS, ms)


def set_max_age(ms: int) -> None:
    """The oldest answer the read-outs hand out, 1 to 86400000 ms (default 120000)."""
    set_option(Option.MAX_AGE_MS, ms)


def check_profile(app_path: PathText, profile: str, device_type: Union[DeviceType, int]) -> List[str]:
    """The problems the library finds in ``<app_path>/config/<profile>`` for
    the device type, one line each ("line 5: unknown key startadr in
    [request1]; did you mean startaddr?"); empty for a clean profile
    (``DLL_ZelCheckProfile``). ArgumentError for a missing file."""
    app = encode(os.fspath(app_path), "application path")
    name = encode(profile, "profile name")
    device_type = integer(device_type, "device type")
    lib = library()
    with gate.shared():
        result, text = _native.sized_text(
            lib, lambda buffer, size: lib.DLL_ZelCheckProfile(app, name, device_type, buffer, size), 1024
        )
        checked(lib, result)
    return decode(text).splitlines()


LogHandler = Callable[[str, int, str, str], None]
_log_callback: Optional[object] = None
_log_lock = threading.Lock()


def set_log_handler(handler: Optional[LogHandler]) -> None:
    """Sends the library's log lines to ``handler(module, line, category,
    text)``; None restores the library's own sink. The handler is called on
    the calling threads and on the channels' receive threads; it must not
    call Zelvane."""
    global _log_callback

    def forward(_context: Optional[int], module: bytes, line: int, category: bytes, text: bytes) -> None:
        assert handler is not None
        handler(decode(module), line, decode(category), decode(text))

    callback = _native.LogHandlerType(forward) if handler else _native.LogHandlerType()
    lib = library()
    with _log_lock, gate.shared():
        lib.DLL_ZelSetLogHandler(callback, None)
        # Once the call returned the old handler is not called again.
        _log_callback = callback if handler else None


@atexit.register
def _at_exit() -> None:
    # No receive thread may call into an interpreter that is going away.
    if _log_callback is not None:
        set_log_handler(None)
    for channel in list(_open_channels):
        channel.close()
