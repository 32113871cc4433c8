#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy (checks in .clang-tidy) over the sources of the stack, the
# driver, the device and the bus stand-in, with the compile commands of a
# build directory (default build/). Every finding fails the run.
#   scripts/clang-tidy.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "clang-tidy: no $build/compile_commands.json (configure $build first)" >&2
    exit 1
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
log=$build/clang-tidy.log

git ls-files 'colib/src/*.cpp' 'codrv/*.cpp' 'example/*.cpp' 'vcan/*.cpp' |
    xargs -P"$(nproc)" -n1 "$tidy" -p "$build" --quiet >"$log" 2>&1 || true

# Each finding with its notes, without repeats (a header's finding comes once
# per file that includes it).
python3 - "$log" <<'PY'
import os, re, sys

log = sys.argv[1]
root = os.getcwd() + "/"
head = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")
findings, current = {}, None
for line in open(log, errors="replace"):
    if re.match(r"^\d+ (warnings?|errors?) generated", line) or line.startswith("Error while processing"):
        current = None
        continue
    m = head.match(line.rstrip("\n"))
    if m:
        key = (m.group(1).replace(root, ""), m.group(2), m.group(3), m.group(5))
        current = findings.setdefault(key, [])
        current[:] = [line.replace(root, "")]
    elif current is not None and not line.startswith(("Error while processing", "Suppressed", "Use -header-filter")):
        current.append(line.replace(root, ""))

for _, text in sorted(findings.items()):
    sys.stdout.write("".join(text))
print("clang-tidy: %d finding(s)" % len(findings))
sys.exit(1 if findings else 0)
PY
