#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The DCF command as a user meets it:
#   check_dcf_command.sh COMMAND EDS DCF NODE-ID
# COMMAND for NODE-ID writes DCF (the build's, for its node-ID) byte for byte,
# to standard output and with -o alike, from EDS or from the EDS installed
# beside it; every node-ID the device would refuse is refused with exit status
# 1, no output and no file; wrong usage is exit status 2, an EDS that cannot
# be read 3.
set -euo pipefail
command=$1
eds=$2
dcf=$3
node_id=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run EXPECTED-STATUS ARGS...: the command's status, its output in $work/out
# and $work/err.
run() {
    local want=$1 rc=0
    shift
    sh "$command" "$@" >"$work/out" 2>"$work/err" || rc=$?
    if [ "$rc" -ne "$want" ]; then
        fail "canopen-slave-dcf $*: exit status $rc, expected $want ($(cat "$work/err"))"
        return 1
    fi
}

# The build's own DCF, both ways.
run 0 "$node_id" "$eds" && { cmp -s "$work/out" "$dcf" || fail "stdout for $node_id differs from $dcf"; }
run 0 -o "$work/o.dcf" "$node_id" "$eds" && { cmp -s "$work/o.dcf" "$dcf" || fail "-o for $node_id differs from $dcf"; }
[ ! -s "$work/out" ] || fail "-o also wrote to standard output"
# Three digits with leading zeros, as the device takes them (-n 005).
padded=$(printf '%03d' "$node_id")
run 0 "$padded" "$eds" && { cmp -s "$work/out" "$dcf" || fail "$padded is not $node_id"; }

# Refused: each of them before anything is written.
for bad in '' 0 00 000 128 999 0128 1000 abc 5x x5 ' 5' '5 ' '+5' '1e2' '0x10' '5.0' $'5\n' \
    '5;touch '"$work/injected" '1) {system("touch '"$work/injected"'")} (1' "\$(touch $work/injected)"; do
    rm -f "$work/bad.dcf"
    if run 1 -o "$work/bad.dcf" -- "$bad" "$eds"; then
        grep -q "invalid node-ID" "$work/err" || fail "node-ID '$bad': no reason given: $(cat "$work/err")"
        [ ! -e "$work/bad.dcf" ] || fail "node-ID '$bad': a DCF was written"
    fi
    run 1 -- "$bad" "$eds" && { [ ! -s "$work/out" ] || fail "node-ID '$bad': output on stdout"; }
done
[ ! -e "$work/injected" ] || fail "a node-ID argument was run as a command"

# Wrong usage, and EDS files that are none.
run 2 || true
run 2 "$node_id" "$eds" extra || true
run 2 -x "$node_id" "$eds" || true
run 2 -o '' "$node_id" "$eds" || true
run 0 -h && { grep -q '^use: canopen-slave-dcf' "$work/out" || fail "-h shows no usage"; }
run 3 "$node_id" "$work/missing.eds" || true
echo "[Comments]" >"$work/not.eds"
run 3 "$node_id" "$work/not.eds" || true
run 3 -o "$work/no/such/dir.dcf" "$node_id" "$eds" || true

# A file name awk would take for an assignment is a file all the same.
cp "$eds" "$work/a=b.eds"
run 0 "$node_id" "$work/a=b.eds" && { cmp -s "$work/out" "$dcf" || fail "EDS named a=b.eds"; }

# Installed: the EDS beside the command (PREFIX/share/canopen-slave), also
# when the command is found through PATH.
mkdir -p "$work/prefix/bin" "$work/prefix/share/canopen-slave"
cp "$command" "$work/prefix/bin/canopen-slave-dcf"
chmod 755 "$work/prefix/bin/canopen-slave-dcf"
cp "$eds" "$work/prefix/share/canopen-slave/slave.eds"
rc=0
(cd "$work" && PATH="$work/prefix/bin:$PATH" canopen-slave-dcf "$node_id" >"$work/out" 2>"$work/err") || rc=$?
[ "$rc" -eq 0 ] || fail "installed canopen-slave-dcf $node_id: exit status $rc ($(cat "$work/err"))"
cmp -s "$work/out" "$dcf" || fail "installed canopen-slave-dcf $node_id differs from $dcf"

if [ "$failures" -ne 0 ]; then
    echo "canopen-slave-dcf: $failures failure(s)"
    exit 1
fi
echo "canopen-slave-dcf: node-ID $node_id as the build's DCF, bad node-IDs refused, usage and EDS errors reported"
