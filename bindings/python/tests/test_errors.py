"""Bad arguments and the exceptions they raise, the process-wide calls and
the log handler."""
from __future__ import annotations

from pathlib import Path
from typing import Any, Callable, Dict, List, Tuple, Type

import pytest

import zelvane
from conftest import IP

Call = Callable[[Dict[str, Any]], Any]


def _channel(kind: zelvane.DeviceType, profile: str) -> Call:
    return lambda ctx: zelvane.Channel(IP, ctx["port"], kind, profile, ctx["app"])


def _on(kind: zelvane.DeviceType, profile: str, call: Callable[[zelvane.Channel], Any]) -> Call:
    def run(ctx: Dict[str, Any]) -> Any:
        with zelvane.Channel(IP, ctx["port"], kind, profile, ctx["app"]) as channel:
            return call(channel)

    return run


RTU = zelvane.DeviceType.MODBUS_RTU
PROFILE = zelvane.DeviceType.PROFILE

# (call, exception, words of its reason)
BAD_ARGUMENTS: List[Tuple[str, Call, Type[zelvane.ZelvaneError], str]] = [
    ("device type 9", lambda ctx: zelvane.Channel(IP, ctx["port"], 9, "meter.ini", ctx["app"]),
     zelvane.ArgumentError, "device type 9"),
    ("port 0", lambda ctx: zelvane.Channel(IP, 0, RTU, "meter.ini", ctx["app"]), zelvane.ArgumentError, "port 0"),
    ("port 70000", lambda ctx: zelvane.Channel(IP, 70000, RTU, "meter.ini", ctx["app"]),
     zelvane.ArgumentError, "port 70000"),
    ("long IP", lambda ctx: zelvane.Channel("127.0.0.1" + " " * 30, ctx["port"], RTU, "meter.ini", ctx["app"]),
     zelvane.ArgumentError, "longer than 31"),
    ("long application path", lambda ctx: zelvane.Channel(IP, ctx["port"], RTU, "meter.ini", "/x" * 200),
     zelvane.ArgumentError, "application path"),
    ("NUL in a profile name", lambda ctx: zelvane.Channel(IP, ctx["port"], PROFILE, "dme3000.ini\0x", ctx["app"]),
     zelvane.ArgumentError, "NUL"),
    ("port beyond 32 bits", lambda ctx: zelvane.Channel(IP, ctx["port"] + 2**32, RTU, "meter.ini", ctx["app"]),
     zelvane.ArgumentError, "32 bits"),
    ("function code 7", _on(RTU, "meter.ini", lambda ch: ch.read_registers(7, 0, 1, 7)), zelvane.ArgumentError, ""),
    ("count 0", _on(RTU, "meter.ini", lambda ch: ch.read_registers(7, 0, 0)), zelvane.ArgumentError, ""),
    ("count beyond any block", _on(RTU, "meter.ini", lambda ch: ch.read_registers(7, 0, 10**6)),
     zelvane.ArgumentError, "count"),
    ("device address 248", _on(RTU, "meter.ini", lambda ch: ch.read_registers(248, 0, 1)), zelvane.ArgumentError, ""),
    ("device address beyond 32 bits", _on(RTU, "meter.ini", lambda ch: ch.write_registers(7 + 2**32, 26, [1])),
     zelvane.ArgumentError, "32 bits"),
    ("register value 65536", _on(RTU, "meter.ini", lambda ch: ch.write_registers(7, 26, [65536])),
     zelvane.Refused, "65536"),
    ("coil value 2", _on(RTU, "meter.ini", lambda ch: ch.write_coils(7, 8, [2])), zelvane.Refused, ""),
    ("coil value 1.5", _on(RTU, "meter.ini", lambda ch: ch.write_coils(7, 8, [1.5])),  # type: ignore[list-item]
     zelvane.ArgumentError, "whole number"),
    ("no values", _on(RTU, "meter.ini", lambda ch: ch.write_registers(7, 26, [])), zelvane.ArgumentError, ""),
    ("a value of a Modbus channel", _on(RTU, "meter.ini", lambda ch: ch.read_value(7, "cmd-UA")),
     zelvane.ArgumentError, "device type 1"),
    ("report of address 256", _on(RTU, "meter.ini", lambda ch: ch.report(256)), zelvane.ArgumentError, "256"),
    ("a YD/T profile for a Modbus address", _on(RTU, "meter.ini", lambda ch: ch.use_profile(7, "dme3000.ini")),
     zelvane.ArgumentError, "YD/T"),
    ("a profile that is not there", _on(RTU, "meter.ini", lambda ch: ch.use_profile(7, "none.ini")),
     zelvane.ArgumentError, "none.ini"),
    ("reply wait 5 ms", lambda ctx: zelvane.set_reply_wait(5), zelvane.ArgumentError, "value 5 refused"),
    ("option 99", lambda ctx: zelvane.set_option(99, 1), zelvane.ArgumentError, "option 99"),
    ("check of a missing profile", lambda ctx: zelvane.check_profile(ctx["app"], "none.ini", 1),
     zelvane.ArgumentError, "no such file"),
]


