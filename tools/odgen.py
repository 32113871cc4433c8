#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""odgen: a device's object dictionary from its one description.

The description is the device's electronic data sheet (CiA 306) with the few
facts an EDS cannot carry in keys that begin with "Od." (EDS readers skip
keys they do not know) and one section [OdDevice]. From it come:

  --eds FILE     the EDS: the description without its private keys, sections
                 and ";;" comments, with @NAME@ replaced, the object lists,
                 SubNumber and NrOfRXPDO/NrOfTXPDO filled in;
  --tables FILE  the C++ tables (storage arrays, od_assign, od_description,
                 od_data_variables, the static PDO mappings) and their
                 compile-time checks, included by the device's start-up module;
  --counts FILE  a header with the counts the stack is sized by;
  --services FILE  the device's list of services (od_services[]): the record
                 of each service of Services=, in the order reset
                 communication runs their steps; the start-up hands it to
                 the stack (icoServicesInit).
With STORE in Services=, the tables also hold od_store_entries[] (index,
sub-index, size and set of every Od.Store entry) and the counts
CO_OD_STORE_CNT and CO_OD_IDENTITY, a hash of the device's vendor-ID, product
code and product name that a stored file carries, so that a file of another
device is known while a newer build of the same device loads its file entry
by entry.

Keys of an entry (a VAR object's section or a sub-index's):
  Od.Class=U8_VAR       storage class (CO_DTYPE_ without the prefix); without
                        it: <type>_CONST for AccessType=const, else <type>_VAR,
                        VS_PTR, OS_PTR or DOMAIN
  Od.Slot=N             pinned position in the class's array (VAR, CONST, PTR,
                        strings, domains); without it the next free one, or an
                        equal constant
  Od.DefaultSlot=N      pinned position of the default in the constant array
  Od.DefVal=0|1         the reset bit (CO_ATTR_DEFVAL); without it: set when
                        DefaultValue is not empty
  Od.Attr=0x20          further attribute bits (only 0x20)
  Od.Buffer=NAME        the application variable of a PTR, string or domain entry
  Od.Size=N             its size in bytes (strings, domains)
  Od.Eds=0              in the tables only, not in the EDS (a reserved entry)
  Od.Store=C|A          the entry is a stored parameter: C with the
                        communication parameters (0x1000..0x1FFF, what 0x1010
                        sub-index 2 saves), A with the application parameters
                        (0x2000..0x9FFF, sub-index 3); a writable number that
                        no PDO carries; needs STORE in Services=
  Od.Repeat=N           (a sub-index section) the section stands for N
                        sub-indices from its own on (N a number or @NAME@);
                        in its values @N@ is each copy's sub-index in decimal,
                        @NX@ in two hexadecimal digits
  Od.Valued=K           (with Od.Repeat) the first K copies take DefaultValue,
                        the others 0 (a mapping's unused entries)
[OdDevice]:
  Services=NMT SDO_SERVER ...   the services the device runs (they own the
                                service classes and use COBs); HB_CONSUMER,
                                the heartbeat consumer, is a part of ERRCTRL
                                compiled in only for a device that lists it:
                                its entries are 0x1016:1..N (U32_ERRCTRL);
                                GUARDING, node and life guarding, is
                                another part of ERRCTRL: its entries are
                                0x100C (U16_ERRCTRL) and 0x100D (U8_ERRCTRL)
  ReceiveBuffers=N, TransmitBuffers=N   the queues' sizes
  SdoBlockTransfer=0|1          optional, default 0: the SDO server with block
                                transfers both ways and segmented downloads
                                without a size (CO_SDO_BLOCK)
  ArraySize.<array>=N           a storage array's size, when it is to be
                                larger than its highest used position
  RemoteRequests=0|1            (optional, 0 without it) the transmit PDOs
                                answer remote frames (COB-ID bit 30 clear)
Service entries' table index is derived: the service number from the object
index (0x1200, 0x1400, 0x1600, 0x1800, 0x1A00 ...), the object index itself for
error control, EMCY, SYNC, TIME and store.

Every refusal names FILE:LINE and what is wrong; the exit status is then 1.
"""

import argparse
import io
import re
import struct
import sys

# ---- value types and storage classes ----

# EDS data type -> (value type, bits, minimum, maximum)
DATA_TYPES = {
    0x0001: ("u8", 1, 0, 1),  # BOOLEAN, held in an 8-bit class
    0x0002: ("i8", 8, -0x80, 0x7F),
    0x0003: ("i16", 16, -0x8000, 0x7FFF),
    0x0004: ("i32", 32, -0x80000000, 0x7FFFFFFF),
    0x0005: ("u8", 8, 0, 0xFF),
    0x0006: ("u16", 16, 0, 0xFFFF),
    0x0007: ("u32", 32, 0, 0xFFFFFFFF),
    0x0008: ("r32", 32, None, None),
    0x0009: ("vs", 0, None, None),
    0x000A: ("os", 0, None, None),
    0x000F: ("domain", 0, None, None),
}
TYPE_NAMES = {0x0001: "BOOLEAN", 0x0002: "INTEGER8", 0x0003: "INTEGER16", 0x0004: "INTEGER32",
              0x0005: "UNSIGNED8", 0x0006: "UNSIGNED16", 0x0007: "UNSIGNED32", 0x0008: "REAL32",
              0x0009: "VISIBLE_STRING", 0x000A: "OCTET_STRING", 0x000F: "DOMAIN"}
C_TYPES = {"u8": "UNSIGNED8", "u16": "UNSIGNED16", "u32": "UNSIGNED32", "i8": "INTEGER8", "i16": "INTEGER16",
           "i32": "INTEGER32", "r32": "REAL32"}
NUMERIC = tuple(C_TYPES)

# class name -> (number, value type, kind, owning service)
CLASSES = {}


def _classes():
    n = 0
    for kind in ("VAR", "CONST", "PTR"):
        for t in ("u8", "u16", "u32"):
            CLASSES["%s_%s" % (t.upper(), kind)] = [0, t, kind, None]
    for kind in ("VAR", "CONST", "PTR"):
        for t in ("i8", "i16", "i32"):
            CLASSES["%s_%s" % (t.upper(), kind)] = [0, t, kind, None]
    CLASSES.update({"VS_PTR": [0, "vs", "VS_PTR", None], "VS_CONST": [0, "vs", "VS_CONST", None],
                    "OS_PTR": [0, "os", "OS_PTR", None], "DOMAIN": [0, "domain", "DOMAIN", None]})
    for service, types in (("SDO_SERVER", "u8 u32"), ("SDO_CLIENT", "u8 u32"), ("TPDO", "u8 u16 u32"),
                           ("RPDO", "u8 u16 u32"), ("TMAP", "u8 u32"), ("RMAP", "u8 u32"),
                           ("ERRCTRL", "u8 u16 u32"), ("SYNC", "u8 u32"), ("EMCY", "u8 u16 u32"), ("TIME", "u32"),
                           ("STORE", "u32")):
        owner = {"TMAP": "TPDO", "RMAP": "RPDO"}.get(service, service)
        for t in types.split():
            CLASSES["%s_%s" % (t.upper(), service)] = [0, t, "SERVICE", owner]
    for kind in ("VAR", "CONST", "PTR"):
        CLASSES["R32_" + kind] = [0, "r32", kind, None]
    for name in CLASSES:  # the stack's numbering is the order above
        CLASSES[name][0] = n
        n += 1


_classes()

SERVICES = ("NMT", "SDO_SERVER", "SDO_CLIENT", "TPDO", "RPDO", "ERRCTRL", "HB_CONSUMER", "GUARDING", "SYNC", "EMCY", "TIME",
            "STORE", "LSS")
# The record a service module defines (colib/inc/ico_service.h) is named
# ico<Service>Service after the service (SDO_SERVER: icoSdoServerService);
# the transmit and the receive PDOs share the PDO module's one record, and the
# heartbeat consumer is a part of the error control's.
RECORD_OF = {"TPDO": "PDO", "RPDO": "PDO", "HB_CONSUMER": "ERRCTRL", "GUARDING": "ERRCTRL"}
# A service that runs only as a part of another.
PART_OF = {"HB_CONSUMER": "ERRCTRL", "GUARDING": "ERRCTRL"}
# The heartbeat consumer: its object, whose sub-indices 1..N are its entries,
# all of the error control's 32-bit class (the only entries of that class).
HB_CONSUMER_OBJECT = 0x1016
HB_CONSUMER_CLASS = "U32_ERRCTRL"
# Node and life guarding: the guard time and the life time factor.
GUARDING_OBJECTS = (0x100C, 0x100D)


def record_symbol(service):
    return "ico%sService" % "".join(w.capitalize() for w in RECORD_OF.get(service, service).split("_"))


# COBs each service takes: per service number for the numbered ones, one
# per entry for the heartbeat consumer.
COBS = {"NMT": 1, "ERRCTRL": 1, "GUARDING": 0, "EMCY": 1, "SYNC": 1, "TIME": 1, "STORE": 0, "LSS": 2}
COBS_EACH = {"SDO_SERVER": 2, "SDO_CLIENT": 2, "TPDO": 1, "RPDO": 1}
# Numbered services: the range of object indices that holds service n at base + n - 1.
NUMBERED = {"SDO_SERVER": (0x1200, 0x127F), "SDO_CLIENT": (0x1280, 0x12FF), "RPDO": (0x1400, 0x15FF),
            "RMAP": (0x1600, 0x17FF), "TPDO": (0x1800, 0x19FF), "TMAP": (0x1A00, 0x1BFF)}
# Classes whose values a PDO may carry: plain numbers and the EMCY and error
# control variables (the error register).
MAPPABLE_KINDS = ("VAR", "PTR")
MAPPABLE_SERVICES = ("EMCY", "ERRCTRL")
WRITABLE_KINDS = ("VAR", "PTR", "VS_PTR", "OS_PTR", "DOMAIN")

ENTRY_KEYS = {"ParameterName", "ObjectType", "DataType", "AccessType", "DefaultValue", "PDOMapping", "LowLimit",
              "HighLimit", "ObjFlags"}
OBJECT_KEYS = {"ParameterName", "ObjectType", "SubNumber", "ObjFlags"}
PRIVATE_KEYS = {"Od.Class", "Od.Slot", "Od.DefaultSlot", "Od.DefVal", "Od.Attr", "Od.Buffer", "Od.Size", "Od.Eds",
                "Od.Store"}
# The stored sets of Od.Store: the sub-index of 0x1010/0x1011 that saves the
# set, and the objects it may hold.
STORE_SETS = {"C": (2, 0x1000, 0x1FFF), "A": (3, 0x2000, 0x9FFF)}
REPEAT_KEYS = {"Od.Repeat", "Od.Valued"}
DEVICE_KEYS = {"Services", "ReceiveBuffers", "TransmitBuffers"}
# Keys of [OdDevice] a description may leave out.
OPTIONAL_DEVICE_KEYS = {"SdoBlockTransfer", "RemoteRequests"}
GENERATED_SECTIONS = ("MandatoryObjects", "OptionalObjects", "ManufacturerObjects")
ACCESS = {"ro": 0x1, "const": 0x1, "wo": 0x2, "rw": 0x3, "rwr": 0x3, "rww": 0x3}

ATTR_READ, ATTR_WRITE, ATTR_NUM, ATTR_MAP, ATTR_DEFVAL = 0x1, 0x2, 0x4, 0x8, 0x10


class Refusal(Exception):
    def __init__(self, line, text):
        super().__init__(text)
        self.line = line
        self.text = text


# ---- reading the description ----

class Section:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.keys = {}  # key -> (value, line)

    def get(self, key, default=None):
        return self.keys[key][0] if key in self.keys else default

    def at(self, key):
        return self.keys[key][1] if key in self.keys else self.line


def read_description(text):
    """Sections in file order, each line of the file with the section it belongs to."""
    sections, lines, current = [], [], None
    seen = {}
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        lines.append((raw, current))
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            if not line.endswith("]") or len(line) < 3:
                raise Refusal(n, "'%s' is no section header" % line)
            name = line[1:-1].strip()
            key = section_key(name)
            if key in seen:
                raise Refusal(n, "[%s] again (first at line %d)" % (name, seen[key]))
            seen[key] = n
            current = Section(name, n)
            sections.append(current)
            lines[-1] = (raw, current)
            continue
        if "=" not in line or current is None:
            raise Refusal(n, "'%s' is neither a section nor a key=value line" % line)
        key, value = (s.strip() for s in line.split("=", 1))
        if key in current.keys:
            raise Refusal(n, "%s again in [%s] (first at line %d)" % (key, current.name, current.keys[key][1]))
        current.keys[key] = (value, n)
    return sections, lines


OBJECT_RE = re.compile(r"^([0-9A-Fa-f]{4})$")
SUB_RE = re.compile(r"^([0-9A-Fa-f]{4})sub([0-9A-Fa-f]{1,2})$", re.IGNORECASE)


def section_key(name):
    m = OBJECT_RE.match(name)
    if m:
        return ("object", int(m.group(1), 16))
    m = SUB_RE.match(name)
    if m:
        return ("sub", int(m.group(1), 16), int(m.group(2), 16))
    return ("other", name.lower())


def number(text, line, what):
    t = text.strip()
    try:
        if re.match(r"^-?0[xX][0-9A-Fa-f]+$", t):
            return int(t, 16)
        if re.match(r"^-?[0-9]+$", t):
            return int(t, 10)
    except ValueError:
        pass
    raise Refusal(line, "%s '%s' is no number" % (what, text))


# ---- repeated sub-index sections ----

def repeat_count(sec, key, settings):
    text = sec.get(key)
    m = re.match(r"^@([A-Za-z_][A-Za-z0-9_]*)@$", text)
    if m:
        if m.group(1) not in settings:
            raise Refusal(sec.at(key), "@%s@ is no build setting (known: %s)" % (m.group(1), ", ".join(settings)))
        text = settings[m.group(1)]
    return number(text, sec.at(key), key)


def expand_repeats(sections, lines, settings):
    """Each sub-index section with Od.Repeat=N becomes N sections, in the
    sections and in the lines the EDS is written from."""
    copies = {}  # id(template) -> [(copy, n)]
    seen = {section_key(sec.name): sec.line for sec in sections}
    out_sections = []
    for sec in sections:
        key = section_key(sec.name)
        if not any(k in sec.keys for k in REPEAT_KEYS):
            out_sections.append(sec)
            continue
        if "Od.Repeat" not in sec.keys:
            raise Refusal(sec.at("Od.Valued"), "Od.Valued without Od.Repeat in [%s]" % sec.name)
        if key[0] != "sub":
            raise Refusal(sec.at("Od.Repeat"), "Od.Repeat in [%s]: only a sub-index section repeats" % sec.name)
        count = repeat_count(sec, "Od.Repeat", settings)
        valued = repeat_count(sec, "Od.Valued", settings) if "Od.Valued" in sec.keys else count
        if count < 1 or key[2] + count - 1 > 0xFE:
            raise Refusal(sec.at("Od.Repeat"), "Od.Repeat=%d from sub-index %d leaves sub-indices 1..254" %
                          (count, key[2]))
        if not 0 <= valued <= count:
            raise Refusal(sec.at("Od.Valued"), "Od.Valued=%d outside 0..Od.Repeat (%d)" % (valued, count))
        made = []
        for k in range(count):
            n = key[2] + k
            name = "%04Xsub%X" % (key[1], n)
            if k and ("sub", key[1], n) in seen:
                raise Refusal(sec.at("Od.Repeat"), "[%s] repeated onto [%s] (line %d)" %
                              (sec.name, name, seen[("sub", key[1], n)]))
            seen[("sub", key[1], n)] = sec.line
            copy = Section(name, sec.line)
            for k2, (value, line) in sec.keys.items():
                if k2 in REPEAT_KEYS:
                    continue
                if k2 == "DefaultValue" and k >= valued:
                    value = "0"
                copy.keys[k2] = (value.replace("@NX@", "%02X" % n).replace("@N@", "%d" % n), line)
            made.append((copy, n))
            out_sections.append(copy)
        copies[id(sec)] = made
    out_lines = []
    i = 0
    while i < len(lines):
        raw, sec = lines[i]
        if sec is None or id(sec) not in copies:
            out_lines.append((raw, sec))
            i += 1
            continue
        block = []
        while i < len(lines) and lines[i][1] is sec:
            block.append(lines[i][0])
            i += 1
        for copy, n in copies[id(sec)]:
            for raw in block:
                stripped = raw.strip()
                if stripped.startswith("["):
                    out_lines.append(("[%s]" % copy.name, copy))
                    continue
                if "=" in stripped and not stripped.startswith(";"):
                    k2 = stripped.split("=", 1)[0].strip()
                    if k2 in REPEAT_KEYS:
                        continue
                    if k2 in copy.keys:
                        out_lines.append(("%s=%s" % (k2, copy.keys[k2][0]), copy))
                        continue
                out_lines.append((raw, copy))
    return out_sections, out_lines


# ---- the dictionary ----

class Entry:
    def __init__(self, obj, sub, sec):
        self.obj, self.sub, self.sec = obj, sub, sec
        self.cls = self.vtype = self.kind = None
        self.attr = 0
        self.slot = self.def_slot = None
        self.value = None  # the default (numbers: base without the node-ID), or the text of a constant string
        self.symbol = None  # a build setting's name when the default is @NAME@
        self.text = None  # the default as written, for the C++ source
        self.table_idx = self.def_idx = 0
        self.buffer = None
        self.size = None
        self.in_eds = True
        self.store = None  # "C" or "A": the stored set (Od.Store)


class Object:
    def __init__(self, index, sec, code):
        self.index, self.sec, self.code = index, sec, code
        self.entries = []


class Dictionary:
    def __init__(self, path, settings):
        self.path = path
        self.settings = settings
        self.objects = {}
        self.services = []
        self.device = None
        self.array_sizes = {}  # array -> (size, line)

    # -- device section --

    def read_device(self, sec):
        if sec is None:
            raise Refusal(1, "no [OdDevice] section (Services=, ReceiveBuffers=, TransmitBuffers=)")
        self.device = sec
        for key, (value, line) in sec.keys.items():
            if key.startswith("ArraySize."):
                self.array_sizes[key[len("ArraySize."):]] = (number(value, line, key), line)
            elif key not in DEVICE_KEYS and key not in OPTIONAL_DEVICE_KEYS:
                raise Refusal(line, "unknown key %s in [OdDevice] (known: %s, ArraySize.<array>)" %
                              (key, ", ".join(sorted(DEVICE_KEYS | OPTIONAL_DEVICE_KEYS))))
        for key in sorted(DEVICE_KEYS):
            if key not in sec.keys:
                raise Refusal(sec.line, "[OdDevice] lacks %s" % key)
        for s in sec.get("Services").split():
            if s not in SERVICES:
                raise Refusal(sec.at("Services"), "unknown service %s (known: %s)" % (s, " ".join(SERVICES)))
            if s in self.services:
                raise Refusal(sec.at("Services"), "service %s listed twice" % s)
            self.services.append(s)
        for s, whole in PART_OF.items():
            if s in self.services and whole not in self.services:
                raise Refusal(sec.at("Services"), "service %s is a part of %s, which Services does not list" %
                              (s, whole))
        self.rec_buffers = number(sec.get("ReceiveBuffers"), sec.at("ReceiveBuffers"), "ReceiveBuffers")
        self.tr_buffers = number(sec.get("TransmitBuffers"), sec.at("TransmitBuffers"), "TransmitBuffers")
        if self.rec_buffers < 2:
            raise Refusal(sec.at("ReceiveBuffers"), "ReceiveBuffers must be 2 or more (the ring keeps one free)")
        if self.tr_buffers < 1:
            raise Refusal(sec.at("TransmitBuffers"), "TransmitBuffers must be 1 or more")
        self.sdo_block = 0
        if "SdoBlockTransfer" in sec.keys:
            self.sdo_block = number(sec.get("SdoBlockTransfer"), sec.at("SdoBlockTransfer"), "SdoBlockTransfer")
            if self.sdo_block not in (0, 1):
                raise Refusal(sec.at("SdoBlockTransfer"), "SdoBlockTransfer must be 0 or 1")
            if self.sdo_block and "SDO_SERVER" not in self.services:
                raise Refusal(sec.at("SdoBlockTransfer"), "SdoBlockTransfer=1 without the service SDO_SERVER")
        self.remote_requests = 0
        if sec.get("RemoteRequests") is not None:
            self.remote_requests = number(sec.get("RemoteRequests"), sec.at("RemoteRequests"), "RemoteRequests")
            if self.remote_requests not in (0, 1):
                raise Refusal(sec.at("RemoteRequests"), "RemoteRequests must be 0 or 1")

    # -- objects and entries --

    def add_object(self, index, sec):
        for key, (_, line) in sec.keys.items():
            if key not in ENTRY_KEYS | OBJECT_KEYS | PRIVATE_KEYS:
                raise Refusal(line, "unknown key %s in [%s]" % (key, sec.name))
        code = number(sec.get("ObjectType", ""), sec.at("ObjectType"), "ObjectType")
        if code not in (0x7, 0x8, 0x9):
            raise Refusal(sec.at("ObjectType"), "ObjectType 0x%X: only VAR (0x7), ARRAY (0x8) and RECORD (0x9)" % code)
        obj = Object(index, sec, code)
        if code == 0x7:
            for key in ("SubNumber",):
                if key in sec.keys:
                    raise Refusal(sec.at(key), "%s in a VAR object" % key)
            obj.entries.append(self.entry(obj, 0, sec))
        else:
            for key, (_, line) in sec.keys.items():
                if key not in OBJECT_KEYS:
                    raise Refusal(line, "%s belongs to the sub-index sections of an ARRAY or RECORD object" % key)
        self.objects[index] = obj

    def add_sub(self, index, sub, sec):
        obj = self.objects.get(index)
        if obj is None:
            raise Refusal(sec.line, "[%s] before or without its object's section [%04X]" % (sec.name, index))
        if obj.code == 0x7:
            raise Refusal(sec.line, "[%s]: object %04X is a VAR (ObjectType 0x7) and has no sub-indices" %
                          (sec.name, index))
        for key, (_, line) in sec.keys.items():
            if key not in ENTRY_KEYS | PRIVATE_KEYS:
                raise Refusal(line, "unknown key %s in [%s]" % (key, sec.name))
        if number(sec.get("ObjectType", ""), sec.at("ObjectType"), "ObjectType") != 0x7:
            raise Refusal(sec.at("ObjectType"), "a sub-index is ObjectType 0x7")
        obj.entries.append(self.entry(obj, sub, sec))

    def entry(self, obj, sub, sec):
        e = Entry(obj, sub, sec)
        for key in ("ParameterName", "DataType", "AccessType"):
            if key not in sec.keys:
                raise Refusal(sec.line, "[%s] lacks %s" % (sec.name, key))
        dtype = number(sec.get("DataType"), sec.at("DataType"), "DataType")
        if dtype not in DATA_TYPES:
            raise Refusal(sec.at("DataType"), "DataType 0x%04X is not supported (%s)" %
                          (dtype, ", ".join("0x%04X" % t for t in sorted(DATA_TYPES))))
        e.dtype = dtype
        e.vtype, bits, lo, hi = DATA_TYPES[dtype]
        access = sec.get("AccessType")
        if access not in ACCESS:
            raise Refusal(sec.at("AccessType"), "AccessType '%s' (ro, wo, rw, rwr, rww, const)" % access)
        # storage class
        if "Od.Class" in sec.keys:
            e.cls = sec.get("Od.Class")
            if e.cls.startswith("CO_DTYPE_"):
                e.cls = e.cls[len("CO_DTYPE_"):]
            if e.cls not in CLASSES:
                raise Refusal(sec.at("Od.Class"), "unknown storage class %s" % sec.get("Od.Class"))
        else:
            e.cls = default_class(e.vtype, access)
        _, cvtype, e.kind, owner = CLASSES[e.cls]
        where = sec.at("Od.Class")
        if cvtype != e.vtype:
            raise Refusal(where, "class %s holds %s, DataType 0x%04X is %s" %
                          (e.cls, cvtype, dtype, TYPE_NAMES[dtype]))
        if e.cls == HB_CONSUMER_CLASS:
            if obj.index != HB_CONSUMER_OBJECT:
                raise Refusal(where, "class %s holds the heartbeat consumer's entries (%04X), not %04X's" %
                              (e.cls, HB_CONSUMER_OBJECT, obj.index))
            owner = "HB_CONSUMER"
        elif owner == "ERRCTRL" and obj.index in GUARDING_OBJECTS:
            owner = "GUARDING"
        if owner is not None and owner not in self.services:
            raise Refusal(where, "class %s belongs to the service %s, which [OdDevice] Services does not list" %
                          (e.cls, owner))
        if (access == "const") != (e.kind in ("CONST", "VS_CONST")):
            raise Refusal(sec.at("AccessType"), "AccessType=%s with class %s: const goes with the CONST classes" %
                          (access, e.cls))
        # attributes
        e.attr = ACCESS[access]
        if e.vtype in NUMERIC:
            e.attr |= ATTR_NUM
        mapping = sec.get("PDOMapping", "0")
        if mapping not in ("0", "1"):
            raise Refusal(sec.at("PDOMapping"), "PDOMapping '%s' (0 or 1)" % mapping)
        if mapping == "1":
            if access == "const":
                raise Refusal(sec.at("PDOMapping"), "PDOMapping=1 with AccessType=const: a constant is no process data")
            if not (e.kind in MAPPABLE_KINDS or (e.kind == "SERVICE" and owner in MAPPABLE_SERVICES)):
                raise Refusal(sec.at("PDOMapping"), "PDOMapping=1 on class %s, which no PDO can carry" % e.cls)
            e.attr |= ATTR_MAP
        self.read_default(e, sec, lo, hi)
        if "Od.DefVal" in sec.keys:
            d = sec.get("Od.DefVal")
            if d not in ("0", "1"):
                raise Refusal(sec.at("Od.DefVal"), "Od.DefVal '%s' (0 or 1)" % d)
            if d == "1":
                e.attr |= ATTR_DEFVAL
        elif sec.get("DefaultValue", "") != "":
            e.attr |= ATTR_DEFVAL
        if "Od.Attr" in sec.keys:
            extra = number(sec.get("Od.Attr"), sec.at("Od.Attr"), "Od.Attr")
            if extra & ~0x20:
                raise Refusal(sec.at("Od.Attr"), "Od.Attr 0x%X: only bit 0x20 is free for the device" % extra)
            e.attr |= extra
        # positions
        for key in ("Od.Slot", "Od.DefaultSlot", "Od.Size"):
            if key in sec.keys:
                v = number(sec.get(key), sec.at(key), key)
                if not 0 <= v <= 0xFFFF:
                    raise Refusal(sec.at(key), "%s %d out of range (0..65535)" % (key, v))
                setattr(e, {"Od.Slot": "slot", "Od.DefaultSlot": "def_slot", "Od.Size": "size"}[key], v)
        if e.slot is not None and e.kind == "SERVICE":
            raise Refusal(sec.at("Od.Slot"), "Od.Slot on class %s: a service entry's table index is derived" % e.cls)
        if e.def_slot is not None and (e.kind in ("CONST", "VS_CONST") or e.vtype not in NUMERIC):
            raise Refusal(sec.at("Od.DefaultSlot"), "Od.DefaultSlot on class %s: %s" % (
                e.cls, "a constant is its own default" if e.kind == "CONST" else "no numeric default"))
        needs_buffer = e.kind in ("PTR", "VS_PTR", "OS_PTR", "DOMAIN")
        if needs_buffer != ("Od.Buffer" in sec.keys):
            raise Refusal(sec.at("Od.Buffer"), "class %s %s Od.Buffer" % (e.cls, "needs" if needs_buffer else "takes no"))
        if needs_buffer:
            e.buffer = sec.get("Od.Buffer")
            if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", e.buffer):
                raise Refusal(sec.at("Od.Buffer"), "Od.Buffer '%s' is no C++ name" % e.buffer)
        needs_size = e.kind in ("VS_PTR", "OS_PTR", "DOMAIN")
        if needs_size != (e.size is not None):
            raise Refusal(sec.at("Od.Size"), "class %s %s Od.Size" % (e.cls, "needs" if needs_size else "takes no"))
        if "Od.Eds" in sec.keys:
            if sec.get("Od.Eds") not in ("0", "1"):
                raise Refusal(sec.at("Od.Eds"), "Od.Eds '%s' (0 or 1)" % sec.get("Od.Eds"))
            e.in_eds = sec.get("Od.Eds") == "1"
        if "Od.Store" in sec.keys:
            self.read_store(e, sec, access, mapping)
        self.table_index(e)
        return e

    def read_store(self, e, sec, access, mapping):
        where = sec.at("Od.Store")
        kind = sec.get("Od.Store")
        if kind not in STORE_SETS:
            raise Refusal(where, "Od.Store '%s' (C: communication, A: application)" % kind)
        _, first, last = STORE_SETS[kind]
        if not first <= e.obj.index <= last:
            raise Refusal(where, "Od.Store=%s on %04X: the set holds objects %04X..%04X" %
                          (kind, e.obj.index, first, last))
        if "STORE" not in self.services:
            raise Refusal(where, "Od.Store without STORE in [OdDevice] Services")
        if e.vtype not in NUMERIC or not ACCESS[access] & ATTR_WRITE or access == "const":
            raise Refusal(where, "Od.Store on a %s entry: only a writable number is stored" %
                          ("constant" if access == "const" else access if e.vtype in NUMERIC else e.vtype))
        if mapping == "1":
            raise Refusal(where, "Od.Store on a PDO-mappable entry: process data is not stored")
        e.store = kind

    def read_default(self, e, sec, lo, hi):
        text = sec.get("DefaultValue")
        line = sec.at("DefaultValue")
        if e.vtype in ("vs", "os", "domain"):
            text = text or ""
            if e.kind == "VS_CONST":
                e.value = self.substitute(text, line)
            elif text != "":
                raise Refusal(line, "DefaultValue '%s' on class %s: a buffer's contents are the program's" %
                              (text, e.cls))
            return
        if text is None or text == "":
            raise Refusal(sec.line, "[%s] lacks a DefaultValue" % sec.name)
        m = re.match(r"^@([A-Za-z_][A-Za-z0-9_]*)@$", text)
        relative = text.upper().startswith("$NODEID+")
        if m:
            e.symbol = m.group(1)
            if e.symbol not in self.settings:
                raise Refusal(line, "@%s@ is no build setting (known: %s)" % (e.symbol, ", ".join(self.settings)))
            body = self.settings[e.symbol]
        else:
            body = text[len("$NODEID+"):] if relative else text
        if relative and e.vtype != "u32":
            raise Refusal(line, "DefaultValue '%s': $NODEID+ only on UNSIGNED32 (COB-IDs)" % text)
        if e.vtype == "r32":
            try:
                e.value = struct.unpack("<f", struct.pack("<f", float(body)))[0]
            except (ValueError, OverflowError):
                raise Refusal(line, "DefaultValue '%s' is no REAL32" % text) from None
            e.text = repr(e.value)
            return
        v = number(body, line, "DefaultValue")
        top = hi - 127 if relative else hi  # room for any node-ID
        if not lo <= v <= top:
            raise Refusal(line, "DefaultValue '%s' is outside %s (%d..%d)" % (text, TYPE_NAMES[e.dtype], lo, top))
        for limit in ("LowLimit", "HighLimit"):
            if limit in sec.keys:
                lv = number(sec.get(limit), sec.at(limit), limit)
                if not lo <= lv <= hi:
                    raise Refusal(sec.at(limit), "%s %d is outside %s (%d..%d)" % (limit, lv, TYPE_NAMES[e.dtype],
                                                                                lo, hi))
                if (limit == "LowLimit" and v < lv) or (limit == "HighLimit" and v > lv):
                    raise Refusal(line, "DefaultValue '%s' is outside %s %d" % (text, limit, lv))
        e.value = v
        e.text = body

    def substitute(self, text, line):
        def one(m):
            if m.group(1) not in self.settings:
                raise Refusal(line, "@%s@ is no build setting (known: %s)" % (m.group(1), ", ".join(self.settings)))
            return self.settings[m.group(1)]
        return re.sub(r"@([A-Za-z_][A-Za-z0-9_]*)@", one, text)

    def table_index(self, e):
        if e.kind != "SERVICE":
            return
        service = e.cls.split("_", 1)[1]
        if service in NUMBERED:
            first, last = NUMBERED[service]
            if not first <= e.obj.index <= last:
                raise Refusal(e.sec.at("Od.Class"), "class %s belongs in objects %04X..%04X, not %04X" %
                              (e.cls, first, last, e.obj.index))
            e.table_idx = e.obj.index - first + 1
        else:
            e.table_idx = e.obj.index

    # -- checks across entries --

    def check_objects(self):
        for obj in self.objects.values():
            obj.entries.sort(key=lambda en: en.sub)
            if not obj.entries:
                raise Refusal(obj.sec.line, "[%s] has no sub-index sections" % obj.sec.name)
            if "SubNumber" in obj.sec.keys:
                want = sum(1 for en in obj.entries if en.in_eds)
                have = number(obj.sec.get("SubNumber"), obj.sec.at("SubNumber"), "SubNumber")
                if have != want:
                    raise Refusal(obj.sec.at("SubNumber"), "SubNumber %d, but [%s] has %d sub-index sections in the "
                                  "EDS (leave SubNumber out: it is counted)" % (have, obj.sec.name, want))

    def check_mappings(self):
        for obj in self.objects.values():
            mapping = None
            if 0x1600 <= obj.index <= 0x17FF:
                mapping = "receive"
            elif 0x1A00 <= obj.index <= 0x1BFF:
                mapping = "transmit"
            if mapping is None:
                continue
            for e in obj.entries:
                if e.sub == 0 or e.value in (None, 0):
                    continue
                self.check_mapped(e, mapping)

    def check_mapped(self, e, mapping):
        line = e.sec.at("DefaultValue")
        index, sub, bits = e.value >> 16, (e.value >> 8) & 0xFF, e.value & 0xFF
        if index <= 0x7:
            dummy = {1: 8, 2: 8, 3: 16, 4: 32, 5: 8, 6: 16, 7: 32}.get(index)  # whole bytes (Granularity=8)
            if dummy is None or bits != dummy:
                raise Refusal(line, "mapping 0x%08X: dummy %04X of %d bits" % (e.value, index, bits))
            return
        target = self.find(index, sub)
        if target is None:
            raise Refusal(line, "mapping 0x%08X: %04X:%d is not in the dictionary" % (e.value, index, sub))
        if not target.attr & ATTR_MAP:
            raise Refusal(line, "mapping 0x%08X: %04X:%d is not mappable (PDOMapping=0, line %d)" %
                          (e.value, index, sub, target.sec.at("PDOMapping")))
        if mapping == "receive" and not target.attr & ATTR_WRITE:
            raise Refusal(line, "mapping 0x%08X: a receive PDO writes %04X:%d, whose AccessType forbids it" %
                          (e.value, index, sub))
        if mapping == "transmit" and not target.attr & ATTR_READ:
            raise Refusal(line, "mapping 0x%08X: a transmit PDO reads %04X:%d, whose AccessType forbids it" %
                          (e.value, index, sub))
        width = DATA_TYPES[target.dtype][1]
        if bits != width and not (target.dtype == 0x0001 and bits == 8):
            raise Refusal(line, "mapping 0x%08X: %04X:%d has %d bits, not %d" % (e.value, index, sub, width, bits))

    def find(self, index, sub):
        obj = self.objects.get(index)
        for e in obj.entries if obj else ():
            if e.sub == sub:
                return e
        return None

    def entries(self):
        for index in sorted(self.objects):
            yield from self.objects[index].entries

    # -- positions --

    def place(self):
        """Table index of every stored entry and default position of every number."""
        self.arrays = {}  # name -> {slot: (entry or value key, line)}
        self.values = {}  # const array -> {slot: (value, symbol, text, users)}
        pending = []
        for e in self.entries():
            arr = value_array(e)
            if arr is not None and e.slot is not None:
                self.take(arr, e.slot, e, e.sec.at("Od.Slot"))
            elif arr is not None:
                pending.append((arr, e, False))
            darr = default_array(e)
            if darr is not None and e.def_slot is not None:
                self.take(darr, e.def_slot, e, e.sec.at("Od.DefaultSlot"), default=True)
            elif darr is not None:
                pending.append((darr, e, True))
        for arr, e, default in pending:
            slot = self.free_slot(arr, e)
            self.take(arr, slot, e, e.sec.line, default=default)
        for e in self.entries():
            if e.kind in ("CONST", "VS_CONST"):
                e.def_idx = e.table_idx
        for arr, (size, line) in self.array_sizes.items():
            if arr not in ARRAY_NAMES:
                raise Refusal(line, "ArraySize.%s: no such storage array (%s)" % (arr, ", ".join(ARRAY_NAMES)))
            used = self.arrays.get(arr, {})
            if used and max(used) >= size:
                slot = max(used)
                raise Refusal(used[slot][1], "position %d of %s is out of range: ArraySize.%s=%d (line %d)" %
                              (slot, arr, arr, size, line))

    def take(self, arr, slot, e, line, default=False):
        limit = self.array_sizes.get(arr)
        if limit is not None and slot >= limit[0]:
            raise Refusal(line, "position %d of %s is out of range: ArraySize.%s=%d (line %d)" %
                          (slot, arr, arr, limit[0], limit[1]))
        used = self.arrays.setdefault(arr, {})
        key = const_key(e) if is_const_array(arr) else None
        if slot in used:
            other, other_line = used[slot]
            if key is None or other != key:
                raise Refusal(line, "position %d of %s is taken by line %d" % (slot, arr, other_line))
        else:
            used[slot] = (key if key is not None else e, line)
        if is_const_array(arr):
            self.values.setdefault(arr, {}).setdefault(slot, []).append(e)
        if default:
            e.def_idx = slot
        else:
            e.table_idx = slot

    def free_slot(self, arr, e):
        used = self.arrays.get(arr, {})
        if is_const_array(arr):
            key = const_key(e)
            for slot in sorted(used):
                if used[slot][0] == key:
                    return slot
        slot = 0
        while slot in used:
            slot += 1
        return slot

    def size_of(self, arr):
        used = self.arrays.get(arr, {})
        need = max(used) + 1 if used else 0
        return max(need, self.array_sizes.get(arr, (0, 0))[0])


def default_class(vtype, access):
    if vtype in NUMERIC:
        return "%s_%s" % (vtype.upper(), "CONST" if access == "const" else "VAR")
    return {"vs": "VS_CONST" if access == "const" else "VS_PTR", "os": "OS_PTR", "domain": "DOMAIN"}[vtype]


ARRAY_NAMES = (["od_" + t for t in NUMERIC] + ["od_const_" + t for t in NUMERIC] + ["od_ptr_" + t for t in NUMERIC] +
               ["od_vis_string", "od_const_vis_string", "od_octet_string", "od_domain"])


def value_array(e):
    if e.kind == "VAR":
        return "od_" + e.vtype
    if e.kind == "CONST":
        return "od_const_" + e.vtype
    if e.kind == "PTR":
        return "od_ptr_" + e.vtype
    return {"VS_PTR": "od_vis_string", "VS_CONST": "od_const_vis_string", "OS_PTR": "od_octet_string",
            "DOMAIN": "od_domain"}.get(e.kind)


def default_array(e):
    if e.vtype in NUMERIC and e.kind != "CONST":
        return "od_const_" + e.vtype
    return None


def is_const_array(arr):
    return arr.startswith("od_const_")


def const_key(e):
    if e.vtype in NUMERIC:
        return ("n", e.symbol, e.value)
    return ("s", e.value)


# ---- output: the EDS ----

def write_eds(d, lines, out):
    """The description's lines, less what is private, plus what is counted."""
    first_object = None
    for raw, sec in lines:
        if sec is not None and section_key(sec.name)[0] in ("object", "sub"):
            first_object = sec
            break
    hidden = set()
    for e in d.entries():
        if not e.in_eds:
            hidden.add(id(e.sec))
    last_key_line = {}
    for i, (raw, sec) in enumerate(lines):
        stripped = raw.strip()
        if sec is not None and stripped and not stripped.startswith(";"):
            last_key_line[id(sec)] = i
    result = []
    for i, (raw, sec) in enumerate(lines):
        stripped = raw.strip()
        if stripped.startswith(";;"):
            continue
        if sec is first_object and stripped.startswith("[") and first_object is not None:
            result.extend(object_lists(d))
        if sec is not None and (sec.name == "OdDevice" or id(sec) in hidden):
            continue
        if sec is not None and "=" in stripped and not stripped.startswith(";"):
            key = stripped.split("=", 1)[0].strip()
            if key.startswith("Od."):
                pass
            else:
                result.append(d.substitute(raw, sec.at(key)).rstrip())
        else:
            result.append(raw.rstrip())
        if sec is not None and last_key_line.get(id(sec)) == i:
            result.extend(counted_keys(d, sec))
    out.write("\n".join(result) + "\n")


def counted_keys(d, sec):
    key = section_key(sec.name)
    added = []
    if key[0] == "object" and key[1] in d.objects and d.objects[key[1]].code != 0x7:
        if "SubNumber" not in sec.keys:
            added.append("SubNumber=0x%X" % sum(1 for e in d.objects[key[1]].entries if e.in_eds))
    if sec.name == "DeviceInfo":
        for k, n in (("NrOfRXPDO", d.count_service("RPDO")), ("NrOfTXPDO", d.count_service("TPDO"))):
            if k not in sec.keys:
                added.append("%s=%d" % (k, n))
    return added


def object_lists(d):
    lists = {"MandatoryObjects": [], "OptionalObjects": [], "ManufacturerObjects": []}
    for index in sorted(d.objects):
        if index in (0x1000, 0x1001, 0x1018):
            lists["MandatoryObjects"].append(index)
        elif 0x2000 <= index < 0x6000:
            lists["ManufacturerObjects"].append(index)
        else:
            lists["OptionalObjects"].append(index)
    out = []
    for name in GENERATED_SECTIONS:
        out.append("[%s]" % name)
        out.append("SupportedObjects=%d" % len(lists[name]))
        out.extend("%d=0x%04X" % (i, index) for i, index in enumerate(lists[name], 1))
        out.append("")
    return out


# ---- counts ----

def service_numbers(d, service):
    nums = set()
    for e in d.entries():
        if e.kind == "SERVICE" and e.cls.split("_", 1)[1] == service:
            nums.add(e.table_idx)
    return nums


def count_service(d, service):
    nums = service_numbers(d, service)
    if nums and nums != set(range(1, max(nums) + 1)):
        missing = min(set(range(1, max(nums) + 1)) - nums)
        raise Refusal(d.device.at("Services"), "%s %d has no entries, but %s %d has" %
                      (service, missing, service, max(nums)))
    return len(nums)


Dictionary.count_service = count_service


def counts(d):
    c = {}
    c["CO_OD_OBJECT_CNT"] = (len(d.objects), "objects (od_assign)")
    c["CO_OD_ENTRY_CNT"] = (sum(len(o.entries) for o in d.objects.values()), "entries (od_description)")
    cobs, parts = 0, []
    for s in d.services:
        n = COBS.get(s)
        if s == "HB_CONSUMER":
            n = len(hb_consumer_entries(d))
        elif n is None:
            n = COBS_EACH[s] * d.count_service(s)
        cobs += n
        parts.append("%s %d" % (s, n))
    c["CO_COB_COUNTER"] = (cobs, ", ".join(parts))
    c["CO_REC_BUFFER_COUNTS"] = (d.rec_buffers, "receive ring slots (one stays free)")
    c["CO_TR_BUFFER_COUNTS"] = (d.tr_buffers, "transmit buffers")
    c["CO_SDO_SERVER_CNT"] = (d.count_service("SDO_SERVER"), "SDO servers")
    largest = max([4] + [e.size for e in d.entries() if e.size is not None and e.attr & ATTR_WRITE])
    c["CO_SDO_DOWNLOAD_BUFFER"] = (largest, "staged download: the largest writable entry")
    c["CO_SDO_BLOCK"] = (d.sdo_block, "SDO block transfers, downloads without a size")
    c["CO_PDO_TRANSMIT_CNT"] = (d.count_service("TPDO"), "transmit PDOs")
    c["CO_PDO_RECEIVE_CNT"] = (d.count_service("RPDO"), "receive PDOs")
    entries = [o.entries[-1].sub for i, o in d.objects.items() if 0x1600 <= i <= 0x17FF or 0x1A00 <= i <= 0x1BFF]
    c["CO_PDO_MAX_MAP_ENTRIES"] = (max([1] + entries), "entries of the largest mapping")
    dyn = len(service_numbers(d, "TMAP")) + len(service_numbers(d, "RMAP"))
    c["CO_PDO_DYN_MAP_TABLES"] = (max(1, dyn), "dynamically mapped PDOs")
    history = d.objects.get(0x1003)
    c["CO_EMCY_ERROR_HISTORY"] = (max(1, len(history.entries) - 1) if history else 1, "error history (0x1003)")
    c["CO_HB_CONSUMER_CNT"] = (len(hb_consumer_entries(d)), "heartbeat consumer entries (0x1016); 0: none compiled")
    c["CO_NODE_GUARDING"] = (1 if "GUARDING" in d.services else 0, "node and life guarding (0x100C, 0x100D)")
    if "LSS" in d.services:
        # only then: NMT takes node-ID 255 (unconfigured) where this is defined
        c["CO_LSS_SLAVE"] = (1, "LSS slave: a node may start without a node-ID (255)")
    if "STORE" in d.services:
        c["CO_OD_STORE_CNT"] = (len(stored_entries(d)), "stored parameters (od_store_entries)")
        c["CO_OD_IDENTITY"] = (identity(d), "the device's identity in a stored file")
    c["CO_SYNC_CONSUMER"] = (1 if "SYNC" in d.services else 0, "SYNC consumer, synchronous PDOs")
    c["CO_PDO_REMOTE_REQUESTS"] = (d.remote_requests, "transmit PDOs answer remote frames")
    c["CO_REMOTE_FRAMES"] = (1 if d.remote_requests or "GUARDING" in d.services else 0,
                             "the driver hands the stack the remote frames its COBs ask for")
    return c


def hb_consumer_entries(d):
    """The heartbeat consumer's entries (0x1016:1..N), none when the device
    does not run it."""
    obj = d.objects.get(HB_CONSUMER_OBJECT)
    if "HB_CONSUMER" not in d.services or obj is None:
        return []
    return [e for e in obj.entries if e.sub >= 1]


def check_hb_consumer(d):
    """0x1016 as the consumer needs it: sub-index 0 the constant count N of
    its entries, sub-indices 1..N of its class; its defaults valid (reserved
    bits 24..31 clear, node-ID 0..127) and no node-ID watched by two of them
    (node-ID 0 or time 0: the entry is not used)."""
    obj = d.objects.get(HB_CONSUMER_OBJECT)
    if "HB_CONSUMER" not in d.services:
        return
    line = d.device.at("Services")
    if obj is None or obj.code == 0x7:
        raise Refusal(line, "service HB_CONSUMER needs the array %04X (its entries)" % HB_CONSUMER_OBJECT)
    count, entries = obj.entries[0], obj.entries[1:]
    if count.sub != 0 or count.kind != "CONST" or not entries:
        raise Refusal(obj.sec.line, "[%s]: sub-index 0 a constant, the entries from sub-index 1 on" % obj.sec.name)
    for n, e in enumerate(entries, 1):
        if e.sub != n or e.cls != HB_CONSUMER_CLASS:
            raise Refusal(e.sec.line, "[%s]: the heartbeat consumer's entries are sub-indices 1..%d of class %s" %
                          (e.sec.name, len(entries), HB_CONSUMER_CLASS))
    if count.value != len(entries):
        raise Refusal(count.sec.at("DefaultValue"), "[%s] is %d, but %04X has %d entries" %
                      (count.sec.name, count.value, HB_CONSUMER_OBJECT, len(entries)))
    watched = {}
    for e in entries:
        node, time = (e.value >> 16) & 0xFF, e.value & 0xFFFF
        if e.value >> 24 or node > 127:
            raise Refusal(e.sec.at("DefaultValue"), "[%s]: 0x%08X is no consumer entry (bits 24..31 zero, node-ID "
                          "0..127 in bits 16..23)" % (e.sec.name, e.value))
        if node and time:
            if node in watched:
                raise Refusal(e.sec.at("DefaultValue"), "[%s] watches node %d, as [%s] does" %
                              (e.sec.name, node, watched[node].sec.name))
            watched[node] = e


Dictionary.check_hb_consumer = check_hb_consumer


def stored_entries(d):
    """The Od.Store entries in index order; a device with STORE has one at least."""
    entries = [e for e in d.entries() if e.store is not None]
    if not entries:
        raise Refusal(d.device.at("Services"), "STORE in Services, but no entry has Od.Store")
    return entries


def identity(d):
    """FNV-1a (32 bits) over the device's identity in [DeviceInfo]: its
    vendor-ID, product code and product name. A newer build of the same
    device, with objects added or changed, keeps the number (its stored file
    loads entry by entry, the entries that no longer fit skipped); a file of
    another device does not."""
    info = getattr(d, "device_info", None)
    parts = []
    for key in ("VendorNumber", "ProductNumber"):
        text = d.substitute(info.get(key, ""), info.at(key)) if info is not None else ""
        try:
            parts.append("%08X" % (int(text, 0) & 0xFFFFFFFF))
        except ValueError:
            parts.append(text.strip())
    name = d.substitute(info.get("ProductName", ""), info.at("ProductName")) if info is not None else ""
    parts.append(name.strip())
    h = 2166136261
    for ch in ("\n".join(parts) + "\n").encode("utf-8"):
        h = ((h ^ ch) * 16777619) & 0xFFFFFFFF
    return h


def write_counts(d, source, out):
    out.write("// SPDX-License-Identifier: Apache-2.0\n")
    out.write("/* Generated by tools/odgen.py from %s: edit that file.\n" % source)
    out.write(" * The sizes of the device's dictionary and of the stack's tables, read\n")
    out.write(" * through gen_define.h. */\n")
    out.write("#ifndef GEN_OD_COUNTS_H\n#define GEN_OD_COUNTS_H\n\n")
    rows = [("#define %s %s" % (name, "0x%08Xu" % v if name == "CO_OD_IDENTITY" else "%du" % v), "/* %s */" % why)
            for name, (v, why) in counts(d).items()]
    out.write(aligned(rows))
    out.write("\n#endif\n")


def service_records(d):
    """The records of the listed services, once each, in the order of SERVICES."""
    records = []
    for s in SERVICES:
        if s in d.services and record_symbol(s) not in records:
            records.append(record_symbol(s))
    return records


def hooks_symbol(cls):
    """The dictionary row a service module defines for a storage class
    (colib/inc/ico_service.h): ico<Class>Hooks (U8_SDO_SERVER: icoU8SdoServerHooks)."""
    return "ico%sHooks" % "".join(w.capitalize() for w in cls.split("_"))


def class_rows(d):
    """The service classes from U8_SDO_SERVER to U32_STORE, in the stack's
    numbering, each with the row of its hooks when an entry of the device has
    the class, else None."""
    used = set(e.cls for e in d.entries() if e.kind == "SERVICE")
    first, last = CLASSES["U8_SDO_SERVER"][0], CLASSES["U32_STORE"][0]
    names = sorted((v[0], name) for name, v in CLASSES.items() if first <= v[0] <= last)
    return [(name, hooks_symbol(name) if name in used else None) for _, name in names]


def write_services(d, source, out):
    records = service_records(d)
    rows = class_rows(d)
    out.write("// SPDX-License-Identifier: Apache-2.0\n")
    out.write("/* Generated by tools/odgen.py from %s: edit that file.\n" % source)
    out.write(" * The services the device runs ([OdDevice] Services=%s): each\n" % " ".join(d.services))
    out.write(" * service module's record, in the order reset communication runs their\n")
    out.write(" * steps. Included by the device's start-up, which hands the list to the\n")
    out.write(" * stack (icoServicesInit). */\n")
    out.write("#ifndef GEN_OD_SERVICES_H\n#define GEN_OD_SERVICES_H\n\n")
    out.write('#include "ico_service.h"\n\n')
    for r in records:
        out.write("extern const CO_SERVICE_DESC_T %s;\n" % r)
    out.write("\nstatic const CO_SERVICE_DESC_T *const od_services[] = {\n")
    for r in records:
        out.write("    &%s,\n" % r)
    out.write("};\n")
    out.write("#define CO_OD_SERVICE_CNT %du\n" % len(records))
    out.write("static_assert(sizeof(od_services) / sizeof(od_services[0]) == CO_OD_SERVICE_CNT, \"one record each\");\n")
    out.write("\n/* The rows of the service classes the entries use, by class from\n")
    out.write(" * CO_DTYPE_U8_SDO_SERVER on; null: no entry has the class. */\n")
    for _, sym in rows:
        if sym is not None:
            out.write("extern const CO_OD_HOOKS_T %s;\n" % sym)
    out.write("static const CO_OD_HOOKS_T *const od_class_hooks[] = {\n")
    out.write(aligned([("    %s," % ("&" + sym if sym else "nullptr"), "/* %s */" % name) for name, sym in rows]))
    out.write("};\n")
    out.write("static_assert(sizeof(od_class_hooks) / sizeof(od_class_hooks[0]) == CO_OD_SERVICE_CLASS_CNT, "
              "\"a row each\");\n")
    out.write("\n#endif\n")


def aligned(rows, indent=""):
    """Code lines with trailing block comments in one column, one space after
    the longest line, as clang-format sets them."""
    width = max(len(code) for code, _ in rows)
    return "".join("%s%s%s%s\n" % (indent, code, " " * (width - len(code) + 1), comment) for code, comment in rows)


# ---- output: the C++ tables ----

def c_number(vtype, value, text, symbol):
    if symbol is not None:
        return symbol
    if vtype == "r32":
        return "%sf" % repr(float(value))
    if vtype.startswith("u"):
        if text is not None and text.lower().startswith("0x"):
            return "0x%Xu" % value
        return "%du" % value
    if value == -0x80000000:
        return "(-2147483647 - 1)"
    return "%d" % value


def c_string(text):
    out = ""
    for ch in text:
        if ch in "\\\"":
            out += "\\" + ch
        elif 0x20 <= ord(ch) < 0x7F:
            out += ch
        else:
            out += "\\%03o" % (ord(ch) & 0xFF)
    return '"' + out + '"'


def users(entries):
    names = ["%04X:%d" % (e.obj.index, e.sub) for e in entries]
    if len(names) > 4:
        return ", ".join(names[:3]) + " and %d more" % (len(names) - 3)
    return ", ".join(names)


def write_tables(d, source, out):
    w = out.write
    w("// SPDX-License-Identifier: Apache-2.0\n")
    w("/* Generated by tools/odgen.py from %s: edit that file.\n" % source)
    w(" * The device's object dictionary as constant tables and the variables behind them,\n")
    w(" * with their compile-time checks; included once, by the module that\n")
    w(" * starts the stack. */\n\n")
    w("/* ---- storage ---- */\n\n")
    present = {}
    for t in NUMERIC:
        arr = "od_" + t
        if d.size_of(arr):
            w("static %s %s[%d];\n" % (C_TYPES[t], arr, d.size_of(arr)))
            present[arr] = arr
    for t in NUMERIC:
        arr = "od_ptr_" + t
        if d.size_of(arr):
            slots = d.arrays[arr]
            items = ", ".join("&" + slots[s][0].buffer if s in slots else "nullptr" for s in range(d.size_of(arr)))
            w("static %s *const %s[%d] = {%s};\n" % (C_TYPES[t], arr, d.size_of(arr), items))
            present[arr] = arr
    w("\n")
    for t in NUMERIC:
        arr = "od_const_" + t
        size = d.size_of(arr)
        if not size:
            continue
        present[arr] = arr
        rows = []
        for s in range(size):
            users_here = d.values.get(arr, {}).get(s)
            if users_here:
                e = users_here[0]
                rows.append(("%s," % c_number(t, e.value, e.text, e.symbol), "/* [%d] %s */" % (s, users(users_here))))
            else:
                rows.append(("%s," % c_number(t, 0, None, None), "/* [%d] unused */" % s))
        w("static constexpr %s %s[%d] = {\n" % (C_TYPES[t], arr, size))
        w(aligned(rows, "    "))
        w("};\n")
    write_strings(d, w, present)
    write_data_variables(w, present)
    write_assign(d, w)
    write_description(d, w)
    maps = write_map_tables(d, w)
    if "STORE" in d.services:
        write_store_table(d, w)
    write_checks(d, w, present, maps)


def write_store_table(d, w):
    w("\n/* ---- stored parameters ---- */\n\n")
    w("/* What 0x1010 saves (index, sub-index, size in bytes, set: 2 communication,\n")
    w(" * 3 application), in index order. */\n")
    w("const CO_STORE_ENTRY_T od_store_entries[CO_OD_STORE_CNT] = {\n")
    for e in stored_entries(d):
        size = DATA_TYPES[e.dtype][1] // 8 or 1
        w("    {0x%04Xu, %du, %du, %du},\n" % (e.obj.index, e.sub, size, STORE_SETS[e.store][0]))
    w("};\n")


def write_strings(d, w, present):
    size = d.size_of("od_const_vis_string")
    if size:
        slots = d.arrays["od_const_vis_string"]
        w("\n/* Constant strings stay in read-only memory; the dictionary never writes a\n * constant class. */\n")
        for s in range(size):
            text = slots[s][0][1] if s in slots else ""
            w("static constexpr char od_const_text%d[] = %s;\n" % (s, c_string(text)))
        w("static constexpr VIS_STRING od_const_vis_string[%d] = {%s};\n" %
          (size, ", ".join("const_cast<char *>(od_const_text%d)" % s for s in range(size))))
        w("static constexpr UNSIGNED32 od_const_vis_string_len[%d] = {%s};\n" %
          (size, ", ".join("sizeof(od_const_text%d) - 1u" % s for s in range(size))))
        present["od_const_vis_string"] = "od_const_vis_string"
        present["od_const_vis_string_len"] = "od_const_vis_string_len"
    for arr, ctype, lens in (("od_vis_string", "VIS_STRING", "od_vis_string_len"),
                             ("od_octet_string", "OCTET_STRING *const", "od_octet_string_len"),
                             ("od_domain", "CO_DOMAIN_PTR *const", "od_domain_len")):
        size = d.size_of(arr)
        if not size:
            continue
        slots = d.arrays[arr]
        ref = "&%s" if arr == "od_domain" else "%s"
        items = ", ".join(ref % slots[s][0].buffer if s in slots else "nullptr" for s in range(size))
        sizes = ", ".join("%du" % slots[s][0].size if s in slots else "0u" for s in range(size))
        const = "" if arr == "od_domain" else "constexpr "
        w("\nstatic %s%s %s[%d] = {%s};\n" % ("constexpr " if arr == "od_vis_string" else "", ctype, arr, size, items))
        w("static %sUNSIGNED32 %s[%d] = {%s};\n" % (const, lens, size, sizes))
        present[arr] = arr
        present[lens] = lens
        # a domain's buffer is the application's pointer, its length set at run time
        for s in sorted(slots) if arr != "od_domain" else []:
            e = slots[s][0]
            w("static_assert(sizeof(%s) == %du, \"%04X:%d: %s holds %d bytes\");\n" %
              (e.buffer, e.size, e.obj.index, e.sub, e.buffer, e.size))


DATA_VARIABLES = (
    ("odConst_u8", "od_const_u8"), ("odConst_u16", "od_const_u16"), ("odConst_u32", "od_const_u32"),
    ("odConst_r32", "od_const_r32"), ("odVar_u8", "od_u8"), ("odVar_u16", "od_u16"), ("odVar_u32", "od_u32"),
    ("odVar_r32", "od_r32"), ("odConst_i8", "od_const_i8"), ("odConst_i16", "od_const_i16"),
    ("odConst_i32", "od_const_i32"), ("odVar_i8", "od_i8"), ("odVar_i16", "od_i16"), ("odVar_i32", "od_i32"),
    ("odPtr_u8", "od_ptr_u8"), ("odPtr_u16", "od_ptr_u16"), ("odPtr_u32", "od_ptr_u32"), ("odPtr_i8", "od_ptr_i8"),
    ("odPtr_i16", "od_ptr_i16"), ("odPtr_i32", "od_ptr_i32"), ("odPtr_r32", "od_ptr_r32"),
    ("odConstVisString", "od_const_vis_string"), ("odConstVisStringLen", "od_const_vis_string_len"),
    ("odVisString", "od_vis_string"), ("odVisStringLen", "od_vis_string_len"),
    ("odOctetString", "od_octet_string"), ("odOctetStringLen", "od_octet_string_len"),
    ("domainPtr", "od_domain"), ("domainLen", "od_domain_len"))


def write_data_variables(w, present):
    w("\nconstexpr CO_OD_DATA_VARIABLES_T od_data_variables = {\n")
    w(aligned([("%s," % present.get(arr, "nullptr"), "/* %s */" % field) for field, arr in DATA_VARIABLES], "    "))
    w("};\n")


def write_assign(d, w):
    w("\n/* ---- object list ---- */\n\n")
    w("constexpr CO_OD_ASSIGN_T od_assign[] = {\n")
    w("    /* index, numberOfSubs, highestSub, odType, odDescIdx */\n")
    rows, at = [], 0
    for index in sorted(d.objects):
        o = d.objects[index]
        code = {0x7: "CO_ODTYPE_VAR", 0x8: "CO_ODTYPE_ARRAY", 0x9: "CO_ODTYPE_STRUCT"}[o.code]
        rows.append(("{0x%04Xu, %du, %du, %s, %du}," % (index, len(o.entries), o.entries[-1].sub, code, at),
                     "/* %s */" % short(o.sec.get("ParameterName", ""))))
        at += len(o.entries)
    w(aligned(rows, "    "))
    w("};\n")


def short(name, limit=40):
    name = name.replace("*/", "* /")
    return name if len(name) <= limit else name[:limit - 3] + "..."


def write_description(d, w):
    w("\n/* Attribute bits (attr), CO_ATTR_* in co_odaccess.h:\n")
    w(" *   0x0001 R  readable over the bus          0x0008 M  PDO-mappable\n")
    w(" *   0x0002 W  writable over the bus          0x0010 D  default restored by a reset\n")
    w(" *   0x0004 N  numeric (exact size on SDO)    0x0020    set on some communication parameters; no operation\n")
    w(" * tableIdx: the element of the class's array (VAR, CONST, strings), the\n")
    w(" * service's number (SDO, PDO, mapping) or the object's index (EMCY, error\n")
    w(" * control). */\n")
    w("constexpr CO_OBJECT_DESC_T od_description[] = {\n")
    w("    /* subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx */\n")
    for index in sorted(d.objects):
        o = d.objects[index]
        w("    /* 0x%04X %s */\n" % (index, short(o.sec.get("ParameterName", ""), 100)))
        for e in o.entries:
            table = "0x%04Xu" % e.table_idx if e.kind == "SERVICE" and e.table_idx > 0xFF else "%du" % e.table_idx
            w("    {%du, CO_DTYPE_%s, %s, 0x%04Xu, %du, 0u, 0u},\n" % (e.sub, e.cls, table, e.attr, e.def_idx))
    w("};\n")


def write_map_tables(d, w):
    """A PDO whose mapping object holds constants gets a static mapping table."""
    maps = []
    for base, name in ((0x1600, "mapTableRPDO"), (0x1A00, "mapTableTPDO")):
        for index in sorted(i for i in d.objects if base <= i < base + 0x200):
            o = d.objects[index]
            if any(e.kind != "CONST" for e in o.entries):
                continue
            mapped = [e for e in o.entries if e.sub >= 1 and e.sub <= o.entries[0].value]
            table = "%s%d" % (name, index - base + 1)
            w("\n/* Static mapping of %s PDO %d, the same as the constant object 0x%04X. */\n" %
              ("receive" if base == 0x1600 else "transmit", index - base + 1, index))
            w("static constexpr PDO_MAP_TABLE_T %s = {\n    %du,\n    {\n" % (table, len(mapped)))
            for e in mapped:
                w("        {%s, %du, %s, 0x%08Xu},\n" % map_entry(d, e.value))
            w("    },\n};\n")
            maps.append((table, [(e.table_idx, e.value) for e in mapped], o))
    return maps


def map_entry(d, value):
    index, sub, bits = value >> 16, (value >> 8) & 0xFF, value & 0xFF
    target = d.find(index, sub) if index > 0x7 else None
    if target is None:
        return ("nullptr", bits // 8, "CO_TRUE", value)
    if target.kind == "VAR":
        var = "&od_%s[%d]" % (target.vtype, target.table_idx)
    elif target.kind == "PTR":
        var = "od_ptr_%s[%d]" % (target.vtype, target.table_idx)
    else:
        raise Refusal(target.sec.line, "a static mapping can carry only VAR and PTR entries, not %s" % target.cls)
    return (var, bits // 8, "CO_TRUE" if target.attr & ATTR_NUM else "CO_FALSE", value)


CHECKS = r"""
/* ---- compile-time consistency of the tables ---- */

template <typename T, unsigned N> static constexpr unsigned odCount(const T (&)[N]) { return N; }

/* Objects sorted by strictly ascending index. */
static constexpr bool odAssignSorted() {
    for (unsigned i = 1u; i < odCount(od_assign); i++) {
        if (od_assign[i - 1u].index >= od_assign[i].index) {
            return false;
        }
    }
    return true;
}

/* Each object's rows follow the previous object's rows without gap, every
 * object has at least one row, its sub-indices ascend strictly and end at
 * highestSub, and the rows cover the whole description table. */
static constexpr bool odDescriptionsCovered() {
    unsigned next = 0u;
    for (unsigned i = 0u; i < odCount(od_assign); i++) {
        const CO_OD_ASSIGN_T &obj = od_assign[i];
        if ((obj.odDescIdx != next) || (obj.numberOfSubs == 0u)) {
            return false;
        }
        if (obj.odDescIdx + obj.numberOfSubs > odCount(od_description)) {
            return false;
        }
        for (unsigned k = 1u; k < obj.numberOfSubs; k++) {
            if (od_description[obj.odDescIdx + k - 1u].subIndex >= od_description[obj.odDescIdx + k].subIndex) {
                return false;
            }
        }
        if (od_description[obj.odDescIdx + obj.numberOfSubs - 1u].subIndex != obj.highestSub) {
            return false;
        }
        next = obj.odDescIdx + obj.numberOfSubs;
    }
    return next == odCount(od_description);
}

/* A plain entry's storage index stays inside its array; a constant is its
 * own default. */
static constexpr bool odStorageInRange(const CO_OBJECT_DESC_T &d) {
    switch (static_cast<unsigned>(d.dType)) {
@STORAGE@    default:
        return true;
    }
}

/* A default stays inside the constant array of its class's width (the
 * stack's coOdClassWidth). */
static constexpr bool odDefaultInRange(const CO_OBJECT_DESC_T &d) {
@DEFAULTS@}

/* Rows whose values live in the device's writable arrays: variables, pointed-to
 * variables, strings, domains. Each such class has an array of its own. */
static constexpr bool odWritableSlot(CO_DATA_TYPE_T dType) {
    return (dType == CO_DTYPE_U8_VAR) || (dType == CO_DTYPE_U16_VAR) || (dType == CO_DTYPE_U32_VAR) ||
           (dType == CO_DTYPE_U8_PTR) || (dType == CO_DTYPE_U16_PTR) || (dType == CO_DTYPE_U32_PTR) ||
           (dType == CO_DTYPE_I8_VAR) || (dType == CO_DTYPE_I16_VAR) || (dType == CO_DTYPE_I32_VAR) ||
           (dType == CO_DTYPE_I8_PTR) || (dType == CO_DTYPE_I16_PTR) || (dType == CO_DTYPE_I32_PTR) ||
           (dType == CO_DTYPE_R32_VAR) || (dType == CO_DTYPE_R32_PTR) || (dType == CO_DTYPE_VS_PTR) ||
           (dType == CO_DTYPE_OS_PTR) || (dType == CO_DTYPE_DOMAIN);
}

/* No two rows share a storage slot: a writable class's element belongs to
 * one entry only (constants may be shared; they are never written). */
static constexpr bool odSlotsUnshared() {
    for (unsigned i = 0u; i < odCount(od_description); i++) {
        const CO_OBJECT_DESC_T &a = od_description[i];
        for (unsigned k = i + 1u; odWritableSlot(a.dType) && (k < odCount(od_description)); k++) {
            const CO_OBJECT_DESC_T &b = od_description[k];
            if ((b.dType == a.dType) && (b.tableIdx == a.tableIdx)) {
                return false;
            }
        }
    }
    return true;
}

/* Plain entries stay inside their arrays, defaults inside the constant array
 * of their width, constants are their own defaults, limits are unused. */
static constexpr bool odEntriesInRange() {
    for (unsigned i = 0u; i < odCount(od_description); i++) {
        const CO_OBJECT_DESC_T &d = od_description[i];
        if ((d.limitMinIdx != 0u) || (d.limitMaxIdx != 0u) || !odStorageInRange(d) || !odDefaultInRange(d)) {
            return false;
        }
    }
    return true;
}

static_assert(odCount(od_assign) == CO_OD_OBJECT_CNT, "CO_OD_OBJECT_CNT is the number of rows of od_assign");
static_assert(odCount(od_description) == CO_OD_ENTRY_CNT, "CO_OD_ENTRY_CNT is the number of rows of od_description");
static_assert(odSlotsUnshared(), "no two rows share an element of a writable array");
static_assert(odAssignSorted(), "objects sorted by strictly ascending index");
static_assert(
    odDescriptionsCovered(),
    "object rows contiguous, sub-indices ascending, whole table covered (a count above the rows leaves empty rows)");
static_assert(odEntriesInRange(), "storage and default indices inside their arrays");
"""


def write_checks(d, w, present, maps):
    storage = ""
    for t in NUMERIC:
        for kind, arr in (("VAR", "od_" + t), ("PTR", "od_ptr_" + t)):
            if arr in present:
                storage += "    case CO_DTYPE_%s_%s:\n        return d.tableIdx < odCount(%s);\n" % (t.upper(), kind,
                                                                                                      arr)
    consts = ["CO_DTYPE_%s_CONST" % t.upper() for t in NUMERIC if "od_const_" + t in present]
    if "od_const_vis_string" in present:
        consts.append("CO_DTYPE_VS_CONST")
    for c in consts:
        storage += "    case %s:\n" % c
    if consts:
        storage += "        return d.defValIdx == d.tableIdx;\n"
    for cls, arr in (("VS_PTR", "od_vis_string"), ("OS_PTR", "od_octet_string"), ("DOMAIN", "od_domain")):
        if arr in present:
            storage += "    case CO_DTYPE_%s:\n        return d.tableIdx < odCount(%s);\n" % (cls, arr)
    defaults = ""
    if "od_const_vis_string" in present:
        defaults += ("    if (d.dType == CO_DTYPE_VS_CONST) {\n"
                     "        return d.tableIdx < odCount(od_const_vis_string);\n    }\n")
    defaults += "    if (coOdClassSigned(d.dType) || coOdClassReal(d.dType)) {\n"
    signed = [("od_const_i8", 1), ("od_const_i16", 2), ("od_const_i32", 4)]
    if any(a in present for a, _ in signed) or "od_const_r32" in present:
        defaults += "        if (coOdClassReal(d.dType)) {\n            return %s;\n        }\n" % (
            "d.defValIdx < odCount(od_const_r32)" if "od_const_r32" in present else "false")
        defaults += "        switch (coOdClassWidth(d.dType)) {\n"
        for arr, width in signed:
            defaults += "        case %du:\n            return %s;\n" % (
                width, "d.defValIdx < odCount(%s)" % arr if arr in present else "false")
        defaults += "        default:\n            return false;\n        }\n    }\n"
    else:
        defaults += "        return false; /* no signed or REAL32 defaults in this dictionary */\n    }\n"
    defaults += "    if (!coOdClassUnsigned(d.dType)) {\n        return true;\n    }\n"
    defaults += "    switch (coOdClassWidth(d.dType)) {\n"
    for arr, width in (("od_const_u8", 1), ("od_const_u16", 2), ("od_const_u32", 4)):
        label = "    default:\n" if width == 4 else "    case %du:\n" % width
        defaults += label + "        return %s;\n" % ("d.defValIdx < odCount(%s)" % arr if arr in present else "false")
    defaults += "    }\n"
    w(CHECKS.replace("@STORAGE@", storage).replace("@DEFAULTS@", defaults))
    for s in range(d.size_of("od_const_vis_string")):
        text = d.arrays["od_const_vis_string"].get(s, (("s", ""), 0))[0][1]
        w("static_assert(od_const_vis_string_len[%d] == %du, \"constant string %d is %d characters\");\n" %
          (s, len(text.encode("latin-1", "replace")), s, len(text)))
    for table, rows, o in maps:
        for k, (slot, _) in enumerate(rows):
            w("static_assert(%s.mapEntry[%d].val == od_const_u32[%d], \"%s repeats object 0x%04X\");\n" %
              (table, k, slot, table, o.index))


# ---- main ----

def generate(args):
    with open(args.description, encoding="utf-8") as f:
        text = f.read()
    sections, lines = read_description(text)
    settings = dict(s.split("=", 1) for s in args.set)
    sections, lines = expand_repeats(sections, lines, settings)
    d = Dictionary(args.description, settings)
    d.read_device(next((s for s in sections if s.name == "OdDevice"), None))
    for sec in sections:
        key = section_key(sec.name)
        if key[0] == "object":
            d.add_object(key[1], sec)
        elif key[0] == "sub":
            d.add_sub(key[1], key[2], sec)
        elif sec.name in GENERATED_SECTIONS:
            raise Refusal(sec.line, "[%s] is generated from the objects: leave it out" % sec.name)
        elif sec.name != "OdDevice":
            for k, (_, line) in sec.keys.items():
                if k.startswith("Od.") or k.startswith("ArraySize."):
                    raise Refusal(line, "%s belongs to an object's section or [OdDevice]" % k)
    if not d.objects:
        raise Refusal(1, "no objects")
    d.check_objects()
    d.check_mappings()
    d.check_hb_consumer()
    d.place()
    info = next((s for s in sections if s.name == "DeviceInfo"), None)
    d.device_info = info
    for key, service in (("NrOfRXPDO", "RPDO"), ("NrOfTXPDO", "TPDO")):
        if info is not None and key in info.keys:
            have = number(info.get(key), info.at(key), key)
            if have != d.count_service(service):
                raise Refusal(info.at(key), "%s=%d, but the dictionary has %d (leave it out: it is counted)" %
                              (key, have, d.count_service(service)))
    source = args.source or args.description
    outputs = []
    if args.eds:
        outputs.append((args.eds, lambda f: write_eds(d, lines, f)))
    if args.tables:
        outputs.append((args.tables, lambda f: write_tables(d, source, f)))
    if args.counts:
        outputs.append((args.counts, lambda f: write_counts(d, source, f)))
    if args.services:
        outputs.append((args.services, lambda f: write_services(d, source, f)))
    rendered = []
    for path, write in outputs:  # everything is checked before anything is written
        buf = io.StringIO()
        write(buf)
        rendered.append((path, buf.getvalue()))
    for path, content in rendered:
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)


def main():
    p = argparse.ArgumentParser(description="Object dictionary tables, counts and EDS from a device description.")
    p.add_argument("description")
    p.add_argument("--eds")
    p.add_argument("--tables")
    p.add_argument("--counts")
    p.add_argument("--services")
    p.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                   help="a build setting, for @NAME@ in the description")
    p.add_argument("--source", help="the description's name in the generated files' headers")
    args = p.parse_args()
    for s in args.set:
        if "=" not in s:
            p.error("--set %s: NAME=VALUE" % s)
    try:
        generate(args)
    except Refusal as r:
        print("%s:%d: %s" % (args.description, r.line, r.text), file=sys.stderr)
        return 1
    except OSError as e:
        print("odgen: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
