"""The package against zelsim: a simulated gateway on 127.0.0.1 with devices
of every family, and an application folder with their profiles.

ZELVANE_LIBRARY names the library under test and ZELSIM the simulator;
CTest sets both.
"""
from __future__ import annotations

import ctypes
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator

import pytest

HERE = Path(__file__).resolve().parent
PACKAGE_SOURCE = HERE.parent / "src"
EXAMPLES = Path(os.environ.get("ZELVANE_EXAMPLES", HERE.parents[2] / "examples"))

if str(PACKAGE_SOURCE) not in sys.path:
    sys.path.insert(0, str(PACKAGE_SOURCE))

import zelvane  # noqa: E402

IP = "127.0.0.1"

# The devices behind the gateway. RTU 7 and ASCII 21 hold the same tables, so
# that one profile and one set of expectations serves both Modbus types.
_MODBUS_TABLES = """\
holding.0 = 2305, 2298, 2311, 1250, 1180, 1320, 5002, 982, 8420, 1530
holding.size = 100
input.0 = 0x0001, 0x86A0
input.size = 100
coil.0 = 1, 0, 1, 0
coil.size = 16
"""

DEVICES = f"""\
; UPS, profile UpsUH11.ini: YD/T address 1. CID2 45 with INFO 99 is refused.
[yd 1]
ver = 21
cid1 = 2A
reply.41 = 00:0000805C430000484200005C43000047420000444100005A42
reply.42 = 00:000023001A00785F20
reply.43 = 00:000501
reply.44.01 = 00:000002
reply.51 = 00:554831312D31304B2020010241434D4520504F5745522053595354454D532020
reply.45.99 = 04

; profile dme3000.ini: YD/T address 3
[yd 3]
ver = 21
cid1 = 60
reply.42 = 00:0000803F0102
reply.44.01 = 00:05

; profile serial-no.ini: a text longer than the first buffer the read-out tries
[yd 4]
ver = 21
cid1 = 61
reply.42 = 00:{"0123456789" * 20}

; profile badsum.ini: every reply with a wrong checksum
[yd 5]
ver = 21
cid1 = 62
reply.42 = 00:0000803F0102
corrupt = 1

[rtu 7]
{_MODBUS_TABLES}
[ascii 21]
{_MODBUS_TABLES}
; DCON module 05: outputs 05, inputs 03
[dio 5]
status = 0503
"""

# request1-3 the meter's values, request4 and request5 the area the write
# tests use, request6 a block past the device's table (exception 2).
METER = """\
[request]
request_count=6
[request1]
funccode=3
startaddr=0
regnum=10
[request2]
funccode=4
startaddr=0
regnum=2
[request3]
funccode=1
startaddr=0
regnum=4
[request4]
funccode=3
startaddr=20
regnum=10
[request5]
funccode=1
startaddr=8
regnum=8
[request6]
funccode=3
startaddr=150
regnum=2
"""

ONE_REQUEST = """\
[request]
request_count=1
[request1]
funccode=3
startaddr=0
regnum=2
"""

SERIAL_NO = """\
[request]
protocol=YDT1363
request_count=1
[request1]
ver=21
cid1=61
cid2=42
length=0000
IsDataFlag=0
cmdcount=1
cmdlist=SN,
[cmd-SN]
Index=13
Len=200
Type=UINT
"""

BAD_SUM = """\
[request]
protocol=YDT1363
request_count=1
[request1]
ver=21
cid1=62
cid2=42
length=0000
IsDataFlag=0
cmdcount=1
cmdlist=UA,
[cmd-UA]
Index=13
Type=FLOAT
"""

# A profile with mistakes the check names.
TYPO = """\
[request]
request_count=2
[request1]
funccode=3
startadr=3000
regnum=4
regnum=8
"""


@pytest.fixture(scope="session")
def app_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """An application folder: the example profiles and the tests' own in config/."""
    app = tmp_path_factory.mktemp("app")
    config = app / "config"
    config.mkdir()
    for name in ("UpsUH11.ini", "dme3000.ini", "icpdas.ini"):
        shutil.copy(EXAMPLES / "config" / name, config / name)
    for name, text in {
        "meter.ini": METER,
        "one.ini": ONE_REQUEST,
        "serial-no.ini": SERIAL_NO,
        "badsum.ini": BAD_SUM,
        "typo.ini": TYPO,
    }.items():
        (config / name).write_text(text)
    return app


def _die_with_parent() -> None:
    # Linux: the simulator ends with the test run however that ends.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _zelsim(tmp_path_factory: pytest.TempPathFactory, *options: str) -> Iterator[int]:
    """zelsim on 127.0.0.1 with DEVICES and options: its port. Stopped at the end, always."""
    zelsim = os.environ.get("ZELSIM")
    if not zelsim:
        pytest.skip("ZELSIM names no zelsim program")
    devices = tmp_path_factory.mktemp("zelsim") / "devices.ini"
    devices.write_text(DEVICES)
    # --duration: a last stop should this run be killed before its own.
    process = subprocess.Popen(
        [zelsim, "--devices", str(devices), "--port", "0", "--bind", IP, "--duration", "1800000", *options],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        preexec_fn=_die_with_parent if sys.platform.startswith("linux") else None,
    )
    lines: "queue.Queue[str]" = queue.Queue()

    def drain() -> None:
        assert process.stdout is not None
        for line in process.stdout:
            lines.put(line)
        lines.put("")

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        seen: "list[str]" = []
        port = 0
        while not port:
            line = lines.get(timeout=60)
            if not line:
                pytest.fail("zelsim ended before it listened: " + "".join(seen))
            seen.append(line)
            found = re.search(r"zelsim: listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
        yield port
    finally:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        reader.join(timeout=30)


@pytest.fixture(scope="session")
def gateway(tmp_path_factory: pytest.TempPathFactory) -> Iterator[int]:
    """A transparent gateway to DEVICES: its port."""
    yield from _zelsim(tmp_path_factory)


@pytest.fixture(scope="session")
def tcp_gateway(tmp_path_factory: pytest.TempPathFactory) -> Iterator[int]:
    """A Modbus TCP gateway to the RTU devices of DEVICES: its port."""
    yield from _zelsim(tmp_path_factory, "--modbus-tcp")


@pytest.fixture(autouse=True)
def default_options() -> Iterator[None]:
    """Each test starts and ends with the library's default options."""
    yield
    zelvane.set_reply_wait(2000)
    zelvane.set_connect_timeout(0)
    zelvane.set_max_age(120000)


@pytest.fixture
def rtu(gateway: int, app_dir: Path) -> Iterator[zelvane.Channel]:
    with zelvane.Channel(IP, gateway, zelvane.DeviceType.MODBUS_RTU, "meter.ini", app_dir) as channel:
        yield channel


@pytest.fixture(
    params=[zelvane.DeviceType.MODBUS_RTU, zelvane.DeviceType.MODBUS_ASCII, zelvane.DeviceType.MODBUS_TCP],
    ids=["rtu", "ascii", "tcp"],
)
def modbus(request: pytest.FixtureRequest, app_dir: Path) -> Iterator["tuple[zelvane.Channel, int]"]:
    """A Modbus channel of each type, with the address of its device."""
    if request.param == zelvane.DeviceType.MODBUS_TCP:
        port = request.getfixturevalue("tcp_gateway")
    else:
        port = request.getfixturevalue("gateway")
    address = 21 if request.param == zelvane.DeviceType.MODBUS_ASCII else 7
    with zelvane.Channel(IP, port, request.param, "meter.ini", app_dir) as channel:
        yield channel, address
