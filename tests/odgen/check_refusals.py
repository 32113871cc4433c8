#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The dictionary generator refuses a faulty description with exit status 1,
one message "FILE:LINE: what" that names the faulty line, and writes nothing.

Each case changes the device's own description (which the generator accepts,
checked first) in one place. Then a description without any pinned position
must be laid out by the generator alone.

  check_refusals.py ODGEN DESCRIPTION WORKDIR
"""

import os
import re
import subprocess
import sys

ODGEN, DESCRIPTION, WORK = sys.argv[1:4]

ENTRY = "ObjectType=0x7\nDataType=0x0005\nAccessType=rw\nDefaultValue=0\nPDOMapping=0\n"
SERVICES = "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO"
WITH_HB_CONSUMER = "Services=NMT SDO_SERVER ERRCTRL HB_CONSUMER EMCY TPDO RPDO"


def consumer(*defaults, count=None):
    """The sections of a heartbeat consumer object 0x1016 with these entry
    defaults, put behind [1015]; sub-index 0 is the number of entries unless
    count says otherwise."""
    text = ("Od.DefaultSlot=0\n\n[1016]\nParameterName=Consumer heartbeat time\nObjectType=0x8\n\n[1016sub0]\n"
            "ParameterName=Highest sub-index supported\nObjectType=0x7\nDataType=0x0005\nAccessType=const\n"
            "DefaultValue=%d\nPDOMapping=0\n" % (len(defaults) if count is None else count))
    for n, d in enumerate(defaults, 1):
        text += ("\n[1016sub%d]\nParameterName=Consumer heartbeat time %d\nObjectType=0x7\nDataType=0x0007\n"
                 "AccessType=rw\nDefaultValue=%s\nPDOMapping=0\nOd.Class=U32_ERRCTRL\n" % (n, n, d))
    return ("1015", "Od.DefaultSlot=0", text)


# name, edits [(section, old line, new lines)], where the message points
# (section, line), what it says (a regular expression)
# The service list with STORE.
SERVICES_STORE = ("OdDevice", "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO",
                  "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO STORE")

CASES = [
    ("index_twice", [("6202sub3", "Od.DefaultSlot=0", "Od.DefaultSlot=0\n\n[1000]\nParameterName=Again\n" + ENTRY)],
     ("6202sub3", "[1000]"), r"\[1000\] again \(first at line \d+\)"),
    ("subindex_twice_written_otherwise",
     [("1003sub1", "Od.DefaultSlot=1", "Od.DefaultSlot=1\n\n[1003sub00]\nParameterName=Again\n" + ENTRY)],
     ("1003sub00", None), r"\[1003sub00\] again"),
    ("key_twice", [("1017", "DataType=0x0006", "DataType=0x0006\nDataType=0x0006")],
     ("1017", "DataType=0x0006#2"), r"DataType again in \[1017\]"),
    ("default_above_unsigned8", [("1029sub1", "DefaultValue=0", "DefaultValue=256")],
     ("1029sub1", "DefaultValue=256"), r"DefaultValue '256' is outside UNSIGNED8 \(0\.\.255\)"),
    ("default_above_unsigned16", [("1800sub5", "DefaultValue=1000", "DefaultValue=0x10000")],
     ("1800sub5", "DefaultValue=0x10000"), r"outside UNSIGNED16"),
    ("default_negative_unsigned", [("6200sub1", "DefaultValue=0", "DefaultValue=-1")],
     ("6200sub1", "DefaultValue=-1"), r"outside UNSIGNED8"),
    ("default_with_node_id_beyond_32_bits", [("1014", "DefaultValue=$NODEID+0x80", "DefaultValue=$NODEID+0xFFFFFFF0")],
     ("1014", "DefaultValue=$NODEID+0xFFFFFFF0"), r"outside UNSIGNED32"),
    ("default_no_number", [("2002", "DefaultValue=0", "DefaultValue=zero")],
     ("2002", "DefaultValue=zero"), r"DefaultValue 'zero' is no number"),
    ("default_outside_its_limits", [("1800sub2", "HighLimit=255", "HighLimit=240")],
     ("1800sub2", "DefaultValue=254"), r"outside HighLimit 240"),
    ("mapping_of_a_service_class", [("1200sub1", "PDOMapping=0", "PDOMapping=1")],
     ("1200sub1", "PDOMapping=1"), r"PDOMapping=1 on class U32_SDO_SERVER, which no PDO can carry"),
    ("mapping_of_a_string", [("2100", "PDOMapping=0", "PDOMapping=1")],
     ("2100", "PDOMapping=1"), r"class VS_PTR, which no PDO can carry"),
    ("mapping_of_a_constant", [("1018sub2", "PDOMapping=0", "PDOMapping=1")],
     ("1018sub2", "PDOMapping=1"), r"PDOMapping=1 with AccessType=const"),
    ("mapped_entry_not_mappable", [("1A00sub1", "DefaultValue=0x30000110", "DefaultValue=0x10000020")],
     ("1A00sub1", "DefaultValue=0x10000020"), r"1000:0 is not mappable \(PDOMapping=0, line \d+\)"),
    ("receive_mapping_of_a_read_only_entry", [("1600sub1", "DefaultValue=0x62000108", "DefaultValue=0x30000110")],
     ("1600sub1", "DefaultValue=0x30000110"), r"a receive PDO writes 3000:1, whose AccessType forbids it"),
    ("mapping_with_the_wrong_length", [("1A00sub2", "DefaultValue=0x30000210", "DefaultValue=0x30000208")],
     ("1A00sub2", "DefaultValue=0x30000208"), r"3000:2 has 16 bits, not 8"),
    ("mapping_of_a_missing_entry", [("1600sub3", "DefaultValue=0x62000308", "DefaultValue=0x62000408")],
     ("1600sub3", "DefaultValue=0x62000408"), r"6200:4 is not in the dictionary"),
    ("class_of_an_unlisted_service", [("OdDevice", "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO",
                                       "Services=NMT SDO_SERVER ERRCTRL TPDO RPDO")],
     ("1001", "Od.Class=U8_EMCY"), r"class U8_EMCY belongs to the service EMCY, which \[OdDevice\] Services does not"),
    ("class_without_service", [("1029sub2", "Od.DefVal=0", "Od.DefVal=0\nOd.Class=U8_SYNC")],
     ("1029sub2", "Od.Class=U8_SYNC"), r"class U8_SYNC belongs to the service SYNC"),
    ("heartbeat_consumer_without_its_object", [("OdDevice", SERVICES, WITH_HB_CONSUMER)],
     ("OdDevice", WITH_HB_CONSUMER), r"service HB_CONSUMER needs the array 1016"),
    ("heartbeat_consumer_without_error_control",
     [("OdDevice", SERVICES, "Services=NMT SDO_SERVER HB_CONSUMER EMCY TPDO RPDO")],
     ("OdDevice", "Services=NMT SDO_SERVER HB_CONSUMER EMCY TPDO RPDO"),
     r"service HB_CONSUMER is a part of ERRCTRL, which Services does not list"),
    ("guarding_without_error_control",
     [("OdDevice", SERVICES, "Services=NMT SDO_SERVER GUARDING EMCY TPDO RPDO")],
     ("OdDevice", "Services=NMT SDO_SERVER GUARDING EMCY TPDO RPDO"),
     r"service GUARDING is a part of ERRCTRL, which Services does not list"),
    ("guard_time_without_the_service",
     [("1015", "Od.DefaultSlot=0", "Od.DefaultSlot=0\n\n[100C]\nParameterName=Guard time\nObjectType=0x7\n"
       "DataType=0x0006\nAccessType=rw\nDefaultValue=0\nPDOMapping=0\nOd.Class=U16_ERRCTRL\n")],
     ("100C", "Od.Class=U16_ERRCTRL"), r"class U16_ERRCTRL belongs to the service GUARDING"),
    ("heartbeat_consumer_entries_without_the_service", [consumer("0x00050064")],
     ("1016sub1", "Od.Class=U32_ERRCTRL"), r"class U32_ERRCTRL belongs to the service HB_CONSUMER"),
    ("heartbeat_consumer_class_elsewhere", [("2002", "Od.Slot=3", "Od.Class=U32_ERRCTRL")],
     ("2002", "Od.Class=U32_ERRCTRL"), r"class U32_ERRCTRL holds the heartbeat consumer's entries \(1016\), not 2002's"),
    ("heartbeat_consumer_node_watched_twice",
     [("OdDevice", SERVICES, WITH_HB_CONSUMER), consumer("0x00050064", "0x00060064", "0x000500C8")],
     ("1016sub3", "DefaultValue=0x000500C8"), r"\[1016sub3\] watches node 5, as \[1016sub1\] does"),
    ("heartbeat_consumer_entry_with_reserved_bits",
     [("OdDevice", SERVICES, WITH_HB_CONSUMER), consumer("0x00050064", "0x01060064")],
     ("1016sub2", "DefaultValue=0x01060064"), r"0x01060064 is no consumer entry"),
    ("heartbeat_consumer_entry_count_written_wrong",
     [("OdDevice", SERVICES, WITH_HB_CONSUMER), consumer("0x00050064", "0", count=3)],
     ("1016sub0", "DefaultValue=3"), r"\[1016sub0\] is 3, but 1016 has 2 entries"),
    ("heartbeat_consumer_entry_of_another_class",
     [("OdDevice", SERVICES, WITH_HB_CONSUMER), consumer("0x00050064", "0"), ("1016sub2", "Od.Class=U32_ERRCTRL", "")],
     ("1016sub2", None), r"the heartbeat consumer's entries are sub-indices 1\.\.2 of class U32_ERRCTRL"),
    ("unknown_class", [("2002", "Od.Slot=3", "Od.Slot=3\nOd.Class=U32_VARIABLE")],
     ("2002", "Od.Class=U32_VARIABLE"), r"unknown storage class U32_VARIABLE"),
    ("class_of_another_type", [("1000", "Od.Slot=2", "Od.Slot=2\nOd.Class=U16_VAR")],
     ("1000", "Od.Class=U16_VAR"), r"class U16_VAR holds u16, DataType 0x0007 is UNSIGNED32"),
    ("service_class_outside_its_objects", [("2002", "Od.Slot=3", "Od.Class=U32_TPDO")],
     ("2002", "Od.Class=U32_TPDO"), r"class U32_TPDO belongs in objects 1800\.\.19FF, not 2002"),
    ("unknown_key", [("1015", "DefaultValue=0", "DefualtValue=0")],
     ("1015", "DefualtValue=0"), r"unknown key DefualtValue in \[1015\]"),
    ("unknown_private_key", [("6200sub2", "Od.Slot=6", "Od.Slott=6")],
     ("6200sub2", "Od.Slott=6"), r"unknown key Od\.Slott"),
    ("unknown_device_key", [("OdDevice", "ReceiveBuffers=5", "ReceiveBuffers=5\nRxBuffers=5")],
     ("OdDevice", "RxBuffers=5"), r"unknown key RxBuffers in \[OdDevice\]"),
    ("sdo_block_transfer_not_a_switch", [("OdDevice", "ReceiveBuffers=5", "ReceiveBuffers=5\nSdoBlockTransfer=2")],
     ("OdDevice", "SdoBlockTransfer=2"), r"SdoBlockTransfer must be 0 or 1"),
    ("unknown_service", [("OdDevice", "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO",
                          "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO GFC")],
     ("OdDevice", "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO GFC"), r"unknown service GFC"),
    ("pinned_position_out_of_range", [("6202sub3", "Od.Slot=9", "Od.Slot=10")],
     ("6202sub3", "Od.Slot=10"), r"position 10 of od_u8 is out of range: ArraySize\.od_u8=10 \(line \d+\)"),
    ("pinned_position_taken_twice", [("6202sub3", "Od.Slot=9", "Od.Slot=8")],
     ("6202sub3", "Od.Slot=8"), r"position 8 of od_u8 is taken by line \d+"),
    ("constant_position_with_another_value", [("1018sub0", "Od.Slot=1", "Od.Slot=2")],
     ("1029sub0", "Od.Slot=2"), r"position 2 of od_const_u8 is taken by line \d+"),
    ("default_position_with_another_value", [("1800sub5", "Od.DefaultSlot=2", "Od.DefaultSlot=1")],
     ("3000sub2", "Od.DefaultSlot=1"), r"position 1 of od_const_u16 is taken by line \d+"),
    ("slot_on_a_service_entry", [("1015", "Od.DefaultSlot=0", "Od.DefaultSlot=0\nOd.Slot=1")],
     ("1015", "Od.Slot=1"), r"a service entry's table index is derived"),
    ("string_without_its_buffer", [("2001", "Od.Buffer=uname", "")],
     ("2001", None), r"class VS_PTR needs Od\.Buffer"),
    ("sub_index_count_written_wrong", [("1018", "ObjectType=0x9", "ObjectType=0x9\nSubNumber=0x4")],
     ("1018", "SubNumber=0x4"), r"SubNumber 4, but \[1018\] has 5"),
    ("object_list_written_by_hand", [("1000", "[1000]", "[OptionalObjects]\nSupportedObjects=0\n\n[1000]")],
     ("OptionalObjects", None), r"\[OptionalObjects\] is generated from the objects"),
    ("pdo_count_written_wrong", [("DeviceInfo", "CompactPDO=0", "CompactPDO=0\nNrOfTXPDO=2")],
     ("DeviceInfo", "NrOfTXPDO=2"), r"NrOfTXPDO=2, but the dictionary has 1"),
    ("sub_index_of_a_var", [("1017", "Od.DefaultSlot=0", "Od.DefaultSlot=0\n\n[1017sub1]\nParameterName=X\n" + ENTRY)],
     ("1017sub1", None), r"object 1017 is a VAR"),
    ("unknown_build_setting", [("1018sub1", "DefaultValue=@CO_VENDOR_ID@", "DefaultValue=@CO_VENDOR@")],
     ("1018sub1", "DefaultValue=@CO_VENDOR@"), r"@CO_VENDOR@ is no build setting"),
    ("repeat_of_no_sub_index", [("6202sub3", "Od.Slot=9", "Od.Slot=9\nOd.Repeat=0")],
     ("6202sub3", "Od.Repeat=0"), r"Od\.Repeat=0 from sub-index 3 leaves sub-indices 1\.\.254"),
    ("repeat_beyond_sub_index_254", [("6202sub3", "Od.Slot=9", "Od.Slot=9\nOd.Repeat=253")],
     ("6202sub3", "Od.Repeat=253"), r"Od\.Repeat=253 from sub-index 3"),
    ("repeat_of_an_object", [("1017", "Od.DefVal=0", "Od.DefVal=0\nOd.Repeat=2")],
     ("1017", "Od.Repeat=2"), r"Od\.Repeat in \[1017\]: only a sub-index section repeats"),
    ("repeat_onto_a_sub_index", [("6202sub2", "Od.Slot=8", "Od.Slot=8\nOd.Repeat=2")],
     ("6202sub2", "Od.Repeat=2"), r"\[6202sub2\] repeated onto \[6202sub3\] \(line \d+\)"),
    ("repeat_of_an_unknown_setting", [("6202sub3", "Od.Slot=9", "Od.Slot=9\nOd.Repeat=@GROUPS@")],
     ("6202sub3", "Od.Repeat=@GROUPS@"), r"@GROUPS@ is no build setting"),
    ("valued_without_repeat", [("6202sub3", "Od.Slot=9", "Od.Slot=9\nOd.Valued=1")],
     ("6202sub3", "Od.Valued=1"), r"Od\.Valued without Od\.Repeat in \[6202sub3\]"),
    ("valued_above_repeat", [("6202sub3", "Od.Slot=9", "Od.Slot=9\nOd.Repeat=1\nOd.Valued=2")],
     ("6202sub3", "Od.Valued=2"), r"Od\.Valued=2 outside 0\.\.Od\.Repeat \(1\)"),
    ("sub_index_placeholder_without_repeat",
     [("6200sub1", "ParameterName=Write output 8-bit 1", "ParameterName=Write output 8-bit @N@")],
     ("6200sub1", "ParameterName=Write output 8-bit @N@"), r"@N@ is no build setting"),
    ("line_neither_section_nor_key", [("1000", "PDOMapping=0", "PDOMapping=0\nPDOMapping")],
     ("1000", "PDOMapping"), r"'PDOMapping' is neither a section nor a key=value line"),
    # stored parameters (Od.Store)
    ("store_without_the_service", [("1017", "Od.DefaultSlot=0", "Od.DefaultSlot=0\nOd.Store=C")],
     ("1017", "Od.Store=C"), r"Od.Store without STORE in \[OdDevice\] Services"),
    ("store_set_unknown", [SERVICES_STORE, ("1017", "Od.DefaultSlot=0", "Od.DefaultSlot=0\nOd.Store=X")],
     ("1017", "Od.Store=X"), r"Od.Store 'X' \(C: communication, A: application\)"),
    ("store_application_set_on_communication",
     [SERVICES_STORE, ("1029sub1", "DefaultValue=0", "DefaultValue=0\nOd.Store=A")],
     ("1029sub1", "Od.Store=A"), r"Od.Store=A on 1029: the set holds objects 2000\.\.9FFF"),
    ("store_read_only", [SERVICES_STORE, ("1000", "Od.Slot=2", "Od.Slot=2\nOd.Store=C")],
     ("1000", "Od.Store=C"), r"Od.Store on a ro entry: only a writable number is stored"),
    ("store_process_data", [SERVICES_STORE, ("6202sub1", "Od.Slot=5", "Od.Slot=5\nOd.Store=A")],
     ("6202sub1", "Od.Store=A"), r"Od.Store on a PDO-mappable entry: process data is not stored"),
    ("store_service_without_stored_entries", [SERVICES_STORE],
     ("OdDevice", "Services=NMT SDO_SERVER ERRCTRL EMCY TPDO RPDO STORE"),
     r"STORE in Services, but no entry has Od.Store"),
]


def edit(text, section, old, new):
    lines = text.split("\n")
    start = lines.index("[%s]" % section)
    for i in range(start, len(lines)):
        if lines[i] == old:
            lines[i:i + 1] = new.split("\n") if new else []
            return "\n".join(lines)
        if i > start and lines[i].startswith("["):
            break
    raise SystemExit("case table: no line '%s' in [%s]" % (old, section))


def line_of(text, section, wanted):
    """The line number of `wanted` in [section] and after it, "text#n" its
    n-th match; None: the section's header line."""
    lines = text.split("\n")
    start = lines.index("[%s]" % section)
    if wanted is None:
        return start + 1
    nth = 1
    if "#" in wanted:
        wanted, n = wanted.rsplit("#", 1)
        nth = int(n)
    for i in range(start, len(lines)):
        if lines[i] == wanted:
            nth -= 1
            if nth == 0:
                return i + 1
    raise SystemExit("case table: no line '%s' in [%s]" % (wanted, section))


