#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of fuzz_device into tests/fuzz/corpus/.

Each seed is a readable scenario in the target's input encoding (see the
operations in fuzz_device.cpp): byte 0 selects the mode (even: frames,
odd: SDO and PDO procedures), then operations follow."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# entry numbers = positions in the device's od_description table
E = {"1000": 0, "1003_0": 2, "1014": 5, "1015": 6, "1017": 7, "1018_1": 9, "1029_1": 14,
     "1200_1": 17, "1400_1": 20, "1400_5": 24, "1600_0": 25, "1800_1": 30, "1800_3": 32,
     "1800_5": 34, "1A00_0": 35, "2001": 38, "2002": 39, "2100": 40, "3000_1": 42, "6200_1": 45}


def near(slot, offset, length, data):  # generic op 0: an identifier the device uses
    return [0, slot, offset, length] + list(data.ljust(8, b"\0"))


def std(id11, length, data, rtr=False):  # generic op 1
    return [1, (length << 1) | rtr, id11 & 0xFF, id11 >> 8] + list(data.ljust(8, b"\0"))


def ext(id29, length, data, rtr=False):  # generic op 2
    return [2, (length << 1) | rtr] + list(id29.to_bytes(4, "little")) + list(data.ljust(8, b"\0"))


def err(cls): return [3, cls]
def ticks(n): return [4, n]
def passes(n): return [5, n]
def failwrite(n): return [6, n]
def passall(on): return [7, on]
def nmt(cs_idx, all_nodes=False): return [8, cs_idx, 0 if all_nodes else 1]
def app(value, flags=0): return [9, value & 0xFF, value >> 8, flags]


# SDO mode operations: [entry, kind, ...]
def up(e): return [e, 0]
def exp(e, n, value): return [e, 1, n] + list(value.to_bytes(4, "little"))
def seg_init(e, size): return [e, 2, 0, size]
def seg_init_own(e): return [e, 2, 1]
def seg(e, toggle, n, last, data): return [e, 3, toggle | (n << 1) | last] + list(data.ljust(7, b"\0"))
def up_seg(e, toggle): return [e, 5, toggle]
def abort(e): return [e, 6, 1]
def cobid(tpdo, which): return [0, 7, tpdo, which]
def mapping(tpdo, sub, entry_or_count): return [0, 8, tpdo, sub, entry_or_count]
def param(tpdo, sub_minus_2, lo, hi): return [0, 9, tpdo, sub_minus_2, lo, hi]
def start_and_wait(t): return [0, 10, 1, t]


def text_segments(e, text):
    ops, toggle = seg_init(e, len(text)), 0
    chunks = [text[i:i + 7] for i in range(0, len(text), 7)] or [b""]
    for i, c in enumerate(chunks):
        last = i == len(chunks) - 1
        ops += seg(e, toggle, 7 - len(c), 1 if last else 0, c)
        toggle ^= 0x10
    return ops


