#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A master's session with the device over the user-space CAN bus, played with
python-can as an independent client: boot-up, SDO reads and writes, NMT, PDOs,
heartbeat, emergency, resets, the desktop notification, and the device's
console compared line by line with what it must print.

Usage: master_session.py --hub HUB --preload LIBVCAN --slave SLAVE
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 10.0


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--hub", required=True)
    p.add_argument("--preload", required=True)
    p.add_argument("--slave", required=True)
    return p.parse_args()


ARGS = parse_args()

# python-can opens a raw CAN socket: this process itself must run with the
# preload library, so start again with it when it is missing.
if ARGS.preload not in os.environ.get("LD_PRELOAD", ""):
    env = dict(os.environ)
    env["LD_PRELOAD"] = ARGS.preload
    env.setdefault("VCAN_NS", "session-%d" % os.getpid())
    os.execve(sys.executable, [sys.executable] + sys.argv, env)

import can  # noqa: E402  (after the preload is in place)

NS = os.environ["VCAN_NS"]
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


class Console:
    """The slave's console, split at newlines and carriage returns."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        buf = b""
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                break
            buf += chunk
            parts = re.split(rb"[\r\n]", buf)
            buf = parts.pop()
            with self.cond:
                self.lines.extend(p.decode(errors="replace") for p in parts)
                self.cond.notify_all()

    def wait(self, text, start=0):
        deadline = time.monotonic() + TIMEOUT
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def hub_listening():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        s.connect("\0vcan/%s/can0" % NS)
        return True
    except OSError:
        return False
    finally:
        s.close()


def wait_until(pred, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.02)
    return False


def fmt(msg):
    return "%03X#%s" % (msg.arbitration_id, msg.data.hex().upper())


class Master:
    def __init__(self, bus):
        self.bus = bus

    def send(self, text):
        ident, data = text.split("#")
        self.bus.send(can.Message(arbitration_id=int(ident, 16), data=bytes.fromhex(data), is_extended_id=False))

    def recv(self, pred, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            msg = self.bus.recv(left)
            if msg is not None and not msg.is_error_frame and pred(msg):
                return msg

    def frame(self, ident, timeout=TIMEOUT):
        m = self.recv(lambda m: m.arbitration_id == ident, timeout)
        return fmt(m) if m else None

    def sdo(self, request, timeout=TIMEOUT):
        self.send(request)
        return self.frame(0x5A0, timeout)

    def upload(self, index, sub):
        """SDO upload, expedited or segmented; the bytes, or None on abort."""
        r = self.sdo("620#40%02X%02X%02X00000000" % (index & 0xFF, index >> 8, sub))
        if r is None:
            return None
        data = bytes.fromhex(r[4:])
        if data[0] & 0xE0 != 0x40:
            return None
        if data[0] & 0x02:  # expedited
            n = 4 - ((data[0] >> 2) & 3) if data[0] & 1 else 4
            return data[4:4 + n]
        size = int.from_bytes(data[4:8], "little")
        out, toggle = b"", 0
        while True:
            seg = bytes.fromhex(self.sdo("620#%02X00000000000000" % (0x60 | toggle))[4:])
            n = 7 - ((seg[0] >> 1) & 7)
            out += seg[1:1 + n]
            toggle ^= 0x10
            if seg[0] & 1:
                break
        check(len(out) == size, "segmented upload of %04X:%d: %d bytes, announced %d" % (index, sub, len(out), size))
        return out

    def download(self, index, sub, payload):
        """Segmented SDO download; True when every step was confirmed."""
        mux = "%02X%02X%02X" % (index & 0xFF, index >> 8, sub)
        if self.sdo("620#21%s%08X" % (mux, int.from_bytes(len(payload).to_bytes(4, "little"), "big"))) != \
                "5A0#60%s00000000" % mux:
            return False
        toggle = 0
        for off in range(0, len(payload), 7):
            chunk = payload[off:off + 7]
            last = off + 7 >= len(payload)
            cmd = toggle | ((7 - len(chunk)) << 1) | (1 if last else 0)
            resp = self.sdo("620#%02X%s" % (cmd, (chunk + bytes(7 - len(chunk))).hex().upper()))
            if resp != "5A0#%02X00000000000000" % (0x20 | toggle):
                return False
            toggle ^= 0x10
        return True


def main():
    work = tempfile.mkdtemp(prefix="session-")
    log = os.path.join(work, "notify.log")
    witness = os.path.join(work, "witness")  # the slave runs in work/
    # A recording notify-send first in PATH: one record per call, the
    # argument count and every argument, NUL-separated.
    fake = os.path.join(work, "notify-send")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\0' \"$#\" \"$@\" >> '%s'\nprintf '\\n' >> '%s'\n" % (log, log))
    os.chmod(fake, 0o755)

    hub_env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    hub = subprocess.Popen([ARGS.hub], env=hub_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    slave = None
    try:
        if not check(wait_until(hub_listening), "hub listens"):
            return
        bus = can.Bus(interface="socketcan", channel="can0")
        master = Master(bus)
        slave_env = dict(os.environ)
        slave_env["PATH"] = work + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        # A sanitizer build of the slave runs with the (uninstrumented) preload library first.
        slave_env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
        slave = subprocess.Popen([ARGS.slave], env=slave_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 cwd=work)
        con = Console(slave.stdout)

        session(master, con, slave.pid, log, witness)
        bus.shutdown()
    finally:
        if slave is not None:
            slave.terminate()
            slave.wait(10)
        hub.terminate()
        hub.wait(10)


LED_LINE = re.compile(r"^> \x1b\[1m\x1b\[32m[O ]  \x1b\[1m\x1b\[31m[O ]\x1b\[0m$")

# What the console must show, in order, LED lines left out; a leading "re:" marks
# a regular expression for the lines whose numbers depend on the machine.
EXPECTED_CONSOLE = [
    "CANopen CiA 401 Linux example, compiled Jan 17 2016",
    "node-ID 32 on interface can0",
    r"re:rxbuf \d+",
    " setting bitrate not supported by SocketCan",
    "successful initialized CAN driver /dev/can0 with bit rate 250 Kbit/s",
    "successful initialized CANopen stack",
    r"re:Establishing handler for signal \d+",
    r"re:timer ID is 0x[0-9a-f]+",
    "successful set up CANopen timer",
    "successful registered NMT indication",
    "successful registered CANopen Error control",
    "successful registered SDO read indication",
    "successful registered SDO write indication",
    "successful registered PDO write indication",
    "CAN: Bus On",
    "successfully enabled CAN driver",
    "Send out a dummy EMCY",
    "== Going into application loop ==",
    "COMM-Event Tr Queue Empty",
    "nmtInd: New NMT state 5",
    "pdoInd: pdo 1 received",
    "digout port: 1, value:0x01,   1",
    "digout port: 2, value:0x02,   2",
    "digout port: 3, value:0xff, 255",
    "digout port: 2, value:0xf0, 240",
    "hbInd: HB Event 0 node 5 nmtState: 127",
    "nmtInd: New NMT state 4",
    "nmtInd: New NMT state 127",
    "nmtInd: New NMT state 128",
    "nmtInd: New NMT state 129",
    "nmtInd: New NMT state 127",
    "nmtInd: New NMT state 129",
    "nmtInd: New NMT state 127",
]


def notifications(log):
    """Every recorded call of notify-send as its list of arguments."""
    try:
        raw = open(log, "rb").read()
    except FileNotFoundError:
        return []
    calls = []
    for rec in raw.split(b"\0\n"):
        if not rec:
            continue
        fields = rec.split(b"\0")
        calls.append([x.decode() for x in fields[1:]] if int(fields[0]) == len(fields) - 1 else None)
    return calls


def session(master, con, pid, log, witness):
    # The first frames: the boot-up, then the start-up emergency.
    first = [fmt(m) for m in (master.recv(lambda m: True), master.recv(lambda m: True)) if m is not None]
    check(first[:2] == ["720#00", "0A0#3412010102030405"], "first frames %s" % first[:2])
    check(con.wait("== Going into application loop ==") is not None, "start-up finished")
    check(wait_until(lambda: notifications(log) == [["CANopen started"]]), "start notification: %s" % notifications(log))

    # Reading objects in PRE-OPERATIONAL.
    check(master.upload(0x1000, 0) == bytes.fromhex("91018200"), "device type")
    check(master.upload(0x1008, 0) == b"Linux CANopen slave with 401 profile", "device name")
    check(master.upload(0x1018, 0) == bytes([4]), "identity count")
    for sub in (2, 3, 4):
        check(master.upload(0x1018, sub) == bytes(4), "identity %d" % sub)
    check(master.upload(0x1018, 1) is not None, "vendor-ID")
    with open("/proc/version", "rb") as f:
        version = f.readline()[:255]
    check(master.upload(0x2001, 0) == version + bytes(256 - len(version)), "kernel version line in 0x2001")
    check(master.upload(0x2002, 0) == pid.to_bytes(4, "little"), "process number in 0x2002")

    # Start: the transmit PDO with the two counters.
    master.send("000#0120")
    tpdo = master.recv(lambda m: m.arbitration_id == 0x1A0)
    check(tpdo is not None and len(tpdo.data) == 4, "transmit PDO after start")
    if tpdo is not None and len(tpdo.data) == 4:
        a = int.from_bytes(tpdo.data[0:2], "little")
        b = int.from_bytes(tpdo.data[2:4], "little")
        check(a + b == 5000, "counters %d + %d" % (a, b))

    # A receive PDO writes the three outputs and the console shows them.
    master.send("220#0102FF")
    check(con.wait("digout port: 3, value:0xff, 255") is not None, "outputs printed")

    # Polarity: 0x0F written to output 2 with mask 0xFF shows as 0xf0.
    check(master.sdo("620#2F026202FF000000") == "5A0#6002620200000000", "write 0x6202:2")
    check(master.sdo("620#2F0062020F000000") == "5A0#6000620200000000", "write 0x6200:2")
    i = con.wait("digout port: 2, value:0xf0, 240")
    check(i is not None, "polarity line")
    if i is not None:
        check(con.wait("> ", i + 1) == i + 1 and LED_LINE.match(con.lines[i + 1]) is not None,
              "LED line after the output line")

    # Heartbeat on: at once, then every second; off again.
    check(master.sdo("620#2B171000E8030000") == "5A0#6017100000000000", "heartbeat on")
    check(master.frame(0x720) == "720#05", "first heartbeat")
    t0 = time.monotonic()
    check(master.frame(0x720) == "720#05", "second heartbeat")
    check(time.monotonic() - t0 > 0.5, "heartbeat period")  # loose: delivery jitters under load
    check(master.sdo("620#2B17100000000000") == "5A0#6017100000000000", "heartbeat off")
    check(master.frame(0x720, 2.5) is None, "no heartbeat after 0")

    # A boot-up of another node, then a receive PDO that is too short.
    master.send("705#00")
    check(con.wait("hbInd: HB Event 0 node 5 nmtState: 127") is not None, "boot-up of node 5")
    master.send("220#01")
    check(master.frame(0x0A0) == "0A0#1082010100000000", "emergency for the short PDO")

    # Stopped: silent.
    master.send("000#0200")
    check(con.wait("nmtInd: New NMT state 4") is not None, "stopped")
    check(master.sdo("620#4000100000000000", 1.5) is None, "no SDO answer in STOPPED")
    check(master.frame(0x1A0, 1.5) is None, "no PDO in STOPPED")
    master.send("000#8000")
    check(con.wait("nmtInd: New NMT state 127") is not None, "pre-operational")

    # The notification text: shown as one literal argument, nothing else runs.
    text = "it's \"done\"; $(touch witness) `touch witness` & echo $HOME | rm -rf x"
    check(len(text) <= 100, "text fits")
    check(master.download(0x2100, 0, text.encode()), "write 0x2100")
    check(wait_until(lambda: len(notifications(log)) == 2), "second notification")
    calls = notifications(log)
    check(calls[-1:] == [[text]], "notification as one argument: %r" % calls[-1:])
    check(not os.path.exists(witness), "nothing else ran")

    # Reset node, then reset communication: NMT lines and a new boot-up each.
    master.send("000#8120")
    check(master.frame(0x720) == "720#00", "boot-up after reset node")
    master.send("000#8220")
    check(master.frame(0x720) == "720#00", "boot-up after reset communication")
    check(master.upload(0x6200, 1) == bytes([0]), "outputs reset by reset node")
    check(master.upload(0x1017, 0) == bytes(2), "heartbeat time back to its default")

    # The console, line by line, once its last line has come through the pipe.
    wait_until(lambda: len([l for l in con.lines if l and not LED_LINE.match(l)]) >= len(EXPECTED_CONSOLE))
    got = [l for l in con.lines if l and not LED_LINE.match(l)]
    for n, want in enumerate(EXPECTED_CONSOLE):
        have = got[n] if n < len(got) else None
        ok = have is not None and (re.fullmatch(want[3:], have) if want.startswith("re:") else have == want)
        check(ok, "console line %d: %r, expected %r" % (n + 1, have, want))
    check(len(got) == len(EXPECTED_CONSOLE), "console has %d lines: %r" % (len(got), got[len(EXPECTED_CONSOLE):]))


if __name__ == "__main__":
    main()
    print("%d passed, %d failed" % (0 if FAILURES else 1, 1 if FAILURES else 0))
    sys.exit(1 if FAILURES else 0)