def run(path):
    outs = [os.path.join(WORK, n) for n in ("out.eds", "tables.h", "counts.h")]
    for o in outs:
        if os.path.exists(o):
            os.remove(o)
    p = subprocess.run([sys.executable, ODGEN, path, "--set", "CO_VENDOR_ID=0x00000000", "--set", "CO_NODE_ID=32",
                        "--eds", outs[0], "--tables", outs[1], "--counts", outs[2]],
                       capture_output=True, text=True, check=False)
    return p.returncode, p.stderr.strip(), [o for o in outs if os.path.exists(o)]


def main():
    os.makedirs(WORK, exist_ok=True)
    with open(DESCRIPTION, encoding="utf-8") as f:
        good = f.read()
    failed = 0
    status, err, written = run(DESCRIPTION)
    if status != 0 or len(written) != 3:
        print("FAIL the device's own description: status %d, %s" % (status, err))
        return 1
    with open(os.path.join(WORK, "tables.h"), encoding="utf-8") as f:
        entries = len(re.findall(r"^    \{\d+u, CO_DTYPE_", f.read(), re.M))
    print("ok   the device's own description is accepted")
    for name, edits, (section, at), message in CASES:  # the point is looked for from [section] on
        text = good
        for sec, old, new in edits:
            text = edit(text, sec, old, new)
        path = os.path.join(WORK, name + ".od.eds")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        line = line_of(text, section, at)
        status, err, written = run(path)
        want = re.compile(r"^%s:%d: .*%s" % (re.escape(path), line, message))
        problems = []
        if status != 1:
            problems.append("exit status %d, not 1" % status)
        if not want.search(err) or "\n" in err:
            problems.append("message '%s', not '%s:%d: %s'" % (err, os.path.basename(path), line, message))
        if written:
            problems.append("wrote %s" % ", ".join(written))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s: %s" % (name, err.replace(WORK + "/", "")))
    print("%d of %d refusals as expected" % (len(CASES) - failed, len(CASES)))
    failed += unpinned(good, entries)
    return 1 if failed else 0


