#!/usr/bin/python3
"""Modbus devices over TCP, served by pymodbus (Debian's 3.0.0rc1): RTU or
ASCII frames, or Modbus TCP (the socket framer, MBAP headers).

    pymodbus_server.py --framer rtu|ascii|tcp [--port P]
                       --unit ID [--holding START=V,V,...]... [--input START=V,...]...
                                 [--coils START=B,B,...]...
                       [--unit ID ...]... [--run -- COMMAND [ARGS...]]

Each --unit starts a device; the --holding, --input and --coils blocks after
it belong to it. Registers outside the given blocks are answered with an
exception; unit ids that were not given get no answer at all. Listens on
127.0.0.1 only; port 0 (the default) picks a free port. Prints "READY <port>"
once listening. SIGUSR1 closes every client connection and keeps listening;
ends on SIGTERM or when its standard input reaches end of file (the parent
died or let go). With --run it starts COMMAND with every "{port}" in its
arguments replaced by the port, serves until the command ends and exits with
its exit code; standard input is then not watched.
"""

import asyncio
import logging
import os
import signal
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext
from pymodbus.datastore.store import ModbusSparseDataBlock
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server import StartAsyncTcpServer

FRAMERS = {"rtu": ModbusRtuFramer, "ascii": ModbusAsciiFramer, "tcp": ModbusSocketFramer}
BLOCKS = {"--holding": "h", "--input": "i", "--coils": "c"}


def fail(text):
    print(f"pymodbus_server: {text}", file=sys.stderr)
    sys.exit(2)


def parse_block(blocktext):
    start, sep, values = blocktext.partition("=")
    if not sep or not values:
        fail(f"bad register block '{blocktext}'")
    try:
        first = int(start, 0)
        return first, [int(v, 0) & 0xFFFF for v in values.split(",")]
    except ValueError:
        fail(f"bad register block '{blocktext}'")
    return None


def parse_args(argv):
    framer, port, units, watch_stdin, run = None, 0, {}, True, None
    current = None
    if "--run" in argv:
        at = argv.index("--run")
        argv, run = argv[:at], argv[at + 1:]
        if run[:1] == ["--"]:
            run = run[1:]
        if not run:
            fail("--run needs a command")
        watch_stdin = False
    args = iter(argv)
    for arg in args:
        if arg == "--no-stdin-watch":
            watch_stdin = False
            continue
        value = next(args, None)
        if value is None:
            fail(f"{arg} needs a value")
        if arg == "--framer":
            if value not in FRAMERS:
                fail(f"unknown framer '{value}'")
            framer = FRAMERS[value]
        elif arg == "--port":
            port = int(value)
        elif arg == "--unit":
            current = int(value, 0)
            if not 1 <= current <= 247:
                fail(f"bad unit id {current}")
            units[current] = {"h": {}, "i": {}, "c": {}}
        elif arg in BLOCKS:
            if current is None:
                fail(f"{arg} before --unit")
            start, values = parse_block(value)
            units[current][BLOCKS[arg]][start] = values
        else:
            fail(f"unknown option {arg}")
    if framer is None or not units:
        fail("--framer and at least one --unit are needed")
    return framer, port, units, watch_stdin, run


async def serve(framer, port, units, watch_stdin, run):
    slaves = {
        unit: ModbusSlaveContext(
            hr=ModbusSparseDataBlock(maps["h"]),
            ir=ModbusSparseDataBlock(maps["i"]),
            co=ModbusSparseDataBlock(maps["c"]),
            di=ModbusSparseDataBlock({}),
            # Register numbers on the wire are the store's keys, as in libmodbus.
            zero_mode=True,
        )
        for unit, maps in units.items()
    }
    context = ModbusServerContext(slaves=slaves, single=False)

    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    if watch_stdin:
        fd = sys.stdin.fileno()

        def on_stdin():
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                loop.remove_reader(fd)
                stop.set()

        loop.add_reader(fd, on_stdin)

    server = await StartAsyncTcpServer(
        context=context,
        framer=framer,
        address=("127.0.0.1", port),
        allow_reuse_address=True,
        defer_start=True,
    )
    task = asyncio.create_task(server.serve_forever())
    serving = asyncio.ensure_future(server.serving)
    await asyncio.wait({serving, task}, return_when=asyncio.FIRST_COMPLETED)
    if not serving.done():
        fail("server did not start")
    def drop_connections():
        for connection in list(server.active_connections.values()):
            connection.transport.close()

    loop.add_signal_handler(signal.SIGUSR1, drop_connections)
    bound = server.server.sockets[0].getsockname()[1]
    print(f"READY {bound}", flush=True)

    code = 0
    if run:
        child = await asyncio.create_subprocess_exec(*(arg.replace("{port}", str(bound)) for arg in run))
        ended = asyncio.ensure_future(child.wait())
        await asyncio.wait({ended, asyncio.ensure_future(stop.wait())}, return_when=asyncio.FIRST_COMPLETED)
        if not ended.done():
            child.terminate()
            await ended
            code = 1
        else:
            code = child.returncode
    else:
        await stop.wait()
    await server.server_close()
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        pass
    return code


def main():
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr,
                        format="pymodbus_server %(levelname)s %(name)s: %(message)s")
    framer, port, units, watch_stdin, run = parse_args(sys.argv[1:])
    sys.exit(asyncio.run(serve(framer, port, units, watch_stdin, run)))


if __name__ == "__main__":
    main()
