#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The units' instance scripts and generators as installed (cmake --install
# into a private prefix), the reference device's and the I/O module's (one
# script and one generator, written for each):
#   check_instance.sh BUILD-DIR
# - "instance start INSTANCE" runs the installed device with the interface
#   and node-ID the instance names (the device's start-up line shows them),
#   and refuses every malformed instance before the device runs;
# - "instance setup INSTANCE" refuses a bad CANOPEN_BITRATE or instance
#   before it looks at any interface, and nothing in either is run as a
#   command;
# - the I/O module's set-up takes the bit rate LSS stored in lss.conf of the
#   state directory when the operator gives no CANOPEN_BITRATE, only in the
#   exact form the module writes, never through a symbolic link or waiting
#   on a FIFO, and the reference device's set-up never reads it;
# - the I/O module's script runs canopen-io with the configuration file of
#   an instance with a node-ID (DIR/IFACE/NODEID.conf) when there is one,
#   else with the program's default (DIR/IFACE.conf);
# - the generator binds each enabled instance to its interface's device unit
#   and has the device unit want it (in a mount namespace with scratch
#   /etc/systemd/system and /run, when one can be had), and systemd-analyze
#   verify accepts the instance with its drop-in.
# Exit 0 pass, 1 fail.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
}
script=$stage/libexec/canopen-slave/instance
generator=$stage/lib/systemd/system-generators/canopen-slave-generator
io_script=$stage/libexec/canopen-io/instance
io_generator=$stage/lib/systemd/system-generators/canopen-io-generator
for f in "$script" "$generator" "$io_script" "$io_generator"; do
    [ -x "$f" ] || fail "not installed as a program: $f"
done
[ "$failures" -eq 0 ] || exit 1
banner='CANopen CiA 401 Linux example'
marker=$work/ran

# run OUT-FILE ENV... -- ARGS...: the script with exactly these variables;
# prints its exit status.
run() {
    local out=$1
    shift
    local envs=()
    while [ "$1" != -- ]; do
        envs+=("$1")
        shift
    done
    shift
    env -i PATH=/usr/bin:/bin "${envs[@]}" "$script" "$@" >"$out" 2>&1
    echo $?
}

# --- instances the device runs with: INSTANCE (unescaped, as the unit hands it over) | environment | start-up line
# (where the program runs on this machine: a cross build's does not)
runs=yes
"$stage/bin/canopen-slave" -h >/dev/null 2>&1 || runs=no
[ "$runs" = yes ] || echo "the installed program does not run here: the instances it runs with are not checked"
while [ "$runs" = yes ] && IFS='|' read -r instance envs want; do
    # shellcheck disable=SC2086 # the table's environment is a list of words
    rc=$(run "$work/out" $envs -- start "$instance")
    if ! grep -qxF "$want" "$work/out"; then
        fail "start $instance ($envs): no line '$want' (exit $rc): $(head -3 "$work/out" | tr '\n' ' ')"
    fi
done <<'TABLE'
can0/5||node-ID 5 on interface can0
can0/127|CANOPEN_NODE_ID=9|node-ID 127 on interface can0
can1|CANOPEN_NODE_ID=9|node-ID 9 on interface can1
can-usb/12||node-ID 12 on interface can-usb
abcdefghijklmno/1||node-ID 1 on interface abcdefghijklmno
TABLE

