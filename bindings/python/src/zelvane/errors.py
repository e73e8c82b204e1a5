"""The library's result codes as exceptions.

Every failed call raises a subclass of :class:`ZelvaneError` whose ``code``
is the library's negative result code (``ZEL_E_*`` in zelvane.h) and whose
``reason`` is what ``DLL_ZelGetLastErrorText`` said right after the call.
"""
from __future__ import annotations

from typing import Dict, Optional, Type

OK = 0
E_ARGUMENT = -1
E_NO_CHANNEL = -2
E_NOT_POLLED = -3
E_NO_ANSWER = -4
E_STALE = -5
E_EXCEPTION = -6
E_CHECKSUM = -7
E_BUFFER = -8
E_REFUSED = -9
E_LINK = -10
E_TIMEOUT = -11


class ZelvaneError(Exception):
    """A call of the library failed.

    ``code`` is the result code, ``reason`` the library's text for this
    failure (it names the device, register or file), ``text`` the short fixed
    text of the code (``DLL_ZelErrorText``).
    """

    code: int = 0

    def __init__(self, code: int, reason: str, text: str = "") -> None:
        super().__init__(code, reason)
        self.code = code
        self.reason = reason
        self.text = text

    def __str__(self) -> str:
        if self.reason and self.text:
            return f"{self.reason} ({self.text})"
        return self.reason or self.text or f"result {self.code}"


class ArgumentError(ZelvaneError, ValueError):
    """An argument out of range, a null or over-long text (``ZEL_E_ARGUMENT``)."""


class NoChannel(ZelvaneError):
    """No channel is open under that key (``ZEL_E_NO_CHANNEL``)."""


class NotPolled(ZelvaneError):
    """No request of the profile covers the value asked for (``ZEL_E_NOT_POLLED``)."""


class NoAnswer(ZelvaneError):
    """The latest poll, write or set got no valid answer (``ZEL_E_NO_ANSWER``)."""


class Stale(ZelvaneError):
    """The answer is older than the maximum age (``ZEL_E_STALE``)."""


class DeviceException(ZelvaneError):
    """The device answered with an error (``ZEL_E_EXCEPTION``).

    ``device_code`` is what the device said where the call learns it: the
    Modbus exception code of a write, the YD/T 1363.3 RTN of a set, 1 for a
    DCON ``?AA`` and 2 for ``!AA``. A read-out's reason names the code; its
    ``device_code`` is None.
    """

    def __init__(self, code: int, reason: str, text: str = "", device_code: Optional[int] = None) -> None:
        super().__init__(code, reason, text)
        self.device_code = device_code


class ChecksumError(ZelvaneError):
    """The reply filed fails its checksum or LENGTH (``ZEL_E_CHECKSUM``)."""


class BufferTooSmall(ZelvaneError):
    """A buffer was too small (``ZEL_E_BUFFER``); the wrappers size their own."""


class Refused(ZelvaneError):
    """A value the frame cannot carry; nothing was sent (``ZEL_E_REFUSED``)."""


class LinkDown(ZelvaneError):
    """The link is down, or could not be brought up (``ZEL_E_LINK``)."""


class ConnectTimeout(ZelvaneError):
    """The connect gave up after the connect time-out (``ZEL_E_TIMEOUT``)."""


_BY_CODE: Dict[int, Type[ZelvaneError]] = {
    E_ARGUMENT: ArgumentError,
    E_NO_CHANNEL: NoChannel,
    E_NOT_POLLED: NotPolled,
    E_NO_ANSWER: NoAnswer,
    E_STALE: Stale,
    E_EXCEPTION: DeviceException,
    E_CHECKSUM: ChecksumError,
    E_BUFFER: BufferTooSmall,
    E_REFUSED: Refused,
    E_LINK: LinkDown,
    E_TIMEOUT: ConnectTimeout,
}
for _code, _cls in _BY_CODE.items():
    _cls.code = _code


def error_class(code: int) -> Type[ZelvaneError]:
    """The exception class of a result code; ZelvaneError for one unknown."""
    return _BY_CODE.get(code, ZelvaneError)


class LibraryNotFound(OSError):
    """No Zelvane library could be loaded (see :func:`zelvane.library_path`)."""
