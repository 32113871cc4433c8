# SPDX-License-Identifier: Apache-2.0
"""A python-can node on the vcan bus (interface 'socketcan', channel 'can0').

Sends a classic frame and a CAN FD frame, then prints every frame it receives
in candump form until it has seen the count given as argument (default 2).
"""
import sys

import can


def text(m):
    if m.is_error_frame:
        ident = "%08X" % (m.arbitration_id | 0x20000000)
    elif m.is_extended_id:
        ident = "%08X" % m.arbitration_id
    else:
        ident = "%03X" % m.arbitration_id
    if m.is_fd:
        flags = (1 if m.bitrate_switch else 0) | (2 if m.error_state_indicator else 0)
        return "%s##%X%s" % (ident, flags, m.data.hex().upper())
    if m.is_remote_frame:
        return ident + "#R"
    return ident + "#" + bytes(m.data).hex().upper()


def main():
    wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    with can.Bus(interface="socketcan", channel="can0", fd=True) as bus:
        print("python-can ready", flush=True)
        bus.send(can.Message(arbitration_id=0x321, data=b"\xc0\xff\xee", is_extended_id=False))
        bus.send(can.Message(arbitration_id=0x12345, data=bytes(range(12)), is_extended_id=True,
                             is_fd=True, bitrate_switch=True))
        for _ in range(wanted):
            m = bus.recv(10.0)
            if m is None:
                print("timeout", flush=True)
                return 1
            kind = "error" if m.is_error_frame else "data"
            print("rx %s %s %s channel=%s" % (text(m), kind, "rx" if m.is_rx else "tx", m.channel), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