SEEDS = {
    "frames_start_and_run": [0] + nmt(0) + ticks(60) + app(0x1234) + ticks(63) + nmt(2),
    "frames_sdo_upload": [0] + near(6, 0, 8, bytes.fromhex("4000100000000000")) + passes(4),
    "frames_heartbeat_on": [0] + near(6, 0, 8, bytes.fromhex("2B1710000A000000")) + ticks(20),
    "frames_bootup_other_nodes": [0] + std(0x705, 1, b"\0") + std(0x77F, 1, b"\0") + std(0x720, 1, b"\0"),
    "frames_bus_off_operational": [0] + nmt(0) + err(0x40) + passes(4) + err(0x20) + ticks(10),
    "frames_remote_passed": [0] + passall(1) + std(0x720, 0, b"", True) + std(0x1A0, 0, b"", True) + nmt(0)
    + std(0x1A0, 4, b"", True) + ticks(4),
    "frames_extended": [0] + passall(1) + ext(0x620, 8, bytes.fromhex("4000100000000000"))
    + ext(0x000, 2, b"\x01\x20") + passall(0) + ext(0x1A0, 8, b""),
    "frames_long_lengths": [0] + near(6, 0, 15, bytes.fromhex("4000100000000000")) + near(0, 0, 9, b"\x01\x20")
    + near(4, 0, 0, b""),
    "frames_write_failures": [0] + failwrite(1) + near(6, 0, 8, bytes.fromhex("4000100000000000")) + failwrite(2)
    + nmt(0) + ticks(30),
    "frames_rpdo_short_and_ok": [0] + nmt(0) + near(4, 0, 3, b"\x01\x02\x03") + near(4, 0, 2, b"\x01\x02")
    + ticks(5),
    "frames_reset_node_and_comm": [0] + nmt(0) + nmt(3) + passes(8) + nmt(4, True) + passes(8),
    "frames_flood_sdo": [0] + sum((near(6, 0, 8, bytes.fromhex("4000100000000000")) for _ in range(12)), [])
    + passes(8),
    "sdo_upload_every_entry": [1] + sum((up(e) for e in range(52)), []),
    "sdo_expedited_every_entry": [1] + sum((exp(e, 4, 0x01020304) for e in range(52)), []),
    "sdo_expedited_sizes": [1] + exp(E["2100"], 0, 0x41) + exp(E["2100"], 2, 0x4142) + exp(E["1017"], 3, 100)
    + exp(E["6200_1"], 3, 0xFF) + exp(E["1029_1"], 3, 2),
    "sdo_text_bye_after_long": [1] + text_segments(E["2100"], b"HelloWorld, this is long")
    + text_segments(E["2100"], b"Bye"),
    "sdo_text_option_like": [1] + text_segments(E["2100"], b"-w") + text_segments(E["2100"], b"--help"),
    "sdo_text_full_length": [1] + text_segments(E["2100"], b"x" * 100),
    "sdo_text_too_long": [1] + seg_init(E["2100"], 101) + text_segments(E["2100"], b"y" * 110)[4:],
    "sdo_text_aborted": [1] + text_segments(E["2100"], b"Old text") + seg_init(E["2100"], 20)
    + seg(E["2100"], 0, 0, 0, b"Goodbye") + abort(E["2100"]) + up(E["2100"]) + up_seg(E["2100"], 0),
    "sdo_text_toggle_error": [1] + seg_init(E["2100"], 20) + seg(E["2100"], 0, 0, 0, b"Goodbye")
    + seg(E["2100"], 0, 0, 0, b"Goodbye"),
    "sdo_segmented_numeric": [1] + seg_init_own(E["1017"]) + seg(E["1017"], 0, 5, 1, b"\x64\x00")
    + seg_init_own(E["3000_1"]) + seg(E["3000_1"], 0, 5, 1, b"\x01\x02"),
    "sdo_upload_segments": [1] + up(E["1018_1"]) + up(E["2001"]) + up_seg(E["2001"], 0) + up_seg(E["2001"], 0x10)
    + up_seg(E["2001"], 0x10),
    "pdo_tpdo_mapping_procedure": [1] + cobid(1, 0) + mapping(1, 0, 0) + mapping(1, 1, E["3000_1"])
    + mapping(1, 2, E["6200_1"]) + mapping(1, 0, 2) + cobid(1, 1) + start_and_wait(30),
    "pdo_rpdo_mapping_procedure": [1] + cobid(0, 7) + mapping(0, 0, 0) + mapping(0, 1, E["6200_1"])
    + mapping(0, 0, 1) + cobid(0, 8) + start_and_wait(5) + [0, 11] + near(4, 0, 1, b"\x55"),
    "pdo_restricted_cobids": [1] + cobid(1, 0) + cobid(1, 4) + cobid(1, 5) + cobid(1, 6) + cobid(1, 10)
    + cobid(1, 11) + cobid(0, 7) + cobid(0, 4) + cobid(0, 9) + start_and_wait(31),
    "pdo_tpdo_on_nmt_id": [1] + cobid(1, 0) + cobid(1, 4) + start_and_wait(31),
    "pdo_long_inhibit": [1] + cobid(1, 0) + param(1, 1, 0x20, 0x4E) + param(1, 3, 100, 0) + cobid(1, 1)
    + start_and_wait(31) + start_and_wait(31) + start_and_wait(31),
    "pdo_inhibit_to_zero": [1] + cobid(1, 0) + param(1, 1, 0x20, 0x4E) + cobid(1, 1) + start_and_wait(10)
    + cobid(1, 0) + param(1, 1, 0, 0) + cobid(1, 1) + start_and_wait(3),
    "pdo_event_time_short": [1] + param(1, 3, 1, 0) + start_and_wait(31) + param(0, 3, 1, 0) + start_and_wait(20),
    "pdo_transmission_types": [1] + cobid(1, 0) + param(1, 0, 253, 0) + param(1, 0, 0, 0) + param(1, 0, 255, 0)
    + cobid(1, 1) + start_and_wait(4),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, ops in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes(b & 0xFF for b in ops))
    print(f"{len(SEEDS)} seeds in {OUT}")


if __name__ == "__main__":
    main()