# --- the I/O module's instances and their configuration files, with the
# script's directory of configurations in a scratch place (a copy of the
# installed script beside it, so that it finds the installed program):
# INSTANCE | the instance's own configuration file, if any (as text) | a line the module prints
io_try=$stage/libexec/canopen-io/instance-try
sed "s#^config_dir=.*#config_dir=$work/etc#" "$io_script" >"$io_try"
chmod 755 "$io_try"
grep -qx 'config_dir=/etc/canopen-io' "$io_script" || fail "the I/O module's script does not take its files from /etc/canopen-io"
"$stage/bin/canopen-io" -h >/dev/null 2>&1 || runs=no
while [ "$runs" = yes ] && IFS='|' read -r instance text want; do
    rm -rf "$work/etc" "$work/state"
    mkdir -p "$work/etc/nosuch0"
    [ -z "$text" ] || printf '%s\n' "$text" >"$work/etc/$instance.conf"
    env -i PATH=/usr/bin:/bin XDG_STATE_HOME="$work/state" "$io_try" start "$instance" >"$work/out" 2>&1
    rc=$?
    want=${want//@WORK@/$work}
    if [ "$rc" -ne 1 ] || ! grep -qF "$want" "$work/out"; then
        fail "canopen-io start $instance: exit $rc, no line '$want': $(head -3 "$work/out" | tr '\n' ' ')"
    fi
done <<'TABLE'
nosuch0/5|bogus = 1|@WORK@/etc/nosuch0/5.conf:1: unknown key
nosuch0/5|backend = sim|state directory @WORK@/state/canopen-io/nosuch0-5
nosuch0/5|backend = sim|cannot open the CAN interface nosuch0
nosuch0/6||no configuration file /etc/canopen-io/nosuch0.conf
nosuch0||no configuration file /etc/canopen-io/nosuch0.conf
TABLE
rm -f "$io_try"

# --- instances refused before the device runs, by both units' scripts (the
# I/O module's first line is its state directory): INSTANCE | what the refusal names
for unit in canopen-slave canopen-io; do
    script=$stage/libexec/$unit/instance
    if [ "$unit" = canopen-io ]; then banner='state directory'; fi
    while IFS='|' read -r instance says; do
        rc=$(run "$work/out" -- start "$instance")
        [ "$rc" -eq 1 ] || fail "$unit start '$instance': exit $rc, want 1"
        grep -qF "$unit: instance" "$work/out" || fail "$unit start '$instance': the refusal does not name $unit: $(cat "$work/out")"
        grep -qF "$says" "$work/out" || fail "$unit start '$instance': the refusal does not say '$says': $(cat "$work/out")"
        ! grep -qF "$banner" "$work/out" || fail "$unit start '$instance': the device ran"
        rc=$(run "$work/out" CANOPEN_BITRATE=250000 -- setup "$instance")
        [ "$rc" -eq 1 ] || fail "$unit setup '$instance': exit $rc, want 1"
        grep -qF "$says" "$work/out" || fail "$unit setup '$instance': the refusal does not say '$says': $(cat "$work/out")"
    done <<TABLE
can0/0|'0' is no node-ID
can0/128|'128' is no node-ID
can0/05|'05' is no node-ID
can0/5x|'5x' is no node-ID
can0/|'' is no node-ID
can0/5/6|'5/6' is no node-ID
can/usb|'usb' is no node-ID
/5|'' is no interface name
-i/5|'-i' is no interface name
..|'..' is no interface name
can0:5|'can0:5' is no interface name
a b/5|'a b' is no interface name
abcdefghijklmnop/1|longer than 15 characters
can0/5;touch $marker|no node-ID
can0/\$(touch $marker)|no node-ID
TABLE
done
script=$stage/libexec/canopen-slave/instance
banner='CANopen CiA 401 Linux example'
# Started by a relative path, the script cannot tell where the program is.
(cd "$(dirname "$script")" && env -i PATH=/usr/bin:/bin ./instance start can0/5) >"$work/out" 2>&1
rc=$?
if [ "$rc" -ne 1 ] || ! grep -qF 'full path' "$work/out" || grep -qF "$banner" "$work/out"; then
    fail "'./instance start can0/5': exit $rc, not refused: $(cat "$work/out")"
fi
for args in "start" "setup" "start can0 can1" "stop can0"; do
    # shellcheck disable=SC2086 # the words of the call
    rc=$(run "$work/out" -- $args)
    if [ "$rc" -ne 1 ] || ! grep -qF usage: "$work/out"; then
        fail "'instance $args': exit $rc without its usage"
    fi
done

# --- bit rates refused before any interface is looked at (none of these
# interfaces exists: a look would end in "no interface"): VALUE | the refusal
while IFS='|' read -r value says; do
    rc=$(run "$work/out" "CANOPEN_BITRATE=$value" -- setup nosuch0/5)
    [ "$rc" -eq 1 ] || fail "CANOPEN_BITRATE='$value': exit $rc, want 1"
    grep -qF "$says" "$work/out" || fail "CANOPEN_BITRATE='$value': the refusal does not say '$says': $(cat "$work/out")"
    grep -qF 'left as it is' "$work/out" || fail "CANOPEN_BITRATE='$value': does not say the interface is left alone"
done <<TABLE
500k|is not a bit rate
|is not a bit rate
0250000|is not a bit rate
250000 restart-ms 0|is not a bit rate
-250000|is not a bit rate
0x3d090|is not a bit rate
250000;touch $marker|is not a bit rate
\$(touch $marker)|is not a bit rate
\`touch $marker\`|is not a bit rate
999|out of range
1000001|out of range
99999999999999999999|out of range
TABLE
[ ! -e "$marker" ] || fail "a value was run as a command"
# A value the script takes goes on to the interface, which does not exist.
for value in 1000 250000 1000000; do
    rc=$(run "$work/out" "CANOPEN_BITRATE=$value" -- setup nosuch0)
    if [ "$rc" -ne 1 ] || ! grep -qF 'no interface nosuch0' "$work/out"; then
        fail "CANOPEN_BITRATE=$value: not taken (exit $rc): $(cat "$work/out")"
    fi
done

# --- the bit rate LSS stored, as the I/O module's set-up takes it ----------
# A copy of each installed script that calls a recording ip in the place of
# iproute2's: the interface is a CAN controller, down, without a bit rate, so
# every set-up that goes on sets one ("type can bitrate R"), and the log shows
# which. The state directory (STATE_DIRECTORY, as systemd gives it) holds
# the lss.conf of the case, made by the test's own hand.
mkdir -p "$work/fake"
cat >"$work/fake/ip" <<FAKE
#!/bin/sh
case "\$*" in
"-details link show dev "*)
    printf '3: %s: <NOARP,ECHO> mtu 16 qdisc noop state DOWN mode DEFAULT group default qlen 10\n' "\$4"
    printf '    link/can  promiscuity 0 minmtu 0 maxmtu 0\n'
    printf '    can state STOPPED (berr-counter tx 0 rx 0) restart-ms 0\n'
    ;;
*) printf '%s\n' "\$*" >>"$work/ip.log" ;;
esac
FAKE
chmod 755 "$work/fake/ip"
for unit in canopen-slave canopen-io; do
    sed "s#^for p in /usr/sbin/ip .*; do\$#for p in $work/fake/ip; do#" "$stage/libexec/$unit/instance" \
        >"$stage/libexec/$unit/instance-fake-ip"
    chmod 755 "$stage/libexec/$unit/instance-fake-ip"
    grep -qF "for p in $work/fake/ip; do" "$stage/libexec/$unit/instance-fake-ip" ||
        fail "$unit: no ip lookup in the instance script to point at the recording ip"
done
# The second guard alone: the looks before the read (symbolic link, not a
# regular file) taken out, as if the file were swapped between look and read.
# shellcheck disable=SC2016 # the script's own words
sed -e 's/if \[ -h "\$lss_path" \]/if false/' -e 's/if \[ ! -f "\$lss_path" \]/if false/' \
    "$stage/libexec/canopen-io/instance-fake-ip" >"$stage/libexec/canopen-io/instance-no-look"
chmod 755 "$stage/libexec/canopen-io/instance-no-look"
[ "$(grep -c 'if false' "$stage/libexec/canopen-io/instance-no-look")" -eq 2 ] ||
    fail "canopen-io: the looks before the read of lss.conf are not where the test takes them out"
printf 'node-id 5\nbit-rate-index 2\n' >"$work/elsewhere.conf"
# lssfile KIND: the state directory's lss.conf of the case. A FIFO with a
# writer is held open (no data) by a process the caller ends.
holder=
lssfile() {
    local f=$work/state/lss.conf
    rm -rf "$work/state"
    mkdir -p "$work/state"
    case $1 in
    none) ;;
    index:*) printf 'node-id 5\nbit-rate-index %s\n' "${1#index:}" >"$f" ;;
    node:*) printf 'node-id %s\nbit-rate-index 4\n' "${1#node:}" >"$f" ;;
    symlink) ln -s "$work/elsewhere.conf" "$f" ;;
    symlink-fifo)
        mkfifo "$work/state/fifo"
        ln -s fifo "$f"
        ;;
    fifo) mkfifo "$f" ;;
    fifo-held)
        mkfifo "$f"
        sleep 600 <>"$f" &
        holder=$!
        ;;
    directory) mkdir "$f" ;;
    extra-line) printf 'node-id 5\nbit-rate-index 4\nnode-id 6\n' >"$f" ;;
    blank-line) printf 'node-id 5\nbit-rate-index 4\n\n' >"$f" ;;
    no-newline) printf 'node-id 5\nbit-rate-index 4' >"$f" ;;
    crlf) printf 'node-id 5\r\nbit-rate-index 4\r\n' >"$f" ;;
    leading-space) printf ' node-id 5\nbit-rate-index 4\n' >"$f" ;;
    two-spaces) printf 'node-id 5\nbit-rate-index  4\n' >"$f" ;;
    trailing-space) printf 'node-id 5\nbit-rate-index 4 \n' >"$f" ;;
    nul) printf 'node-id 5\nbit-rate-index 4\000\n' >"$f" ;;
    swapped) printf 'bit-rate-index 4\nnode-id 5\n' >"$f" ;;
    no-node-line) printf 'bit-rate-index 4\n' >"$f" ;;
    empty) : >"$f" ;;
    huge)
        printf 'node-id 5\nbit-rate-index 4\n' >"$f"
        truncate -s 1G "$f"
        ;;
    repeated) for _ in $(seq 2000); do printf 'node-id 5\nbit-rate-index 4\n'; done >"$f" ;;
    injection)
        # shellcheck disable=SC2016 # a command substitution as text
        printf 'node-id 5\nbit-rate-index $(touch %s)\n' "$marker" >"$f"
        ;;
    *) fail "no lss.conf of the kind $1" ;;
    esac
}
# runsetup SCRIPT KIND OP: SCRIPT's set-up of can0 with the lss.conf KIND in
# the state directory and CANOPEN_BITRATE OP (- for unset), in an empty
# environment; its output in $work/out, the ip calls in $work/ip.log, its
# exit status in rc. Ended after 60 s should it wait for a writer of a FIFO.
runsetup() {
    lssfile "$2"
    envs=(PATH=/usr/bin:/bin "STATE_DIRECTORY=$work/state")
    [ "$3" = - ] || envs+=("CANOPEN_BITRATE=$3")
    : >"$work/ip.log"
    env -i "${envs[@]}" timeout 60 "$1" setup can0 >"$work/out" 2>&1
    rc=$?
}
# CASE | script (io, io-no-look, slave) | lss.conf | CANOPEN_BITRATE (- for unset) | bit rate set (- for refused,
# nothing set) | a line it prints (- for none at all)
while IFS='|' read -r name which kind op want says; do
    case $which in
    io) try=$stage/libexec/canopen-io/instance-fake-ip ;;
    io-no-look) try=$stage/libexec/canopen-io/instance-no-look ;;
    slave) try=$stage/libexec/canopen-slave/instance-fake-ip ;;
    esac
    runsetup "$try" "$kind" "$op"
    if [ -n "$holder" ]; then
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        holder=
    fi
    got=$(sed -n 's/^link set dev can0 type can bitrate \([0-9]*\) restart-ms 100$/\1/p' "$work/ip.log")
    want_rc=0
    [ "$want" != - ] || want='' want_rc=1
    if [ "$rc" -ne "$want_rc" ] || [ "$got" != "$want" ]; then
        fail "lss.conf case $name: exit $rc, bit rate '$got' set, want '$want' (exit $want_rc): $(tr '\n' ' ' <"$work/out")"
    elif [ "$says" = - ] && [ -s "$work/out" ]; then
        fail "lss.conf case $name: says something: $(cat "$work/out")"
    elif [ "$says" != - ] && ! grep -qF "${says//@STATE@/$work/state}" "$work/out"; then
        fail "lss.conf case $name: no line '$says': $(tr '\n' ' ' <"$work/out")"
    elif [ "$(wc -l <"$work/out")" -gt 1 ]; then
        fail "lss.conf case $name: more than one line: $(cat "$work/out")"
    else
        echo "lss.conf case $name: ${want:-refused}"
    fi
done <<'TABLE'
index-0|io|index:0|-|1000000|bit rate 1000000 from LSS (@STATE@/lss.conf: bit-rate-index 0)
index-1|io|index:1|-|800000|bit rate 800000 from LSS
index-2|io|index:2|-|500000|bit rate 500000 from LSS
index-3|io|index:3|-|250000|bit rate 250000 from LSS
index-4|io|index:4|-|125000|bit rate 125000 from LSS (@STATE@/lss.conf: bit-rate-index 4)
index-6|io|index:6|-|50000|bit rate 50000 from LSS
index-7|io|index:7|-|20000|bit rate 20000 from LSS
index-8|io|index:8|-|10000|bit rate 10000 from LSS
index-5-reserved|io|index:5|-|250000|reserved bit-rate-index 5: not taken; bit rate 250000 (the default)
index-255-none|io|index:255|-|250000|-
index-9|io|index:9|-|250000|not the two lines
index-04|io|index:04|-|250000|not the two lines
index-256|io|index:256|-|250000|not the two lines
index-negative|io|index:-1|-|250000|not the two lines
index-non-numeric|io|index:four|-|250000|not the two lines
index-hex|io|index:0x4|-|250000|not the two lines
node-1|io|node:1|-|125000|bit rate 125000 from LSS
node-127|io|node:127|-|125000|bit rate 125000 from LSS
node-255-unconfigured|io|node:255|-|125000|bit rate 125000 from LSS
node-0|io|node:0|-|250000|not the two lines
node-128|io|node:128|-|250000|not the two lines
node-05|io|node:05|-|250000|not the two lines
node-non-numeric|io|node:five|-|250000|not the two lines
missing|io|none|-|250000|-
operator-beats-lss|io|index:4|500000|500000|-
operator-default-rate-beats-lss|io|index:4|250000|250000|-
operator-bad-rate-refused|io|index:4|500k|-|is not a bit rate
operator-empty-rate-refused|io|index:4||-|is not a bit rate
symlink-not-read|io|symlink|-|250000|@STATE@/lss.conf is a symbolic link: not read; bit rate 250000 (the default)
symlink-to-fifo|io|symlink-fifo|-|250000|is a symbolic link: not read
fifo-not-read|io|fifo|-|250000|is no regular file: not read
directory|io|directory|-|250000|is no regular file: not read
extra-line|io|extra-line|-|250000|not the two lines
blank-line|io|blank-line|-|250000|not the two lines
no-final-newline|io|no-newline|-|250000|not the two lines
crlf|io|crlf|-|250000|not the two lines
leading-space|io|leading-space|-|250000|not the two lines
two-spaces|io|two-spaces|-|250000|not the two lines
trailing-space|io|trailing-space|-|250000|not the two lines
nul-byte|io|nul|-|250000|not the two lines
lines-swapped|io|swapped|-|250000|not the two lines
node-id-line-missing|io|no-node-line|-|250000|not the two lines
empty|io|empty|-|250000|not the two lines
huge-sparse|io|huge|-|250000|not the two lines
repeated-lines|io|repeated|-|250000|not the two lines
content-not-run|io|injection|-|250000|not the two lines
read-refuses-symlink|io-no-look|symlink|-|250000|@STATE@/lss.conf cannot be read: not taken; bit rate 250000 (the default)
read-does-not-wait-on-fifo|io-no-look|fifo|-|250000|not the two lines
read-does-not-wait-on-held-fifo|io-no-look|fifo-held|-|250000|cannot be read
reference-has-no-lss|slave|index:4|-|250000|-
reference-operator-rate|slave|index:4|500000|500000|-
TABLE
[ ! -e "$marker" ] || fail "lss.conf content was run as a command"
# The stored rate goes through the set-up's other steps as the operator's
# does: with the interface up at 250000 bit/s and restart-ms 100 (and a
# controller that refuses 10000 bit/s), the same rate touches nothing, a new
# one takes the interface down and up again, a refused one leaves it up.
mkdir -p "$work/fake-up"
cat >"$work/fake-up/ip" <<FAKE
#!/bin/sh
case "\$*" in
"-details link show dev "*)
    printf '3: %s: <NOARP,UP,LOWER_UP,ECHO> mtu 16 qdisc pfifo_fast state UP mode DEFAULT group default qlen 10\n' "\$4"
    printf '    link/can  promiscuity 0 minmtu 0 maxmtu 0\n'
    printf '    can state ERROR-ACTIVE (berr-counter tx 0 rx 0) restart-ms 100\n'
    printf '\t  bitrate 250000 sample-point 0.875\n'
    ;;
*)
    printf '%s\n' "\$*" >>"$work/ip.log"
    case "\$*" in *" bitrate 10000 "*) exit 2 ;; esac
    ;;
esac
FAKE
chmod 755 "$work/fake-up/ip"
up_try=$stage/libexec/canopen-io/instance-fake-up
sed "s#^for p in /usr/sbin/ip .*; do\$#for p in $work/fake-up/ip; do#" "$io_script" >"$up_try"
chmod 755 "$up_try"
# CASE | lss.conf | CANOPEN_BITRATE (- for unset) | exit status | the ip calls that change the link | a line it prints
while IFS='|' read -r name kind op want_rc want says; do
    runsetup "$up_try" "$kind" "$op"
    got=$(sed -e 's/^link set dev can0 type can bitrate \([0-9]*\) restart-ms 100$/\1/' \
        -e 's/^link set dev can0 \(up\|down\)$/\1/' "$work/ip.log" | paste -sd, -)
    if [ "$rc" -ne "$want_rc" ] || [ "$got" != "$want" ] || ! grep -qF "$says" "$work/out"; then
        fail "lss.conf case $name (can0 up): exit $rc, ip calls '$got', want exit $want_rc, '$want', a line '$says': $(tr '\n' ' ' <"$work/out")"
    else
        echo "lss.conf case $name (can0 up): ${want:-untouched}"
    fi
done <<'TABLE'
same-rate-untouched|index:3|-|0||bit rate 250000 from LSS
new-rate-down-set-up|index:4|-|0|down,125000,up|bit rate 125000 from LSS
refused-rate-up-again|index:8|-|1|down,10000,up|canopen-io: bit rate 10000 refused by can0; can0 is up again with bit rate 250000
operator-rate-refused-up-again|index:4|10000|1|down,10000,up|bit rate 10000 refused by can0; can0 is up again
TABLE
rm -f "$stage"/libexec/*/instance-fake-ip "$stage/libexec/canopen-io/instance-no-look" "$up_try"

# --- the generator ---------------------------------------------------------
ns=
for try in "unshare --user --map-root-user --mount" "unshare --mount"; do
    if $try sh -c 'mount -t tmpfs none /run' >/dev/null 2>&1; then
        ns=$try
        break
    fi
done
if [ -z "$ns" ] || [ ! -d /etc/systemd/system ]; then
    echo "generator not run: no mount namespace with a scratch /etc/systemd/system"
else
    cat >"$work/gen.sh" <<'GEN'
set -eu
generator=$1 template=$2 out=$3 name=$4 other=$5
mount -t tmpfs none /run
mount -t tmpfs none /etc/systemd/system
mkdir -p /etc/systemd/system/multi-user.target.wants /run/systemd/system/multi-user.target.wants
for i in can0 can0-5 'can\x2dusb-7'; do
    ln -s "$template" "/etc/systemd/system/multi-user.target.wants/$name@$i.service"
done
ln -s "$template" "/run/systemd/system/multi-user.target.wants/$name@can1-3.service"
# Not enabled instances of the template: a plain file, another unit, the
# other device's unit, a name that is no unit name.
touch "/etc/systemd/system/multi-user.target.wants/$name@can2.service"
ln -s "$template" /etc/systemd/system/multi-user.target.wants/other@can3.service
ln -s "/lib/systemd/system/$other@.service" "/etc/systemd/system/multi-user.target.wants/$other@can4.service"
ln -s "$template" "/etc/systemd/system/multi-user.target.wants/$name@a;b.service"
mkdir -p "$out"
"$generator" "$out" "$out.early" "$out.late"
GEN
    # The generator of each unit: unit | the other device's unit
    while IFS='|' read -r name other; do
        gen=$work/gen-$name
        if ! $ns sh "$work/gen.sh" "$stage/lib/systemd/system-generators/$name-generator" \
            "$stage/lib/systemd/system/$name@.service" "$gen" "$name" "$other" >"$work/gen.log" 2>&1; then
            cat "$work/gen.log"
            fail "the generator $name-generator failed"
        fi
        # instance | device unit it goes with
        while IFS='|' read -r inst dev; do
            unit="$name@$inst.service"
            want=$(printf '[Unit]\nBindsTo=%s\nAfter=%s' "$dev" "$dev")
            got=$(grep -v '^#' "$gen/$unit.d/interface.conf" 2>/dev/null)
            [ "$got" = "$want" ] || fail "generator: $unit not bound to $dev: '$got'"
            [ -L "$gen/$dev.wants/$unit" ] || fail "generator: $dev does not want $unit"
        done <<'TABLE'
can0|sys-subsystem-net-devices-can0.device
can0-5|sys-subsystem-net-devices-can0.device
can\x2dusb-7|sys-subsystem-net-devices-can\x2dusb.device
can1-3|sys-subsystem-net-devices-can1.device
TABLE
        made=$(cd "$gen" && find . -mindepth 1 | sort | tr '\n' ' ')
        want_made="./$name@can0-5.service.d ./$name@can0-5.service.d/interface.conf "
        want_made+="./$name@can0.service.d ./$name@can0.service.d/interface.conf "
        want_made+="./$name@can1-3.service.d ./$name@can1-3.service.d/interface.conf "
        want_made+="./$name@can\\x2dusb-7.service.d ./$name@can\\x2dusb-7.service.d/interface.conf "
        want_made+="./sys-subsystem-net-devices-can0.device.wants ./sys-subsystem-net-devices-can0.device.wants/$name@can0-5.service "
        want_made+="./sys-subsystem-net-devices-can0.device.wants/$name@can0.service "
        want_made+="./sys-subsystem-net-devices-can1.device.wants ./sys-subsystem-net-devices-can1.device.wants/$name@can1-3.service "
        want_made+="./sys-subsystem-net-devices-can\\x2dusb.device.wants ./sys-subsystem-net-devices-can\\x2dusb.device.wants/$name@can\\x2dusb-7.service "
        [ "$made" = "$(echo "$want_made" | tr ' ' '\n' | grep . | LC_ALL=C sort | tr '\n' ' ')" ] ||
            fail "$name-generator wrote other files than the drop-ins and links of its enabled instances: $made"
        # The links name the unit's own template.
        [ "$(readlink "$gen/sys-subsystem-net-devices-can0.device.wants/$name@can0.service")" = \
            "$(sed -n 's/^template=//p' "$stage/lib/systemd/system-generators/$name-generator")" ] ||
            fail "$name-generator links another template"
        # No directory given: nothing written, no failure.
        "$stage/lib/systemd/system-generators/$name-generator" >/dev/null 2>&1 || fail "$name-generator fails without a directory"
        # The instance with its drop-in, as systemd reads them.
        if command -v systemd-analyze >/dev/null 2>&1; then
            rm -rf "$work/units"
            mkdir -p "$work/units"
            sed "s#^\(ExecStart[A-Za-z]*=[+]*\)[^ ]*/instance #\1$stage/libexec/$name/instance #" \
                "$stage/lib/systemd/system/$name@.service" >"$work/units/$name@.service"
            cp -r "$gen/$name@can0-5.service.d" "$work/units/"
            out=$(SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify --man=no "$name@can0-5.service" 2>&1)
            [ -z "$out" ] || fail "systemd-analyze verify of $name@can0-5.service with its drop-in: $out"
        fi
    done <<'TABLE'
canopen-slave|canopen-io
canopen-io|canopen-slave
TABLE
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "instance scripts and generators of both units: all cases pass"
exit 0
