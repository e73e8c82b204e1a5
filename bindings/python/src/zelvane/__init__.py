"""Zelvane from Python: a thin ctypes layer over libzelvane.so / Zelvane.dll.

    import zelvane

    with zelvane.Channel("10.0.0.5", 4001, zelvane.DeviceType.MODBUS_RTU, "meter.ini", "/opt/host") as meter:
        meter.poll(7)
        volts = meter.read_registers(7, 0, 3)          # holding registers 0 to 2 of device 7
        meter.write_registers(7, 20, [400, 1])         # confirmed by the device, or raised

Failures raise a subclass of ZelvaneError (NoAnswer, Stale, DeviceException,
...) with the library's code and its reason. The library is found through
ZELVANE_LIBRARY, beside this package, or on the system (see library_path).
"""
from ._native import ENV_LIBRARY, library_path
from .channel import (
    NEVER_ANSWERED,
    Channel,
    DeviceReport,
    DeviceType,
    LogHandler,
    Option,
    check_profile,
    error_text,
    set_connect_timeout,
    set_log_handler,
    set_max_age,
    set_option,
    set_reply_wait,
    version,
)
from .errors import (
    ArgumentError,
    BufferTooSmall,
    ChecksumError,
    ConnectTimeout,
    DeviceException,
    LibraryNotFound,
    LinkDown,
    NoAnswer,
    NoChannel,
    NotPolled,
    Refused,
    Stale,
    ZelvaneError,
    error_class,
)

__version__ = "0.1.0"

__all__ = [
    "ENV_LIBRARY",
    "NEVER_ANSWERED",
    "ArgumentError",
    "BufferTooSmall",
    "Channel",
    "ChecksumError",
    "ConnectTimeout",
    "DeviceException",
    "DeviceReport",
    "DeviceType",
    "LibraryNotFound",
    "LinkDown",
    "LogHandler",
    "NoAnswer",
    "NoChannel",
    "NotPolled",
    "Option",
    "Refused",
    "Stale",
    "ZelvaneError",
    "check_profile",
    "error_class",
    "error_text",
    "library_path",
    "set_connect_timeout",
    "set_log_handler",
    "set_max_age",
    "set_option",
    "set_reply_wait",
    "version",
]
