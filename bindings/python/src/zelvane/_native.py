"""Loading the library, the prototypes of its exports, and the calling rules.

The library is looked for, in this order:

1. the file named by the environment variable ZELVANE_LIBRARY (only that
   one: a wrong path is an error, not a reason to look elsewhere);
2. a libzelvane.so (Linux) or Zelvane.dll (Windows) in this package's folder;
3. the system's search, through ctypes.util.find_library.

It is loaded at the first call that needs it, so the variable may be set
after ``import zelvane``.
"""
from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import operator
import os
import threading
from typing import Any, Callable, Iterator, List, Optional, Set, Tuple, Type

from .errors import (
    E_ARGUMENT,
    E_BUFFER,
    ArgumentError,
    LibraryNotFound,
    ZelvaneError,
    error_class,
)

ENV_LIBRARY = "ZELVANE_LIBRARY"

_WINDOWS = os.name == "nt"
if _WINDOWS:
    # The library never starts Windows Sockets; the socket module does (WSAStartup) as it loads.
    import socket  # noqa: F401
# 32-bit Windows exports are __stdcall; WinDLL is the plain convention on 64 bits.
_Loader: Any = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
_FUNCTYPE: Any = ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE  # type: ignore[attr-defined]
_FILE_NAMES = ("Zelvane.dll",) if _WINDOWS else ("libzelvane.so", "libzelvane.so.0")
_SYSTEM_NAME = "Zelvane" if _WINDOWS else "zelvane"

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1

c_int = ctypes.c_int
c_uint = ctypes.c_uint
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p
P_INT = ctypes.POINTER(ctypes.c_int)
P_UINT = ctypes.POINTER(ctypes.c_uint)
P_USHORT = ctypes.POINTER(ctypes.c_ushort)


class DeviceReportStruct(ctypes.Structure):
    """ZelDeviceReport: thirteen 32-bit members, 52 bytes on every platform."""

    _fields_ = [
        ("cbSize", ctypes.c_uint),
        ("dwLatestSent", ctypes.c_uint),
        ("dwLatestAnswered", ctypes.c_uint),
        ("dwSinceAnswerMs", ctypes.c_uint),
        ("iLastCode", ctypes.c_int),
        ("dwPolls", ctypes.c_uint),
        ("dwAnswers", ctypes.c_uint),
        ("dwTimeouts", ctypes.c_uint),
        ("dwChecksumErrors", ctypes.c_uint),
        ("dwExceptions", ctypes.c_uint),
        ("dwLate", ctypes.c_uint),
        ("dwCopies", ctypes.c_uint),
        ("dwOutOfStep", ctypes.c_uint),
    ]


assert ctypes.sizeof(DeviceReportStruct) == 52, "ZelDeviceReport is 52 bytes"

# void handler(void* context, const char* module, int line, const char* category, const char* text)
LogHandlerType = _FUNCTYPE(None, c_void_p, c_char_p, c_int, c_char_p, c_char_p)

# name: (result, argument types), as include/zelvane.h declares them.
_KEY = [c_char_p, c_int, c_char_p, c_char_p, c_int]
_PROTOTYPES = {
    "DLL_ZelInit": (c_int, _KEY),
    "DLL_ZelUnInit": (None, _KEY),
    "DLL_ZelReConnection": (c_int, _KEY),
    "DLL_ZelDisConnection": (c_int, _KEY),
    "DLL_ZelMostDeviceRequestData": (c_int, [c_int, c_char_p, c_char_p, c_int, c_int]),
    "DLL_ZelModbusDeviceRequestData": (c_int, [c_int, c_char_p, c_int, c_int]),
    "DLL_ZelGetSocketStatus": (c_int, _KEY),
    "DLL_ZelSetLogHandler": (c_int, [LogHandlerType, c_void_p]),
    "DLL_ZelGetVersion": (c_int, []),
    "DLL_ZelErrorText": (c_char_p, [c_int]),
    "DLL_ZelSetOption": (c_int, [c_int, c_int]),
    "DLL_ZelModbusReadRegisters": (
        c_int,
        [c_int, c_char_p, c_int, c_int, c_int, c_int, c_int, P_USHORT, P_UINT],
    ),
    "DLL_ZelModbusWrite": (c_int, [c_int, c_char_p, c_int, c_int, c_int, c_int, c_int, P_USHORT, P_INT]),
    "DLL_ZelReadValue": (
        c_int,
        [c_char_p, c_int, c_char_p, c_char_p, c_int, c_int, c_char_p, ctypes.c_char_p, c_int, P_UINT],
    ),
    "DLL_ZelSetValue": (
        c_int,
        [c_int, c_char_p, c_char_p, c_char_p, c_int, c_int, c_char_p, c_int, c_char_p, P_INT],
    ),
    "DLL_ZelGetDeviceReport": (
        c_int,
        [c_int, c_char_p, c_char_p, c_int, c_int, ctypes.POINTER(DeviceReportStruct)],
    ),
    "DLL_ZelGetLastErrorText": (c_int, [ctypes.c_char_p, c_int]),
    "DLL_ZelCheckProfile": (c_int, [c_char_p, c_char_p, c_int, ctypes.c_char_p, c_int]),
    "DLL_ZelUseProfile": (c_int, [c_int, c_char_p, c_int, c_int, c_char_p, c_char_p]),
}


