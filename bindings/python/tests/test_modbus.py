"""Modbus RTU, ASCII and TCP channels: polls, read-outs, writes read back, and
what the devices answer as exceptions."""
from __future__ import annotations

import time
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest

import zelvane
from conftest import IP

ModbusChannel = Tuple[zelvane.Channel, int]

# (function code, first, count, the devices' values)
READS = [
    (3, 0, 3, [2305, 2298, 2311]),
    (3, 7, 3, [982, 8420, 1530]),
    (4, 0, 2, [1, 0x86A0]),
    (1, 0, 4, [1, 0, 1, 0]),
]


@pytest.mark.parametrize("function_code,first,count,expected", READS)
def test_poll_then_read_gives_the_device_values(
    modbus: ModbusChannel, function_code: int, first: int, count: int, expected: List[int]
) -> None:
    channel, address = modbus
    channel.poll(address)
    values, age = channel.read_registers_aged(address, first, count, function_code)
    assert values == expected
    assert age >= 0
    assert channel.read_registers(address, first, count, function_code) == expected


def test_coils_read_as_booleans(modbus: ModbusChannel) -> None:
    channel, address = modbus
    channel.poll(address)
    assert channel.read_coils(address, 0, 4) == [True, False, True, False]


def test_nothing_is_handed_out_before_the_first_poll(modbus: ModbusChannel) -> None:
    channel, address = modbus
    with pytest.raises(zelvane.NoAnswer) as caught:
        channel.read_registers(address, 0, 3)
    assert caught.value.code == -4


# (function code, first, values, the code that reads them back): each row
# writes its own registers, so that the rows do not see each other's values.
WRITES = [
    (16, 20, [400, 1, 65535], 3),
    (6, 24, [4711], 3),
    (15, 8, [1, 0, 1, 1], 1),
    (5, 13, [1], 1),
    (15, 14, [True, False], 1),
]


@pytest.mark.parametrize("function_code,first,values,read_code", WRITES)
def test_a_write_is_read_back_after_the_next_poll(
    modbus: ModbusChannel, function_code: int, first: int, values: List[int], read_code: int
) -> None:
    channel, address = modbus
    if function_code in (5, 15):
        channel.write_coils(address, first, values, function_code)
    else:
        channel.write_registers(address, first, values, function_code)
    channel.poll(address)
    assert channel.read_registers(address, first, len(values), read_code) == [int(v) for v in values]


def test_a_write_of_a_register_the_device_lacks_raises_its_exception(modbus: ModbusChannel) -> None:
    channel, address = modbus
    with pytest.raises(zelvane.DeviceException) as caught:
        channel.write_registers(address, 500, [1, 2])
    assert caught.value.device_code == 2
    assert caught.value.code == -6
    assert "exception 2" in caught.value.reason
    # The exception reply is the device's latest error.
    assert channel.report(address).last_code == 2


def test_a_polled_block_the_device_refuses_reads_as_its_exception(modbus: ModbusChannel) -> None:
    channel, address = modbus
    channel.poll(address)
    with pytest.raises(zelvane.DeviceException) as caught:
        channel.read_registers(address, 150, 2)
    assert "exception 2" in caught.value.reason
    # The other blocks of the same poll are unharmed.
    assert channel.read_registers(address, 0, 1) == [2305]


def test_registers_no_request_holds_are_not_polled(modbus: ModbusChannel) -> None:
    channel, address = modbus
    channel.poll(address)
    with pytest.raises(zelvane.NotPolled) as caught:
        channel.read_registers(address, 8, 4)
    assert caught.value.reason


def test_an_answer_older_than_the_maximum_age_is_stale(modbus: ModbusChannel) -> None:
    channel, address = modbus
    channel.poll(address)
    zelvane.set_max_age(1)
    # After the pause the answer is older than 1 ms, however fast or slow the machine.
    time.sleep(0.05)
    with pytest.raises(zelvane.Stale):
        channel.read_registers(address, 0, 1)
    zelvane.set_max_age(120000)
    assert channel.read_registers(address, 0, 1) == [2305]


@pytest.fixture
def quick_replies() -> Iterator[None]:
    """A short reply wait for the silent device (set back by default_options)."""
    zelvane.set_reply_wait(300)
    yield


@pytest.mark.usefixtures("quick_replies")
def test_a_silent_device_is_no_answer(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "one.ini", app_dir) as channel:
        channel.poll(9)
        with pytest.raises(zelvane.NoAnswer):
            channel.read_registers(9, 0, 2)
        with pytest.raises(zelvane.NoAnswer) as caught:
            channel.write_registers(9, 0, [1])
        assert "no valid answer" in caught.value.reason
        report = channel.report(9)
        assert (report.latest_sent, report.latest_answered, report.timeouts) == (1, 0, 1)
        assert report.since_answer_ms is None
        # The device beside it answers as before (with the usual wait: the machine may be busy).
        zelvane.set_reply_wait(2000)
        channel.poll(7)
        assert channel.read_registers(7, 0, 2) == [2305, 2298]


def test_an_address_polls_by_a_profile_of_its_own(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "one.ini", app_dir) as channel:
        channel.use_profile(7, "meter.ini")
        channel.poll(7)
        assert channel.read_registers(7, 0, 2, 4) == [1, 0x86A0]
        assert channel.report(7).latest_sent == 6
        # The channel's own profile takes it back.
        channel.use_profile(7, "one.ini")
        channel.poll(7)
        assert channel.report(7).latest_sent == 1
