#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The README's network example, end to end: three devices with node-IDs 5, 6
# and 7 on one user-space bus, found by the npm canopen scan (scan.js), their
# consoles written to files as plain lines (NO_COLOR=1).
#   scan_test.sh VCAN_TOOL SLAVE CAN_BRIDGE
set -u
vcan=$1
slave=$2
bridge=$3
export VCAN_NS="scan-$$"
out=$(mktemp)
logs=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    "$vcan" down >/dev/null 2>&1
    rm -rf "$out" "$logs"
}
trap cleanup EXIT
"$vcan" up >/dev/null || { echo "FAIL: no hub"; exit 1; }
for n in 5 6 7; do
    NO_COLOR=1 "$vcan" run -- "$slave" -n "$n" >"$logs/node$n.log" 2>&1 &
    pids="$pids $!"
done
# the devices are on the bus once the hub counts three clients
i=0
until [ "$("$vcan" status | grep -c '^client .* comm slave ')" -ge 3 ]; do
    i=$((i + 1))
    [ $i -lt 200 ] || { echo "FAIL: the devices did not join the bus"; "$vcan" status; exit 1; }
    sleep 0.05
done
"$vcan" run -- node "$(dirname "$0")/scan.js" "$bridge" >"$out" 2>&1
rc=$?
cat "$out"
[ $rc -eq 0 ] || { echo "FAIL: scan ended with $rc"; exit 1; }
for n in 5 6 7; do
    grep -qx "node   $n: device type 0x00820191, Linux CANopen slave with 401 profile" "$out" ||
        { echo "FAIL: node $n not found"; exit 1; }
done
grep -qx "3 node(s) found on can0" "$out" || { echo "FAIL: not exactly three nodes"; exit 1; }
# With NO_COLOR the console written to a file is plain lines: no escape code,
# and the LEDs as lines of their own.
esc=$(printf '\033')
for n in 5 6 7; do
    ! grep -q "$esc" "$logs/node$n.log" || { echo "FAIL: escape codes in node$n.log"; exit 1; }
    grep -q '^LEDs: green ' "$logs/node$n.log" || { echo "FAIL: no LED line in node$n.log"; cat "$logs/node$n.log"; exit 1; }
done
exit 0
