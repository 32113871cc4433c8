#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the generated systemd unit template with systemd's own tools:
#   check_unit.sh UNIT-TEMPLATE PROGRAM
# systemd-analyze verify on an instance (canopen-slave@can0.service) must pass
# without a word, and systemd-analyze security must rate its exposure 2.0 or
# lower (9.6 "UNSAFE" is what a unit without sandboxing gets). The unit names
# the program's installed path; for the check it names PROGRAM, the one just
# built, so verify can see that it is executable.
# Exit 0 pass, 1 fail, 77 skipped (no systemd-analyze).
set -u
template=$1
program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit=$work/canopen-slave@can0.service
sed -E "s#^ExecStart=[^ ]+/slave #ExecStart=${program} #" "$template" >"$unit"
grep -q "^ExecStart=${program} -i %i\$" "$unit" || { echo "FAIL: no ExecStart line in $template"; exit 1; }

out=$(cd "$work" && systemd-analyze verify "$unit" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify (exit $rc):"
    echo "$out"
    exit 1
fi
echo "systemd-analyze verify: clean"

score=$(cd "$work" && systemd-analyze security --offline=yes "$unit" 2>&1 | grep 'Overall exposure level')
echo "systemd-analyze security: $score"
if ! (cd "$work" && systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null 2>&1); then
    echo "FAIL: exposure above 2.0"
    exit 1
fi
exit 0
