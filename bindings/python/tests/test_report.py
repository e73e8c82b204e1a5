"""What a channel has seen of a device: DeviceReport."""
from __future__ import annotations

from pathlib import Path

import pytest

import zelvane
from conftest import IP


def test_a_fresh_channel_has_seen_nothing(modbus: "tuple[zelvane.Channel, int]") -> None:
    channel, address = modbus
    report = channel.report(address)
    assert report == zelvane.DeviceReport(
        latest_sent=0, latest_answered=0, since_answer_ms=None, last_code=None, polls=0, answers=0,
        timeouts=0, checksum_errors=0, exceptions=0, late=0, copies=0, out_of_step=0,
    )


def test_the_counts_of_two_polls(modbus: "tuple[zelvane.Channel, int]") -> None:
    channel, address = modbus
    # meter.ini has six requests; the device answers the last with exception 2.
    channel.poll(address)
    channel.poll(address)
    report = channel.report(address)
    assert (report.latest_sent, report.latest_answered) == (6, 6)
    assert (report.polls, report.answers, report.timeouts) == (12, 12, 0)
    assert (report.exceptions, report.last_code) == (2, 2)
    assert report.checksum_errors == 0
    assert report.since_answer_ms is not None
    # Another address on the channel has a report of its own.
    assert channel.report(address + 1).polls == 0


def test_a_silent_profile_device(gateway: int, app_dir: Path) -> None:
    zelvane.set_reply_wait(300)
    # No YD/T device answers at address 2.
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "dme3000.ini", app_dir) as channel:
        channel.poll(2)
        report = channel.report(2)
        assert (report.latest_sent, report.latest_answered, report.timeouts) == (2, 0, 2)
        assert report.since_answer_ms is None
        with pytest.raises(zelvane.NoAnswer):
            channel.read_value(2, "cmd-UA")

