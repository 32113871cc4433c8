#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The identity a stored file carries (CO_OD_IDENTITY) is the device's: a
newer build of the same device, with an object added, an entry changed or
no longer stored, keeps it (its file loads entry by entry); another
vendor-ID, product code or product name changes it (its file is ignored).

The device is the store test's (the reference device with STORE, made by
tests/store/make_store_od.py); each case changes it in one place.

  check_identity.py ODGEN MAKE_STORE_OD DESCRIPTION WORKDIR
"""

import os
import re
import subprocess
import sys

ODGEN, MAKE_STORE_OD, DESCRIPTION, WORK = sys.argv[1:5]

ADDED = ("\n[2345]\nParameterName=An added parameter\nObjectType=0x7\nDataType=0x0007\nAccessType=rw\n"
         "DefaultValue=0\nPDOMapping=0\n")

# name, change of the text, same identity
CASES = [
    ("AnObjectAdded", lambda t: t + ADDED, True),
    ("ADefaultChanged", lambda t: re.sub(r"(\[6206sub1\][^\[]*?DefaultValue=)[^\n]*", r"\g<1>0x0F", t, count=1), True),
    ("AnEntryNoLongerStored", lambda t: t.replace("[1015]\nOd.Store=C\n", "[1015]\n", 1), True),
    ("AnotherProductCode", lambda t: re.sub(r"^ProductNumber=.*$", "ProductNumber=0x00000402", t, count=1,
                                             flags=re.M), False),
    ("AnotherProductName", lambda t: re.sub(r"^ProductName=.*$", "ProductName=Another device", t, count=1,
                                             flags=re.M), False),
]


def identity(path, vendor="0x00000000"):
    counts = os.path.join(WORK, "counts.h")
    if os.path.exists(counts):
        os.remove(counts)
    p = subprocess.run([sys.executable, ODGEN, path, "--set", "CO_VENDOR_ID=" + vendor, "--set", "CO_NODE_ID=32",
                        "--counts", counts], capture_output=True, text=True, check=False)
    if p.returncode != 0:
        raise SystemExit("FAIL odgen on %s: %s" % (path, p.stderr.strip()))
    with open(counts, encoding="utf-8") as f:
        m = re.search(r"#define CO_OD_IDENTITY (0x[0-9A-F]+)u", f.read())
    if m is None:
        raise SystemExit("FAIL no CO_OD_IDENTITY for %s" % path)
    return int(m.group(1), 16)


def main():
    os.makedirs(WORK, exist_ok=True)
    base = os.path.join(WORK, "store.od.eds")
    subprocess.run([sys.executable, MAKE_STORE_OD, DESCRIPTION, base], check=True)
    with open(base, encoding="utf-8") as f:
        good = f.read()
    want = identity(base)
    failed = 0
    cases = [(name, change, same, "0x00000000") for name, change, same in CASES]
    cases.append(("AnotherVendor", lambda t: t, False, "0x00001234"))
    for name, change, same, vendor in cases:
        text = change(good)
        if text == good and vendor == "0x00000000":
            raise SystemExit("case table: %s changes nothing" % name)
        path = os.path.join(WORK, name + ".od.eds")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        got = identity(path, vendor)
        if (got == want) != same:
            failed += 1
            print("FAIL %s: identity 0x%08X, the device's 0x%08X" % (name, got, want))
        else:
            print("ok   %s: %s" % (name, "the same identity" if same else "another identity"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
