#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A small master for I/O modules with simulated lines (python-can): drives
input 1.0 of node NODE-ID through its control socket, high and then low, and
prints every transmit PDO that the bus carries meanwhile (TPDO 1 of node N is
0x180 + N: one byte per input group, 0x6000:1..m); then writes output 1.0
by receive PDO (0x200 + N: 0x6200:1..n) and reads the line back.

    build/bin/vcan run -- /usr/bin/python3 tests/master/io_inputs.py NODE-ID SOCKET

Exit 0 when only node NODE-ID sent TPDOs and the output followed, 1 when
not, 2 on a wrong call."""
import socket
import sys
import time

import can

TIMEOUT_S = 5.0


def sim(path, command):
    """One command to the module's control socket; its answer line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(TIMEOUT_S)
        s.connect(path)
        s.sendall(command.encode() + b"\n")
        return s.makefile().readline().strip()


def await_input(bus, node, level):
    """Prints the TPDOs until node's shows input 1.0 at level; the nodes seen."""
    seen = set()
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        msg = bus.recv(timeout=deadline - time.monotonic())
        if msg is None or not 0x181 <= msg.arbitration_id <= 0x1FF:
            continue
        sender = msg.arbitration_id - 0x180
        seen.add(sender)
        print(f"TPDO 0x{msg.arbitration_id:03X} node {sender}: inputs {msg.data.hex(' ')}")
        if sender == node and len(msg.data) > 0 and (msg.data[0] & 1) == level:
            return seen
    print(f"no TPDO of node {node} with input 1.0 = {level} within {TIMEOUT_S} s")
    sys.exit(1)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or not 1 <= int(sys.argv[1]) <= 127:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        sys.exit(2)
    node, path = int(sys.argv[1]), sys.argv[2]
    with can.Bus(interface="socketcan", channel="can0") as bus:
        seen = set()
        for level in (1, 0):
            print(f"set in 1.0 {level}: {sim(path, f'set in 1.0 {level}')}")
            seen |= await_input(bus, node, level)
        # The output lines' changes, streamed by the socket from "watch" on.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as watch:
            watch.settimeout(TIMEOUT_S)
            watch.connect(path)
            watch.sendall(b"watch\n")
            lines = watch.makefile()
            if lines.readline().strip() != "ok":
                sys.exit(1)
            bus.send(can.Message(arbitration_id=0x200 + node, data=[0x01, 0x00], is_extended_id=False))
            print(f"RPDO 0x{0x200 + node:03X} 01 00: {lines.readline().strip()}")
    print(f"get out 1.0: {sim(path, 'get out 1.0')}")
    if seen != {node} or sim(path, "get out 1.0") != "1":
        sys.exit(1)


main()
