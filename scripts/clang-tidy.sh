#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy (checks in .clang-tidy) over the sources of the stack, the
# driver, the device, the tools and the bus stand-in, with the compile
# commands of a build directory (default build/). Every finding fails the
# run, and so does a file that clang-tidy could not analyse.
#   scripts/clang-tidy.sh [BUILD-DIR]
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "clang-tidy: no $build/compile_commands.json (configure $build first)" >&2
    exit 1
fi
log=$build/clang-tidy.log
# shellcheck source=scripts/tidy-common.sh
. scripts/tidy-common.sh

analysed=0
git ls-files 'colib/src/*.cpp' 'codrv/*.cpp' 'device/*.cpp' 'example/*.cpp' 'io/*.cpp' 'tools/*.cpp' 'vcan/*.cpp' | tidy_run "$build" "$log" "$(nproc)" || analysed=1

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
[ $? -eq 0 ] && [ $analysed -eq 0 ]
