"""Profile devices (type 3): YD/T 1363.3 and DCON values and sets."""
from __future__ import annotations

from pathlib import Path
from typing import Iterator

import pytest

import zelvane
from conftest import IP


@pytest.fixture
def ups(gateway: int, app_dir: Path) -> Iterator[zelvane.Channel]:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "UpsUH11.ini", app_dir) as channel:
        yield channel


@pytest.fixture
def dio(gateway: int, app_dir: Path) -> Iterator[zelvane.Channel]:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "icpdas.ini", app_dir) as channel:
        yield channel


# (profile, address, command, value text) as the devices file answers them.
VALUES = [
    ("UpsUH11.ini", 1, "cmd-UIN", "220.500000"),
    ("UpsUH11.ini", 1, "cmd-BCAP", "95"),
    ("UpsUH11.ini", 1, "cmd-MODE", "1"),
    ("UpsUH11.ini", 1, "cmd-FAN", "1"),
    ("UpsUH11.ini", 1, "cmd-STAT", "10100000"),
    ("UpsUH11.ini", 1, "cmd-MODEL", "UH11-10K  "),
    ("dme3000.ini", 3, "cmd-UA", "1.000000"),
    ("dme3000.ini", 3, "cmd-FQ", "258"),
    ("dme3000.ini", 3, "cmd-ST", "1"),
    # 200 characters: more than the first buffer the read-out tries.
    ("serial-no.ini", 4, "cmd-SN", "0123456789" * 20),
]


@pytest.mark.parametrize("profile,address,command,expected", VALUES)
def test_poll_then_read_value(gateway: int, app_dir: Path, profile: str, address: int, command: str, expected: str) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, profile, app_dir) as channel:
        channel.poll(address)
        text, age = channel.read_value_aged(address, command)
        assert text == expected
        assert age >= 0
        assert channel.read_value(address, command) == expected


def test_a_command_no_request_lists_is_not_polled(ups: zelvane.Channel) -> None:
    ups.poll(1)
    with pytest.raises(zelvane.NotPolled) as caught:
        ups.read_value(1, "cmd-XX")
    assert "cmd-XX" in caught.value.reason


def test_a_reply_that_fails_its_checksum(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "badsum.ini", app_dir) as channel:
        channel.poll(5)
        with pytest.raises(zelvane.ChecksumError):
            channel.read_value(5, "cmd-UA")
        report = channel.report(5)
        assert report.checksum_errors == 1
        assert report.latest_answered == 0


def test_a_set_the_device_acknowledges(ups: zelvane.Channel) -> None:
    ups.set_value(1, "remote-ctrl", "10")
    report = ups.report(1)
    assert report.since_answer_ms is not None
    assert report.last_code is None


def test_a_set_the_device_refuses_raises_its_rtn(ups: zelvane.Channel) -> None:
    with pytest.raises(zelvane.DeviceException) as caught:
        ups.set_value(1, "remote-ctrl", "99")
    assert caught.value.device_code == 4
    assert "RTN 4" in caught.value.reason
    assert ups.report(1).last_code == 4


@pytest.mark.parametrize(
    "section,value,reason",
    [("remote-ctrl", "123", "refused"), ("no-such-set", "10", "no-such-set")],
    ids=["three characters", "no section"],
)
def test_a_set_that_makes_no_frame_is_refused(ups: zelvane.Channel, section: str, value: str, reason: str) -> None:
    with pytest.raises(zelvane.Refused) as caught:
        ups.set_value(1, section, value)
    assert reason in caught.value.reason


def test_a_dcon_output_is_set_and_read_back(dio: zelvane.Channel) -> None:
    dio.poll(5)
    assert dio.read_value(5) == "0503"
    dio.set_value(5, "", 1, channel=1)
    try:
        dio.poll(5)
        assert dio.read_value(5) == "0703"
    finally:
        dio.set_value(5, "", "0", channel=1)
    dio.poll(5)
    assert dio.read_value(5) == "0503"


def test_a_dcon_set_of_a_channel_out_of_range_is_refused(dio: zelvane.Channel) -> None:
    with pytest.raises(zelvane.Refused):
        dio.set_value(5, "", 1, channel=10)


def test_a_profile_device_has_no_registers(ups: zelvane.Channel) -> None:
    with pytest.raises(zelvane.ArgumentError) as caught:
        ups.read_registers(1, 0, 1)
    assert "device type 3" in caught.value.reason
