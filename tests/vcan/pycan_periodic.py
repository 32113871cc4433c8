# SPDX-License-Identifier: Apache-2.0
"""python-can's send_periodic on the vcan bus: cyclic tasks of the broadcast
manager (CAN_BCM sockets), which the hub runs.

A task at 10 ms until the bus's own raw socket has seen 20 of its frames,
task.modify_data and 20 frames with the new data, task.stop and no frame after
it; a task with a duration, which sends int(duration / period) frames and ends
by itself; a task of remote frames (as a master's node guarding sends them).
Prints one line per step; exits 0 when every step passed.
"""
import sys
import time

import can


def same(m, want):
    return (m.arbitration_id == want.arbitration_id and m.is_remote_frame == want.is_remote_frame
            and (m.is_remote_frame or bytes(m.data) == bytes(want.data)))


def frames_until(bus, want, count, timeout=10.0):
    """True once `count` frames like `want` arrived within `timeout` seconds."""
    seen = 0
    deadline = time.monotonic() + timeout
    while seen < count:
        left = deadline - time.monotonic()
        m = bus.recv(left) if left > 0 else None
        if m is None:
            return False
        seen += 1 if same(m, want) else 0
    return True


def take_queued(bus):
    while bus.recv(0) is not None:
        pass


def count_until_quiet(bus, ident, quiet, timeout=10.0):
    """Frames of `ident` until none came for `quiet` seconds (at most `timeout`)."""
    n = 0
    end = time.monotonic() + timeout
    last = time.monotonic()
    while time.monotonic() < end and time.monotonic() - last < quiet:
        m = bus.recv(quiet)
        if m is not None and m.arbitration_id == ident:
            n += 1
            last = time.monotonic()
    return n


def main():
    ok = True
    with can.Bus(interface="socketcan", channel="can0") as bus:
        print("python-can ready", flush=True)
        first = can.Message(arbitration_id=0x123, data=[1, 2, 3, 4], is_extended_id=False)
        task = bus.send_periodic(first, 0.01)
        step = frames_until(bus, first, 20)
        print("periodic %s" % ("ok" if step else "missing"), flush=True)
        ok = ok and step

        second = can.Message(arbitration_id=0x123, data=[5, 6, 7, 8], is_extended_id=False)
        task.modify_data(second)
        step = frames_until(bus, second, 20)
        print("modified %s" % ("ok" if step else "missing"), flush=True)
        ok = ok and step

        task.stop()
        take_queued(bus)  # what was sent before the stop
        after = count_until_quiet(bus, 0x123, 0.3)
        print("stopped, %d after" % after, flush=True)
        ok = ok and after == 0

        period, duration = 0.02, 0.2
        limited = can.Message(arbitration_id=0x124, data=[0xAA], is_extended_id=False)
        task = bus.send_periodic(limited, period, duration=duration)
        sent = count_until_quiet(bus, 0x124, 0.5)
        print("limited %d of %d" % (sent, int(duration / period)), flush=True)
        ok = ok and sent == int(duration / period)
        task.stop()

        guard = can.Message(arbitration_id=0x701, is_remote_frame=True, is_extended_id=False)
        task = bus.send_periodic(guard, 0.02)
        step = frames_until(bus, guard, 3)
        task.stop()
        take_queued(bus)
        after = count_until_quiet(bus, 0x701, 0.3)
        print("remote %s, %d after" % ("ok" if step else "missing", after), flush=True)
        ok = ok and step and after == 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
