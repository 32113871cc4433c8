#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The test device of the store service: the reference device's description
with the service STORE, the objects 0x1010 and 0x1011, one application
parameter of its own (0x6206) and the stored set marked on its parameters.

  make_store_od.py SLAVE_DESCRIPTION OUTPUT
"""

import sys

SRC, OUT = sys.argv[1:3]

# section -> its stored set
STORED = {"1015": "C", "1017": "C", "1029sub1": "C", "1029sub2": "C", "1800sub1": "C", "1800sub2": "C",
          "1800sub3": "C", "1800sub5": "C", "1A00sub0": "C", "1A00sub1": "C", "1A00sub2": "C"}


def entry(name, dtype, access, default, extra=""):
    return ("ParameterName=%s\nObjectType=0x7\nDataType=%s\nAccessType=%s\nDefaultValue=%s\nPDOMapping=0\n%s\n" %
            (name, dtype, access, default, extra))


def store_object(index, what):
    text = "[%s]\nParameterName=%s\nObjectType=0x8\n\n" % (index, what)
    text += "[%ssub0]\n" % index + entry("Highest sub-index supported", "0x0005", "const", "3")
    for sub, name in ((1, "all parameters"), (2, "communication parameters"), (3, "application parameters")):
        text += "[%ssub%d]\n" % (index, sub) + entry("%s %s" % (what, name), "0x0007", "rw", "1",
                                                      "Od.Class=U32_STORE\nOd.DefVal=0\n")
    return text


out = []
with open(SRC, encoding="utf-8") as f:
    lines = f.read().splitlines()
for line in lines:
    if line.startswith("Services="):
        line += " STORE"
    out.append(line)
    name = line.strip()[1:-1] if line.startswith("[") else None
    if name in STORED:
        out.append("Od.Store=" + STORED[name])
text = "\n".join(out) + "\n\n"
text += store_object("1010", "Store parameters") + store_object("1011", "Restore default parameters")
text += "[6206]\nParameterName=Error mode output 8-bit\nObjectType=0x8\n\n"
text += "[6206sub0]\n" + entry("Number of error mode output 8-bit", "0x0005", "const", "2")
for sub in (1, 2):
    text += "[6206sub%d]\n" % sub + entry("Error mode output 8-bit %d" % sub, "0x0005", "rw", "0xFF", "Od.Store=A\n")
with open(OUT, "w", encoding="utf-8") as f:
    f.write(text)
