# SPDX-License-Identifier: Apache-2.0
"""Sends a burst of SDO-request-like frames with python-can as fast as it can
(what a master's node scan does), then prints how many it sent."""
import sys

import can

count = int(sys.argv[1]) if len(sys.argv) > 1 else 127
with can.Bus(interface="socketcan", channel="can0") as bus:
    for i in range(count):
        bus.send(can.Message(arbitration_id=0x600 + i % 127 + 1, data=[0x40, 0x00, 0x10, 0, 0, 0, 0, 0],
                             is_extended_id=False))
    print("sent %d" % count, flush=True)
