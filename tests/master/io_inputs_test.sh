#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The README's simulator network, end to end: three I/O modules with
# simulated lines, node-IDs 5, 6 and 7, each with its own serial number and
# control socket, on one user-space bus; all started by NMT; the python-can
# master (io_inputs.py) drives input 1.0 of node 6 and sees only node 6's
# TPDO, then writes its output 1.0 by RPDO and sees the line follow.
#   io_inputs_test.sh VCAN_TOOL CANOPEN_IO
# Exit 0 pass, 1 fail, 77 skipped (no python-can for /usr/bin/python3).
set -u
vcan=$1
io=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/bin/python3 -c 'import can' 2>/dev/null; then
    echo "skipped: /usr/bin/python3 has no python-can (Debian package python3-can)"
    exit 77
fi
export VCAN_NS="io-inputs-$$"
work=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    "$vcan" down >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# await WHAT COMMAND...: the command succeeds within 10 s (tried every 50 ms)
await() {
    what=$1
    shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ $i -lt 200 ] || { echo "FAIL: $what"; for n in 5 6 7; do echo "-- io$n.log"; cat "io$n.log"; done; exit 1; }
        sleep 0.05
    done
}
"$vcan" up >/dev/null || { echo "FAIL: no hub"; exit 1; }
# As the README writes it.
for n in 5 6 7; do
    printf 'backend = sim\nserial = 0x%08x\n' $n >io$n.conf
    "$vcan" run -- "$io" -n $n -c io$n.conf -s io$n >io$n.log 2>&1 &
    pids="$pids $!"
done
for n in 5 6 7; do
    await "node $n did not start" grep -q "^canopen-io .*: node-ID $n on can0, simulated lines, serial 0x0000000$n" io$n.log
done
"$vcan" run -- cansend can0 000#0100
for n in 5 6 7; do
    await "node $n is not OPERATIONAL" grep -qx 'NMT: OPERATIONAL' io$n.log
done
"$vcan" run -- /usr/bin/python3 "$here/io_inputs.py" 6 io6/sim.sock >out 2>&1
rc=$?
cat out
[ $rc -eq 0 ] || { echo "FAIL: the master ended with $rc"; exit 1; }
want='set in 1.0 1: ok
TPDO 0x186 node 6: inputs 01 00
set in 1.0 0: ok
TPDO 0x186 node 6: inputs 00 00
RPDO 0x206 01 00: out 1.0 1
get out 1.0: 1'
[ "$(cat out)" = "$want" ] || { echo "FAIL: not the README's output"; exit 1; }
# The other modules' inputs are their own: node 5's line, set from a shell.
"$(dirname "$io")/canopen-io-sim" io5/sim.sock set in 2.7 1 >out 2>&1 || { echo "FAIL: canopen-io-sim: $(cat out)"; exit 1; }
await "node 5 did not see its input" grep -qx 'in 2 = 0x80, TPDO requested' io5.log
for n in 6 7; do
    ! grep -q '^in 2 ' io$n.log || { echo "FAIL: node $n saw node 5's input"; exit 1; }
done
echo "three modules, one driven: only its TPDO; its output followed its RPDO"
exit 0