def unpinned(good, entries):
    """Without a pinned position the generator packs the arrays: every
    variable its own element, no gaps, equal constants shared."""
    text = "\n".join(l for l in good.split("\n") if not re.match(r"^(Od\.Slot|Od\.DefaultSlot|ArraySize\.)", l))
    path = os.path.join(WORK, "unpinned.od.eds")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    status, err, written = run(path)
    if status != 0 or len(written) != 3:
        print("FAIL unpinned: status %d, %s" % (status, err))
        return 1
    with open(os.path.join(WORK, "tables.h"), encoding="utf-8") as f:
        tables = f.read()
    rows = re.findall(r"\{(\d+)u, CO_DTYPE_(\w+), (\w+), 0x[0-9A-F]+u, (\d+)u, 0u, 0u\}", tables)
    sizes = dict((m[0], int(m[1])) for m in re.findall(r"(od_\w+)\[(\d+)\]( = |;)", tables) if True)
    problems = []
    for cls, arr in (("U8_VAR", "od_u8"), ("U16_VAR", "od_u16"), ("U32_VAR", "od_u32"), ("VS_PTR", "od_vis_string")):
        slots = sorted(int(r[2].rstrip("u")) for r in rows if r[1] == cls)
        if slots != list(range(len(slots))) or sizes.get(arr) != len(slots):
            problems.append("%s: elements %s of %s[%s]" % (cls, slots, arr, sizes.get(arr)))
    consts = re.search(r"od_const_u8\[(\d+)\] = \{\n((?:    .*\n)*?)\};", tables)
    values = re.findall(r"^    (\w+),", consts.group(2), re.M) if consts else []
    if not values or len(values) != len(set(values)):
        problems.append("od_const_u8 holds %s: an equal constant not shared" % values)
    if len(rows) != entries:
        problems.append("%d rows, the pinned description gives %d" % (len(rows), entries))
    if problems:
        print("FAIL unpinned: " + "; ".join(problems))
        return 1
    print("ok   unpinned: packed, %d rows, od_const_u8 = {%s}" % (len(rows), ", ".join(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