@pytest.mark.parametrize("call,kind,words", [row[1:] for row in BAD_ARGUMENTS], ids=[row[0] for row in BAD_ARGUMENTS])
def test_a_bad_argument_raises_its_exception_with_the_reason(
    gateway: int, app_dir: Path, call: Call, kind: Type[zelvane.ZelvaneError], words: str
) -> None:
    with pytest.raises(kind) as caught:
        call({"port": gateway, "app": app_dir})
    error = caught.value
    assert type(error) is kind
    assert error.code == kind.code
    assert error.reason, "every failure has a reason"
    assert words in error.reason
    assert error.reason in str(error)


def test_every_code_has_its_class_and_text() -> None:
    classes = {code: zelvane.error_class(code) for code in range(-11, 0)}
    assert len(set(classes.values())) == 11
    for code, kind in classes.items():
        assert kind.code == code
        assert issubclass(kind, zelvane.ZelvaneError)
        assert zelvane.error_text(code) not in ("", "unknown result code")
    assert zelvane.error_class(-99) is zelvane.ZelvaneError
    assert zelvane.error_text(-99) == "unknown result code"
    assert issubclass(zelvane.ArgumentError, ValueError)


def test_version_is_the_library_version() -> None:
    major, minor, patch = zelvane.version()
    assert (major, minor, patch) >= (0, 1, 0)
    assert ".".join(map(str, (major, minor, patch))) == zelvane.__version__


def test_check_profile_names_each_problem(app_dir: Path) -> None:
    problems = zelvane.check_profile(app_dir, "typo.ini", zelvane.DeviceType.MODBUS_RTU)
    assert len(problems) == 3
    assert any("did you mean startaddr" in line for line in problems)
    assert zelvane.check_profile(app_dir, "meter.ini", zelvane.DeviceType.MODBUS_RTU) == []


def test_check_profile_gets_a_report_longer_than_its_first_buffer(app_dir: Path) -> None:
    keys = "".join(f"unknownkey{i:03}=1\n" for i in range(80))
    (app_dir / "config" / "many.ini").write_text("[request]\nrequest_count=0\n" + keys)
    try:
        problems = zelvane.check_profile(app_dir, "many.ini", 1)
    finally:
        (app_dir / "config" / "many.ini").unlink()
    unknown = [line for line in problems if "unknown key" in line]
    assert sum(len(line) + 1 for line in problems) > 1024
    assert [f"line {i + 3}: unknown key unknownkey{i:03} in [request]" for i in range(80)] == unknown


def test_the_log_handler_gets_the_lines_until_it_is_taken_back(gateway: int, app_dir: Path) -> None:
    lines: List[Tuple[str, int, str, str]] = []
    zelvane.set_log_handler(lambda module, line, category, text: lines.append((module, line, category, text)))
    try:
        with pytest.raises(zelvane.ArgumentError):
            zelvane.Channel(IP, 0, RTU, "meter.ini", app_dir)
    finally:
        zelvane.set_log_handler(None)
    assert any(text.endswith("Invalid argument") and category == "root" and module.endswith("Zelvane.cpp")
               for module, _, category, text in lines), lines
    seen = len(lines)
    with pytest.raises(zelvane.ArgumentError):
        zelvane.Channel(IP, 0, RTU, "meter.ini", app_dir)
    assert len(lines) == seen