class Library:
    """The loaded library: one attribute per export, prototyped."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.handle = _Loader(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(self.handle, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)

    def __getattr__(self, name: str) -> Any:  # the prototyped exports, for type checkers
        raise AttributeError(name)


def _candidates() -> List[str]:
    named = os.environ.get(ENV_LIBRARY)
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, name) for name in _FILE_NAMES if os.path.isfile(os.path.join(here, name))]
    system = ctypes.util.find_library(_SYSTEM_NAME)
    if system:
        found.append(system)
    return found


_library: Optional[Library] = None
_load_lock = threading.Lock()


def library() -> Library:
    """The library, loaded at the first call; LibraryNotFound when none loads."""
    global _library
    if _library is not None:
        return _library
    with _load_lock:
        if _library is None:
            candidates = _candidates()
            failures = []
            for path in candidates:
                try:
                    _library = Library(path)
                    break
                except (OSError, AttributeError) as error:
                    failures.append(f"{path}: {error}")
            if _library is None:
                if not candidates:
                    raise LibraryNotFound(
                        f"no Zelvane library: set {ENV_LIBRARY} to its path, put {_FILE_NAMES[0]} "
                        f"beside {os.path.dirname(os.path.abspath(__file__))}, or install it on the system"
                    )
                raise LibraryNotFound("Zelvane library not loaded: " + "; ".join(failures))
    return _library


def library_path() -> str:
    """The path (or the system's name) of the library in use, loading it if need be."""
    return library().path


class _Gate:
    """No call runs while DLL_ZelInit or DLL_ZelUnInit runs: any number of
    calls share the gate, an open or close has it alone. Callers are let in
    in the order they came, so that a stream of polls on other threads
    cannot hold an open off, nor a loop of opens the polls."""

    def __init__(self) -> None:
        self._cond = threading.Condition(threading.Lock())
        self._next = 0  # the ticket the next caller draws
        self._serving = 0  # the ticket whose turn it is
        self._gone: Set[int] = set()  # tickets of callers interrupted while they waited
        self._shared = 0
        self._alone = False

    def _wait_turn(self, ready: Callable[[int], bool]) -> None:
        ticket = self._next
        self._next += 1
        try:
            while not ready(ticket):
                self._cond.wait()
        except BaseException:
            # A KeyboardInterrupt in the wait: its turn passes on when it comes.
            if self._serving == ticket:
                self._advance()
            else:
                self._gone.add(ticket)
            raise
        self._advance()

    def _advance(self) -> None:
        self._serving += 1
        while self._serving in self._gone:
            self._gone.discard(self._serving)
            self._serving += 1
        self._cond.notify_all()

    @contextlib.contextmanager
    def shared(self) -> Iterator[None]:
        with self._cond:
            self._wait_turn(lambda ticket: self._serving == ticket and not self._alone)
            self._shared += 1
        try:
            yield
        finally:
            with self._cond:
                self._shared -= 1
                if self._shared == 0:
                    self._cond.notify_all()

    @contextlib.contextmanager
    def alone(self) -> Iterator[None]:
        with self._cond:
            self._wait_turn(lambda ticket: self._serving == ticket and not self._alone and not self._shared)
            self._alone = True
        try:
            yield
        finally:
            with self._cond:
                self._alone = False
                self._cond.notify_all()


gate = _Gate()


def encode(text: str, what: str) -> bytes:
    """A text as the library takes it: 8-bit, the system's file-name encoding
    (the ANSI code page on Windows), no NUL inside."""
    if isinstance(text, os.PathLike):
        text = os.fspath(text)
    if not isinstance(text, str):
        raise ArgumentError(E_ARGUMENT, f"{what} is not a text: {text!r}")
    try:
        data = text.encode("mbcs") if _WINDOWS else os.fsencode(text)
    except UnicodeError:
        raise ArgumentError(E_ARGUMENT, f"{what} {text!r} cannot be written in the system's encoding") from None
    if b"\0" in data:
        raise ArgumentError(E_ARGUMENT, f"{what} {text!r} holds a NUL character")
    return data


def decode(data: Optional[bytes]) -> str:
    if not data:
        return ""
    return data.decode("mbcs", errors="replace") if _WINDOWS else os.fsdecode(data)


def integer(value: int, what: str) -> int:
    """A whole number that fits in the C int it is passed as (ctypes would wrap it)."""
    try:
        value = operator.index(value)
    except TypeError:
        raise ArgumentError(E_ARGUMENT, f"{what} is not a whole number: {value!r}") from None
    if not _INT_MIN <= value <= _INT_MAX:
        raise ArgumentError(E_ARGUMENT, f"{what} {value} does not fit in 32 bits")
    return value


def last_error_text(lib: Library) -> str:
    """This thread's reason of the last failed call."""
    result, text = sized_text(lib, lib.DLL_ZelGetLastErrorText, 512, limit=1 << 19)
    return decode(text) if result >= 0 else ""


def code_text(lib: Library, code: int) -> str:
    return decode(lib.DLL_ZelErrorText(code))


def failure(
    lib: Library, code: int, cls: Optional[Type[ZelvaneError]] = None, reason: Optional[str] = None, **extra: Any
) -> ZelvaneError:
    """The exception of a failed call, with the reason it left on this thread."""
    if reason is None:
        reason = last_error_text(lib)
    kind: Type[ZelvaneError] = cls or error_class(code)
    return kind(code, reason, code_text(lib, code), **extra)


def checked(lib: Library, result: int, **extra: Any) -> int:
    """A checked export's result: itself when not negative, else raised."""
    if result < 0:
        raise failure(lib, result, **extra)
    return result


def sized_text(
    lib: Library, fill: Callable[[Any, int], Any], start: int, raw: bool = False, limit: int = 1 << 24
) -> Tuple[int, bytes]:
    """Calls fill(buffer, size) with buffers of growing size until the text
    fits: (its result, the text up to its NUL, or with raw the whole buffer)."""
    size = start
    while True:
        buffer = ctypes.create_string_buffer(size)
        result = int(fill(buffer, size))
        if result != E_BUFFER or size >= limit:
            return result, buffer.raw if raw else buffer.value
        size *= 4
