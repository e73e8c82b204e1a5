"""Opening, closing and the link of a channel."""
from __future__ import annotations

import socket
import threading
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

import zelvane
from conftest import IP


@pytest.fixture
def refusing_port() -> Iterator[int]:
    """A port bound on 127.0.0.1 that does not listen: every connect is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((IP, 0))
        yield s.getsockname()[1]


def test_a_channel_opens_connected_and_closes_at_the_end_of_with(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as channel:
        assert channel.connected
        assert not channel.closed
    assert channel.closed
    # Closed in the library too: another object of the key finds no channel.
    probe = zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir)
    try:
        assert probe.report(7).polls == 0
    finally:
        probe.close()
    channel.close()  # again: nothing


def test_calls_on_a_closed_channel_raise_no_channel(gateway: int, app_dir: Path) -> None:
    channel = zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "dme3000.ini", app_dir)
    channel.close()
    for call in (lambda: channel.poll(3), lambda: channel.read_value(3, "cmd-UA"), lambda: channel.connected):
        with pytest.raises(zelvane.NoChannel):
            call()


def test_two_objects_of_one_key_share_the_channel(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as first:
        first.poll(7)
        # The Modbus key has no profile name: this is the same channel.
        second = zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "one.ini", app_dir)
        assert second.read_registers(7, 0, 1) == [2305]
        second.close()
        with pytest.raises(zelvane.NoChannel) as caught:
            first.report(7)
        assert "no channel of device type 1" in caught.value.reason


def test_a_refused_connect_is_link_down(refusing_port: int, app_dir: Path) -> None:
    with pytest.raises(zelvane.LinkDown) as caught:
        zelvane.Channel(IP, refusing_port, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir)
    assert caught.value.code == -10
    assert f"connect 127.0.0.1:{refusing_port}" in caught.value.reason


def test_disconnect_and_reconnect(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as channel:
        channel.poll(7)
        channel.disconnect()
        assert not channel.connected
        with pytest.raises(zelvane.LinkDown):
            channel.write_registers(7, 26, [5])
        # What was filed stays readable while it is fresh.
        assert channel.read_registers(7, 0, 1) == [2305]
        channel.reconnect()
        assert channel.connected
        channel.write_registers(7, 26, [5])
        channel.poll(7)
        assert channel.read_registers(7, 26, 1) == [5]


def test_reconnect_of_a_channel_that_holds_its_link_is_link_down(gateway: int, app_dir: Path) -> None:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as channel:
        with pytest.raises(zelvane.LinkDown) as caught:
            channel.reconnect()
        assert "disconnect it first" in caught.value.reason
        channel.disconnect()
        channel.reconnect()
        assert channel.connected


def test_reconnect_to_a_gateway_gone_is_link_down(app_dir: Path) -> None:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((IP, 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    with zelvane.Channel(IP, port, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as channel:
        channel.disconnect()
        listener.close()
        with pytest.raises(zelvane.LinkDown) as caught:
            channel.reconnect()
        assert "refused" in caught.value.reason.lower()
        assert not channel.connected


def test_channels_on_threads_while_others_open_and_close(gateway: int, app_dir: Path) -> None:
    """Two threads poll and read without a pause while the main thread opens
    and closes a third channel: the package keeps every call out of the
    opens and closes, lets neither side hold the other off for good, and
    each thread gets its own values."""
    errors: List[BaseException] = []
    stop = threading.Event()
    rounds = [0, 0]

    def work(slot: int, device_type: zelvane.DeviceType, profile: str, read: Callable[[zelvane.Channel], None]) -> None:
        try:
            with zelvane.Channel(IP, gateway, device_type, profile, app_dir) as channel:
                while not stop.is_set():
                    read(channel)
                    rounds[slot] += 1
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    def read_meter(channel: zelvane.Channel) -> None:
        channel.poll(7)
        assert channel.read_registers(7, 0, 2) == [2305, 2298]

    def read_module(channel: zelvane.Channel) -> None:
        channel.poll(5)
        assert channel.read_value(5)[2:] == "03"

    threads = [
        threading.Thread(target=work, args=(0, zelvane.DeviceType.MODBUS_RTU, "meter.ini", read_meter)),
        threading.Thread(target=work, args=(1, zelvane.DeviceType.PROFILE, "icpdas.ini", read_module)),
    ]
    for thread in threads:
        thread.start()
    try:
        for _ in range(10):
            with zelvane.Channel(IP, gateway, zelvane.DeviceType.PROFILE, "dme3000.ini", app_dir) as channel:
                channel.poll(3)
                assert channel.read_value(3, "cmd-FQ") == "258"
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    assert not errors, errors
    assert all(rounds), rounds
