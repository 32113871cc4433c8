#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) over the sources of the stack, the
# driver, the device and the bus stand-in, with the compile commands of a
# build directory (default build/). Findings listed in
# scripts/clang-tidy-colib-pending.txt pass; every other one fails the run.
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
# per file that includes it); a finding on the pending list passes.
python3 - "$log" scripts/clang-tidy-colib-pending.txt <<'PY'
import os, re, sys

log, pending_path = sys.argv[1], sys.argv[2]
root = os.getcwd() + "/"
pending = []
for line in open(pending_path):
    fields = line.split("#", 1)[0].split()
    if fields:
        pending.append(tuple(fields))
used = set()

head = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")
findings, current = {}, None
for line in open(log, errors="replace"):
    if re.match(r"^\d+ (warnings?|errors?) generated", line) or line.startswith("Error while processing"):
        current = None
        continue
    m = head.match(line.rstrip("\n"))
    if m:
        path = m.group(1).replace(root, "")
        checks = [c for c in m.group(6).split(",") if not c.startswith("-")]
        key = (path, m.group(2), m.group(3), m.group(5))
        current = findings.setdefault(key, {"checks": checks, "text": []})
        current["text"] = [line.replace(root, "")]
    elif current is not None and not line.startswith(("Error while processing", "Suppressed", "Use -header-filter")):
        current["text"].append(line.replace(root, ""))

failed = 0
for (path, _, _, message), f in sorted(findings.items()):
    match = next((p for p in pending if p[0] == path and p[1] in f["checks"] and "'" + p[2] + "'" in message), None)
    if match:
        used.add(match)
        continue
    failed += 1
    sys.stdout.write("".join(f["text"]))
for p in pending:
    if p not in used:
        print("clang-tidy: no longer found, delete its line from %s: %s" % (pending_path, "  ".join(p)))
print("clang-tidy: %d finding(s), %d passed as pending in %s" % (failed, len(used), pending_path))
sys.exit(1 if failed else 0)
PY
