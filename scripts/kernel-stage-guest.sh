#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# The guest side of the kernel stage (scripts/kernel-stage.sh): /init of an
# initramfs booted in qemu with two emulated SJA1000 controllers (kvaser_pci)
# on one emulated bus. The device runs on can0, the tester on can1 with
# can-utils, the gpio backend's probe on two gpio-sim chips, then the I/O
# module (canopen-io) on can0 with lines of those chips; every check
# prints "KSTAGE PASS name" or "KSTAGE FAIL name: why", and the last line
# "KSTAGE RESULT passed=N failed=M" is what the host reads. The guest powers off at the end.
# Runs under busybox sh: iproute2's ip is called by its path, since busybox
# prefers its own ip applet, which cannot set CAN parameters.

/bin/busybox mkdir -p /proc /sys /dev /tmp /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /tmp
# Kernel messages stay off the console so that result lines are whole.
dmesg -n 1

IP=/usr/sbin/ip
TC=/usr/sbin/tc
NODE=720
passed=0
failed=0

say() { echo "KSTAGE $*"; }
pass() {
    passed=$((passed + 1))
    say "PASS $1"
}
fail() {
    failed=$((failed + 1))
    say "FAIL $1: $2"
}
# check NAME WHY-IF-FAILED COMMAND...: passes when the command succeeds.
check() {
    name=$1
    why=$2
    shift 2
    if "$@"; then pass "$name"; else fail "$name" "$why"; fi
}

finish() {
    say "RESULT passed=$passed failed=$failed"
    sync
    poweroff -f
}

for m in can can-raw can-bcm can-dev sja1000 kvaser_pci vcan sch_tbf; do
    insmod "/lib/modules/$m.ko" || {
        fail "modules" "insmod $m"
        finish
    }
done

for i in can0 can1; do
    $IP link set "$i" type can bitrate 250000 restart-ms 100 && $IP link set "$i" up || {
        fail "interfaces" "$i: no SJA1000 interface"
        finish
    }
done

# The tester's view of the bus: every frame on can1 with its time.
candump -L can1 >/tmp/bus.log 2>&1 &
dumppid=$!

# --- helpers ---------------------------------------------------------------

# Lines in a file so far: a mark for the waits below.
mark() { wc -l <"$1" | tr -d ' '; }
busmark() { mark /tmp/bus.log; }
# Frames ("ID#DATA") seen on the bus after line $1.
framesafter() { sed -n "$(($1 + 1)),\$p" /tmp/bus.log | sed -n 's/^([0-9.]*) [a-z0-9]* //p'; }
# waitframe MARK REGEX [TENTHS]: the first frame after MARK that matches the
# whole regex (extended grep), printed; fails after TENTHS x 0.1 s (default 50).
waitframe() {
    n=${3:-50}
    while [ "$n" -gt 0 ]; do
        f=$(framesafter "$1" | grep -m1 -E "^($2)\$")
        if [ -n "$f" ]; then
            echo "$f"
            return 0
        fi
        usleep 100000
        n=$((n - 1))
    done
    return 1
}
# waitline FILE TEXT [TENTHS]: TEXT appears in the device's console.
waitline() {
    n=${3:-50}
    while [ "$n" -gt 0 ]; do
        grep -q -F "$2" "$1" && return 0
        usleep 100000
        n=$((n - 1))
    done
    return 1
}
# sdo REQUEST: sends it from can1, prints the device's next response (5A0#...).
sdo() {
    m=$(busmark)
    cansend can1 "$1"
    waitframe "$m" '5A0#[0-9A-F]*' 30
}

# waitexit PID [TENTHS]: code is set to the exit code of a device that should
# end at once, or to "running" (and it is ended) when it still runs after
# TENTHS x 0.1 s. Not in a subshell: only this shell can wait for its child.
waitexit() {
    n=${2:-50}
    while [ "$n" -gt 0 ] && [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; do
        usleep 100000
        n=$((n - 1))
    done
    if [ "$n" -eq 0 ]; then
        kill "$1"
        wait "$1" 2>/dev/null
        code=running
        return
    fi
    wait "$1"
    code=$?
}
# startdevice LOG IF: the device on IF with its console in LOG.
startdevice() {
    slave -i "$2" >"$1" 2>&1 &
    devpid=$!
}
stopdevice() {
    kill "$devpid" 2>/dev/null
    wait "$devpid" 2>/dev/null
}
# CPU time of the device so far, in clock ticks (utime + stime).
cputicks() { awk '{print $14 + $15}' "/proc/$devpid/stat"; }

# --- what a CAN library asks of the interface --------------------------------

# The user-space bus's probe (getsockname's length and fields, the link by
# rtnetlink: kind can, state, bit timing, a bit rate refused) run against the
# kernel as an unprivileged user (as is the probe below), as the bus's own
# tests run it against libvcan.
mkdir -p /etc
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >/etc/passwd
echo 'nogroup:x:65534:' >/etc/group
if [ -x /usr/bin/link_probe ]; then
    su -s /bin/sh -c '/usr/bin/link_probe can0' nobody >/tmp/probe.log 2>&1
    probe_status=$?
    sed 's/^/KSTAGE INFO /' /tmp/probe.log
    check link-probe "the probe of getsockname and rtnetlink ended with $probe_status" [ "$probe_status" -eq 0 ]
fi

# The user-space bus's probe of the broadcast manager (counted and cyclic
# tasks, TX_READ, TX_DELETE, errors, a content filter, RX_TIMEOUT), with a raw
# socket of its own on can0, before the device uses can0.
if [ -x /usr/bin/bcm_probe ]; then
    su -s /bin/sh -c '/usr/bin/bcm_probe can0' nobody >/tmp/bcmprobe.log 2>&1
    bcmprobe_status=$?
    sed 's/^/KSTAGE INFO /' /tmp/bcmprobe.log
    check bcm-probe "the probe of the broadcast manager ended with $bcmprobe_status" [ "$bcmprobe_status" -eq 0 ]
fi

# --- GPIO lines: the kernel's gpio-sim -----------------------------------------
# Two simulated chips made through configfs (bank A: IN0..IN7, OUT0..OUT3,
# HELD and three unnamed lines; bank B: B-IN0, B-OUT0 and two unnamed), on
# which the probe of the I/O module's gpio backend runs as root (the chips'
# device files and the simulator's sysfs are root's). Each of its checks is
# one of the stage's.
gpiosim_setup() {
    insmod /lib/modules/configfs.ko && insmod /lib/modules/irq_sim.ko && insmod /lib/modules/gpio-sim.ko || return 1
    mount -t configfs configfs /sys/kernel/config || return 1
    d=/sys/kernel/config/gpio-sim/io
    mkdir "$d" "$d/bank0" "$d/bank1" || return 1
    echo 16 >"$d/bank0/num_lines" && echo io-sim-a >"$d/bank0/label" || return 1
    echo 4 >"$d/bank1/num_lines" && echo io-sim-b >"$d/bank1/label" || return 1
    set -- IN0 IN1 IN2 IN3 IN4 IN5 IN6 IN7 OUT0 OUT1 OUT2 OUT3 HELD
    i=0
    for n in "$@"; do
        mkdir "$d/bank0/line$i" && echo "$n" >"$d/bank0/line$i/name" || return 1
        i=$((i + 1))
    done
    mkdir "$d/bank1/line0" "$d/bank1/line1" && echo B-IN0 >"$d/bank1/line0/name" &&
        echo B-OUT0 >"$d/bank1/line1/name" || return 1
    echo 1 >"$d/live" || return 1
    gpiodev=$(cat "$d/dev_name")
    chip_a=$(cat "$d/bank0/chip_name")
    chip_b=$(cat "$d/bank1/chip_name")
    [ -c "/dev/$chip_a" ] && [ -c "/dev/$chip_b" ]
}
gpiosim_ok=no
if [ -x /usr/bin/gpio_probe ]; then
    gpio_t0=$(cut -d' ' -f1 /proc/uptime)
    if gpiosim_setup; then
        gpiosim_ok=yes
        pass gpio-sim
        say "INFO gpio-sim: $gpiodev with $chip_a (16 lines) and $chip_b (4 lines)"
        /usr/bin/gpio_probe "/sys/devices/platform/$gpiodev/$chip_a" "/sys/devices/platform/$gpiodev/$chip_b" \
            >/tmp/gpioprobe.log 2>&1
        gpioprobe_status=$?
        while IFS= read -r l; do
            case "$l" in
            "PASS "*) pass "${l#PASS }" ;;
            "FAIL "*)
                l=${l#FAIL }
                fail "${l%%:*}" "${l#*: }"
                ;;
            "INFO "*) say "$l" ;;
            *) say "INFO   $l" ;;
            esac
        done </tmp/gpioprobe.log
        check gpio-probe "the probe of the gpio backend ended with $gpioprobe_status" [ "$gpioprobe_status" -eq 0 ]
        say "INFO gpio-sim set up and probed in $(awk -v t0="$gpio_t0" '{printf "%.1f", $1 - t0}' /proc/uptime) s"
    else
        fail gpio-sim "no gpio-sim chips (configfs, irq_sim or gpio-sim did not load, or configfs refused the chip)"
    fi
fi

# --- the I/O module on gpio-sim's lines ----------------------------------------
# canopen-io itself (node-ID 5: boot-up 705, TPDO 1 185, RPDO 1 205, SDO
# 605/585) on can0 with lines of the chips above, named in its configuration
# by label and by device name, by line name and by offset; the tester drives
# its inputs through sim_gpioN/pull and reads its outputs from sim_gpioN/value.
# Inputs 1.0 (IN0), 1.1 (IN1) and 2.0 (B-IN0); outputs 1.0 (OUT0), 1.1 (OUT1)
# and 2.0 (B-OUT0). TPDO 1 carries 0x6000:1 and 0x6000:2, RPDO 1 0x6200:1 and
# 0x6200:2 (the default mapping).
if [ -x /usr/bin/canopen-io ] && [ "$gpiosim_ok" = yes ]; then
    io_t0=$(cut -d' ' -f1 /proc/uptime)
    sys_a=/sys/devices/platform/$gpiodev/$chip_a
    sys_b=/sys/devices/platform/$gpiodev/$chip_b
    # The filter's period: ten times the glitch below.
    debounce_us=200000
    glitch_us=20000
    cat >/tmp/io.conf <<EOF
# canopen-io on the stage's gpio-sim chips
node-id = 5
serial = 0x00004010
backend = gpio
debounce-us = $debounce_us
in 1.0 = io-sim-a IN0
in 1.1 = $chip_a 1
in 2.0 = io-sim-b B-IN0
out 1.0 = io-sim-a OUT0
out 1.1 = $chip_a 9
out 2.0 = $chip_b B-OUT0
EOF
    # pullline SYSDIR OFFSET pull-up|pull-down: what the outside world does to a line.
    pullline() { echo "$3" >"$1/sim_gpio$2/pull"; }
    # waitvalue SYSDIR OFFSET WANT: the line shows WANT within 5 s.
    waitvalue() {
        n=50
        while [ "$n" -gt 0 ]; do
            [ "$(cat "$1/sim_gpio$2/value")" = "$3" ] && return 0
            usleep 100000
            n=$((n - 1))
        done
        return 1
    }
    # iosdo REQUEST: sends it from can1, prints the module's next response (585#...).
    iosdo() {
        m=$(busmark)
        cansend can1 "$1"
        waitframe "$m" '585#[0-9A-F]*' 30
    }
    # tpdosafter MARK: the TPDOs seen since MARK, on one line.
    tpdosafter() { framesafter "$1" | grep '^185#' | tr '\n' ' ' | sed 's/ $//'; }
    # iopulled SYSDIR OFFSET LEVEL WANT: the line pulled to LEVEL, its TPDO is WANT.
    iopulled() {
        m=$(busmark)
        pullline "$1" "$2" "$3"
        r=$(waitframe "$m" '185#[0-9A-F]*' 50)
        [ "$r" = "$4" ]
    }
    # ioexit LOG ERR CONF [ARGS]: a start that should be refused; code is its exit code.
    ioexit() {
        log=$1
        errlog=$2
        conf=$3
        shift 3
        canopen-io -i can0 -c "$conf" -s /tmp/io-refused "$@" >"$log" 2>"$errlog" &
        waitexit $! 100
    }
    # refused NAME ERR WANT: exit 1, the last line on standard error
    # containing WANT (the CAN driver's notice on the bit rate comes before it).
    refused() {
        ok=no
        [ "$code" = 1 ] && tail -n 1 "$2" | grep -q -F "$3" && ok=yes
        check "$1" "exit code $code, standard error '$(cat "$2")', want exit 1 and a last line with '$3'" [ "$ok" = yes ]
    }
    # framesafter_t MARK: "TIME ID#DATA" of the frames seen after MARK.
    framesafter_t() { sed -n "$(($1 + 1)),\$p" /tmp/bus.log | sed -n 's/^(\([0-9.]*\)) [a-z0-9]* /\1 /p'; }
    # usdiff A B: microseconds from time A to time B (SEC.USEC each).
    usdiff() {
        awk -v a="$1" -v b="$2" 'BEGIN { split(a, p, "."); split(b, q, ".");
            if (a == "" || b == "") print ""; else print (q[1] - p[1]) * 1000000 + (q[2] - p[2]) }'
    }
    # showlines SYSDIR OFFSET...: what the lines show, on one line.
    showlines() {
        d=$1
        shift
        for o in "$@"; do printf '%s ' "$(cat "$d/sim_gpio$o/value")"; done
    }
    for o in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do pullline "$sys_a" "$o" pull-down; done
    for o in 0 1 2 3; do pullline "$sys_b" "$o" pull-down; done

    m=$(busmark)
    canopen-io -i can0 -c /tmp/io.conf -s /tmp/io-state >/tmp/io1.log 2>&1 &
    iopid=$!
    check io-bootup "no boot-up 705#00 of canopen-io" waitframe "$m" '705#00' 100
    check io-start-line "no start line with node-ID 5 and gpio lines" \
        waitline /tmp/io1.log "node-ID 5 on can0, gpio lines" 30
    r=$(iosdo 605#4000600100000000)
    check io-inputs-at-start "0x6000:1 at start: got '$r', want 0" [ "$r" = "585#4F00600100000000" ]
    cansend can1 000#0105
    check io-nmt-start "no 'NMT: OPERATIONAL'" waitline /tmp/io1.log "NMT: OPERATIONAL" 30

    # Inputs: each pulled high sends TPDO 1 with the new 0x6000 values.
    # ioinput NAME SYSDIR OFFSET LEVEL WANT WHAT
    ioinput() {
        iopulled "$2" "$3" "$4" "$5"
        check "$1" "$6: TPDO '$r', want $5" [ "$r" = "$5" ]
    }
    ioinput io-input-label-name "$sys_a" 0 pull-up 185#0100 "IN0 (io-sim-a IN0) pulled high"
    ioinput io-input-device-offset "$sys_a" 1 pull-up 185#0300 "IN1 ($chip_a 1) pulled high"
    ioinput io-input-second-chip "$sys_b" 0 pull-up 185#0301 "B-IN0 (io-sim-b B-IN0) pulled high"
    ioinput io-input-falls "$sys_a" 1 pull-down 185#0101 "IN1 pulled low"
    iopulled "$sys_a" 0 pull-down 185#0001 && iopulled "$sys_b" 0 pull-down 185#0000
    check io-inputs-low "IN0 and B-IN0 low again: last TPDO '$r', want 185#0000" [ "$r" = 185#0000 ]
    r=$(iosdo 605#4000600100000000)
    check io-inputs-sdo "0x6000:1 after the edges: got '$r', want 0" [ "$r" = "585#4F00600100000000" ]

    # Outputs: RPDO 1 drives the lines (OUT0 offset 8, OUT1 offset 9, B-OUT0 offset 1 of bank B).
    cansend can1 205#0301
    ok=no
    waitvalue "$sys_a" 8 1 && waitvalue "$sys_a" 9 1 && waitvalue "$sys_b" 1 1 && ok=yes
    check io-rpdo-drives "after 205#0301 OUT0 OUT1 OUT2 show $(showlines "$sys_a" 8 9 10)and B-OUT0 $(showlines "$sys_b" 1), want 1 1 0 and 1" \
        [ "$ok" = yes -a "$(cat "$sys_a/sim_gpio10/value")" = 0 ]
    cansend can1 205#0200
    ok=no
    waitvalue "$sys_a" 8 0 && waitvalue "$sys_b" 1 0 && waitvalue "$sys_a" 9 1 && ok=yes
    check io-rpdo-clears "after 205#0200 OUT0 OUT1 show $(showlines "$sys_a" 8 9)and B-OUT0 $(showlines "$sys_b" 1), want 0 1 and 0" \
        [ "$ok" = yes ]

    # The filter: with 0x6003:1 bit 0 set, a glitch of a tenth of the period
    # on IN0 sends nothing; a hold afterwards is sent once, a period later.
    r=$(iosdo 605#2F03600101000000)
    check io-filter-on "0x6003:1 = 1: got '$r'" [ "$r" = "585#6003600100000000" ]
    m=$(busmark)
    gpio_stim pulse "$sys_a/sim_gpio0/pull" "$glitch_us" >/tmp/io-glitch.log 2>&1
    # The stimulus: the line stays low for two periods after the glitch.
    usleep $((2 * debounce_us))
    gpio_stim edges "$sys_a/sim_gpio0/pull" 1 can1 0x185 >/tmp/io-hold.log 2>&1
    gpio_stim edges "$sys_a/sim_gpio0/pull" 1 can1 0x185 0 >>/tmp/io-hold.log 2>&1
    r=$(tpdosafter "$m")
    check io-filter-glitch-blocked "TPDOs after a $glitch_us us glitch, a hold and a release: '$r', want 185#0100 185#0000" \
        [ "$r" = "185#0100 185#0000" ]
    # How long after the hold's write the filtered TPDO came (a period at least).
    hold_w=$(awk '$1 == "edge" && $3 == 1 {print $4; exit}' /tmp/io-hold.log)
    hold_f=$(framesafter_t "$m" | while read -r ft fr; do
        [ "$fr" = 185#0100 ] && [ "$(usdiff "$hold_w" "$ft")" -ge 0 ] && echo "$ft" && break
    done)
    held_us=$(usdiff "$hold_w" "$hold_f")
    # The kernel's debounce timer and the time stamps are the emulated
    # machine's clocks, which were seen 0.05 % apart: a period less 1 %.
    check io-filter-delays "the hold's TPDO came $held_us us after the write, want at least 99 % of $debounce_us" \
        [ "${held_us:-0}" -ge "$((debounce_us * 99 / 100))" ]
    r=$(iosdo 605#2F03600100000000)
    check io-filter-off "0x6003:1 = 0: got '$r'" [ "$r" = "585#6003600100000000" ]
    m=$(busmark)
    gpio_stim pulse "$sys_a/sim_gpio0/pull" "$glitch_us" >>/tmp/io-glitch.log 2>&1
    waitframe "$m" '185#0000' 50 >/dev/null
    r=$(tpdosafter "$m")
    check io-filter-off-glitch-passes "TPDOs after the glitch with the filter off: '$r', want 185#0100 185#0000" \
        [ "$r" = "185#0100 185#0000" ]
    widths=$(while read -r _ t0 t1; do printf '%s us ' "$(usdiff "$t0" "$t1")"; done </tmp/io-glitch.log)
    say "INFO canopen-io: glitches of ${widths}as written (filter on, then off); the held line's TPDO $held_us us after the write with a $debounce_us us filter"

    # The figure: an input edge (the pull write) to its TPDO on can1 as
    # candump saw it, over 40 edges of IN1 (no filter).
    m=$(busmark)
    gpio_stim edges "$sys_a/sim_gpio1/pull" 40 can1 0x185 >/tmp/io-edges.log 2>/tmp/io-edges.err
    edges_status=$?
    # candump writes its log in blocks: wait until it holds the 40 TPDOs the
    # stimulus saw before reading their times.
    n=50
    while [ "$n" -gt 0 ] && [ "$(framesafter "$m" | grep -c '^185#')" -lt 40 ]; do
        usleep 100000
        n=$((n - 1))
    done
    framesafter_t "$m" | grep ' 185#' >/tmp/io-edge-frames.log
    # Edge k's write with the k-th TPDO after the mark (the stimulus writes
    # the next edge only once it has seen the TPDO of the last): its data and
    # the time between.
    awk 'FILENAME == ARGV[1] { n++; t[n] = $1; d[n] = $2; next }
        $1 == "edge" { k++; want = $3 == 1 ? "185#0200" : "185#0000";
                       print (k <= n ? usgap($4, t[k]) : -1), (k <= n && d[k] == want ? "ok" : "bad") }
        function us(x,  p) { split(x, p, "."); return (p[1] - 1700000000) * 1000000 + p[2] }
        function usgap(a, b) { return us(b) - us(a) }' /tmp/io-edge-frames.log /tmp/io-edges.log >/tmp/io-latency.log
    edges_seen=$(grep -c ' ok$' /tmp/io-latency.log)
    if [ "$edges_seen" -ne 40 ]; then
        paste /tmp/io-edges.log /tmp/io-latency.log | sed 's/^/KSTAGE INFO edge /' | head -50
        sed 's/^/KSTAGE INFO frame /' /tmp/io-edge-frames.log | head -50
    fi
    check io-edges-tpdos "$edges_seen of 40 edges with their TPDO (stimulus exit $edges_status: $(cat /tmp/io-edges.err))" \
        [ "$edges_status" -eq 0 -a "$edges_seen" -eq 40 ]
    awk '$2 == "ok" {print $1}' /tmp/io-latency.log | sort -n | awk '{ v[NR] = $1 } END { if (NR > 0)
        printf "KSTAGE INFO input edge to its TPDO on can1 (gpio-sim pull written to the frame candump saw, %d edges): median %d us, quartiles %d us and %d us, min %d us, max %d us\n",
            NR, v[int((NR + 1) / 2)], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)], v[1], v[NR] }'

    # A line held by another program: a second canopen-io on the same
    # configuration (another node-ID and state directory).
    m=$(busmark)
    ioexit /tmp/io-twin.log /tmp/io-twin.err /tmp/io.conf -n 6
    refused io-held-by-twin /tmp/io-twin.err "gpio: in 1.0 (line 6): line IN0 of $chip_a is held by another program (consumer \"canopen-io\")"
    r=$(iosdo 605#4000100000000000)
    boots=$(framesafter "$m" | grep -c '^706#00')
    check io-twin-first-runs "after the twin: SDO '$r', $boots boot-ups of node 6" \
        [ "${r#585#43001000}" != "$r" -a "$boots" -eq 0 ]

    # The device killed (SIGKILL) with its outputs high: the process started
    # (its supervisor, co-supervise) drives their error values (0x6207, 0)
    # within 100 ms, and forks a new device that boots and drives them again.
    cansend can1 205#0301
    ok=no
    waitvalue "$sys_a" 8 1 && waitvalue "$sys_a" 9 1 && waitvalue "$sys_b" 1 1 && ok=yes
    check io-kill-outputs-high "before the kill OUT0 OUT1 show $(showlines "$sys_a" 8 9)and B-OUT0 $(showlines "$sys_b" 1), want 1 1 and 1" \
        [ "$ok" = yes ]
    devpid=$(awk '{print $1}' "/proc/$iopid/task/$iopid/children" 2>/dev/null)
    supname=$(cat "/proc/$iopid/comm" 2>/dev/null)
    check io-supervisor "process $iopid is '$supname' with the device '$devpid' as its child" \
        [ "$supname" = co-supervise -a -n "$devpid" ]
    m=$(busmark)
    r=$(gpio_stim kill "${devpid:-0}" 0 "$sys_a/sim_gpio8/value" "$sys_a/sim_gpio9/value" "$sys_b/sim_gpio1/value")
    safe_us=${r#safe }
    check io-kill-error-values "kill -9 of the device: '$r', want every output at its error value 0 within 100000 us" \
        [ "${r%% *}" = safe -a "${safe_us:-100000}" -lt 100000 ]
    say "INFO kill -9 of canopen-io to its outputs at their error values (gpio-sim value files): $safe_us us"
    # Sent while no device runs (the supervisor keeps the CAN socket, where
    # they wait): an NMT start and an RPDO. The new device empties its
    # receive queue before it starts, so it acts on neither.
    cansend can1 000#0105
    cansend can1 205#0301
    check io-kill-new-device "no boot-up 705#00 of a new device after the kill" waitframe "$m" '705#00' 100
    m2=$(busmark)
    cansend can1 705#R
    g=$(waitframe "$m2" '705#[0-9A-F]{2}' 30)
    check io-kill-stale-frames "the new device's guarding answer '$g' (want 705#7F: PRE-OPERATIONAL), OUT0 OUT1 B-OUT0 show $(showlines "$sys_a" 8 9)$(showlines "$sys_b" 1)(want 0 0 0)" \
        [ "$g" = 705#7F -a "$(cat "$sys_a/sim_gpio8/value" "$sys_a/sim_gpio9/value" "$sys_b/sim_gpio1/value" | tr -d '\n')" = 000 ]
    r=$(iosdo 605#2F00620102000000)
    ok=no
    waitvalue "$sys_a" 9 1 && waitvalue "$sys_a" 8 0 && ok=yes
    check io-kill-lines-back "the new device: SDO 0x6200:1 = 2 answered '$r', OUT0 OUT1 show $(showlines "$sys_a" 8 9), want 585#60006201 and 0 1" \
        [ "$ok" = yes -a "${r#585#60006201}" != "$r" ]
    check io-kill-supervisor-said "no supervisor line on the killed device" \
        waitline /tmp/io1.log "co-supervise: the device (pid $devpid) ended by signal 9" 30

    # The outputs' error values on a communication error, on the lines: a
    # heartbeat of a watched node missing, and can0 going down. Node 66
    # (0x42, heartbeat 742) is the tester's own heartbeat producer, which the
    # module watches (0x1016:1, 200 ms); the module's heartbeat (0x1017,
    # 50 ms) is what it writes while nothing else is due. OUT1 has the error
    # value 1 (0x6207:1 = 0x02) and output group 2 (B-OUT0) no error mode
    # (0x6206:2 = 0): on an error OUT0 goes from 1 to 0, OUT1 from 0 to 1, and
    # B-OUT0 keeps its 1. The lines stay so until a new value comes after the
    # error has gone and the module is OPERATIONAL again.
    outs_files="$sys_a/sim_gpio8/value $sys_a/sim_gpio9/value $sys_b/sim_gpio1/value"
    # outs: OUT0, OUT1 and B-OUT0 as one word ("101").
    outs() { for f in $outs_files; do cat "$f"; done | tr -d '\n'; }
    # waitouts WANT: the lines show WANT (as outs does) within 5 s; seen is
    # then the time of the read that saw them (CLOCK_REALTIME), else empty.
    waitouts() {
        # shellcheck disable=SC2086 # the three file names
        r=$(gpio_stim watch "$1" $outs_files)
        st=$?
        seen=
        [ "$st" -eq 0 ] && seen=${r#seen }
        return $st
    }
    # realnow: CLOCK_REALTIME as SEC.USEC, the clock of candump's time stamps.
    realnow() { adjtimex | awk '/time.tv_sec/ { s = $2 } /time.tv_usec/ { printf "%d.%06d\n", s, $2 }'; }
    iomark() { mark /tmp/io1.log; }
    # iowait MARK TEXT [TENTHS]: TEXT in the module's console after line MARK.
    iowait() {
        n=${3:-50}
        while [ "$n" -gt 0 ]; do
            sed -n "$(($1 + 1)),\$p" /tmp/io1.log | grep -q -F "$2" && return 0
            usleep 100000
            n=$((n - 1))
        done
        return 1
    }
    # The tester's heartbeat producer of node 66 (OPERATIONAL), every 50 ms.
    hbstart() {
        (while :; do
            cansend can1 742#05
            usleep 50000
        done) &
        hbpid=$!
    }
    hbstop() {
        kill "$hbpid"
        wait "$hbpid" 2>/dev/null
    }
    # emcysafter MARK: the EMCYs seen since MARK, on one line.
    emcysafter() { framesafter "$1" | grep '^085#' | tr '\n' ' ' | sed 's/ $//'; }
    # held NAME WHEN: the lines still at their error values.
    held() { check "$1" "$2: OUT0 OUT1 B-OUT0 show $(outs), want the error values 011" [ "$(outs)" = 011 ]; }
    # restart NAME: NMT start, the lines still held; then RPDO 1 205#0101
    # (the value they had before the error): they follow it.
    restart() {
        c=$(iomark)
        cansend can1 000#0105
        ok=no
        iowait "$c" "NMT: OPERATIONAL" 30 && [ "$(outs)" = 011 ] && ok=yes
        check "$1-start-held" "after NMT start ('NMT: OPERATIONAL') OUT0 OUT1 B-OUT0 show $(outs), want 011" [ "$ok" = yes ]
        cansend can1 205#0101
        ok=no
        waitouts 101 && ok=yes
        check "$1-rpdo-follows" "after 205#0101 OUT0 OUT1 B-OUT0 show $(outs), want 101" [ "$ok" = yes ]
    }

    while IFS='|' read -r name req want what; do
        [ -n "$name" ] || continue
        r=$(iosdo "$req")
        check "$name" "$what: got '$r', want $want" [ "$r" = "$want" ]
    done <<'ROWS'
io-fs-heartbeat-time|605#2B17100032000000|585#6017100000000000|0x1017 = 50 ms
io-fs-error-value|605#2F07620102000000|585#6007620100000000|0x6207:1 = 0x02
io-fs-error-mode|605#2F06620200000000|585#6006620200000000|0x6206:2 = 0
io-fs-consumer|605#23161001C8004200|585#6016100100000000|0x1016:1 = node 66, 200 ms
ROWS
    c=$(iomark)
    hbm=$(busmark)
    hbstart
    check io-fs-monitored "no 'heartbeat: node 66 monitored'" iowait "$c" "heartbeat: node 66 monitored" 50
    c=$(iomark)
    cansend can1 000#0105
    check io-fs-operational "no 'NMT: OPERATIONAL'" iowait "$c" "NMT: OPERATIONAL" 30
    cansend can1 205#0101
    ok=no
    waitouts 101 && ok=yes
    check io-fs-rpdo "after 205#0101 OUT0 OUT1 B-OUT0 show $(outs), want 101" [ "$ok" = yes ]

    # The watched node falls silent: EMCY 0x8130 (its node-ID the first
    # byte after the error register) 200 ms after its last heartbeat, the
    # error values at once, PRE-OPERATIONAL by 0x1029:1.
    m=$(busmark)
    c=$(iomark)
    hbstop
    ok=no
    waitouts 011 && ok=yes
    lines_at=$seen
    check io-hb-loss-error-values "node 66 silent: OUT0 OUT1 B-OUT0 show $(outs), want 011" [ "$ok" = yes ]
    e=$(waitframe "$m" '085#[0-9A-F]*' 50)
    check io-hb-loss-emcy "first EMCY after node 66 fell silent: '$e', want 085#3081114200000000" \
        [ "$e" = 085#3081114200000000 ]
    # The last heartbeat before the EMCY, and the EMCY, as candump stamped
    # them (candump writes its log in blocks: the last heartbeat may be in
    # it before the mark above).
    # shellcheck disable=SC2046 # two times
    set -- $(framesafter_t "$hbm" | awk '$2 ~ /^742#/ { hb = $1 } $2 == "085#3081114200000000" { print hb, $1; exit }')
    hb_emcy_us=$(usdiff "$1" "$2")
    hb_lines_us=$(usdiff "$1" "$lines_at")
    # Not before the consumer time (less the emulated clocks' spread), and
    # well within three of it.
    check io-hb-loss-time "EMCY $hb_emcy_us us after the last heartbeat, want 198000 to 600000" \
        [ "${hb_emcy_us:-0}" -ge 198000 -a "${hb_emcy_us:-0}" -le 600000 ]
    ok=no
    iowait "$c" "NMT: PRE-OPERATIONAL" 30 && waitframe "$m" '705#7F' 30 >/dev/null && ok=yes
    check io-hb-loss-preop "no 'NMT: PRE-OPERATIONAL' with heartbeat 705#7F" [ "$ok" = yes ]

    # Node 66 back: EMCY 0x0000 (no error left), the lines held; a new
    # value by SDO in PRE-OPERATIONAL leaves them held too.
    m=$(busmark)
    hbstart
    e=$(waitframe "$m" '085#[0-9A-F]*' 50)
    check io-hb-back-emcy "first EMCY after node 66 came back: '$e', want 085#0000004200000000" \
        [ "$e" = 085#0000004200000000 ]
    held io-hb-back-held "after the error reset"
    r=$(iosdo 605#2F00620101000000)
    check io-hb-back-preop-sdo "0x6200:1 = 1 in PRE-OPERATIONAL: got '$r'" [ "$r" = 585#6000620100000000 ]
    held io-hb-back-preop-sdo-held "after 0x6200:1 = 1 in PRE-OPERATIONAL"
    restart io-hb-back

    # can0 down while OPERATIONAL (node 66 no longer watched, or its silence
    # would be an error too): the module learns it when a write (its
    # heartbeat) or a read fails; the error values at once, PRE-OPERATIONAL.
    r=$(iosdo 605#2316100100000000)
    check io-down-unwatch "0x1016:1 = 0: got '$r'" [ "$r" = 585#6016100100000000 ]
    hbstop
    # candown NAME WHAT: can0 taken down: the lines at their error values and
    # PRE-OPERATIONAL (the checks NAME-error-values and NAME-preop); c is the
    # console's mark before, down_us the time from just before to the lines.
    candown() {
        c=$(iomark)
        t_down=$(realnow)
        $IP link set can0 down
        ok=no
        waitouts 011 && ok=yes
        down_us=$(usdiff "$t_down" "$seen")
        check "$1-error-values" "can0 down$2: OUT0 OUT1 B-OUT0 show $(outs), want 011" [ "$ok" = yes ]
        check "$1-preop" "no 'NMT: PRE-OPERATIONAL' after can0 went down$2" iowait "$c" "NMT: PRE-OPERATIONAL" 30
    }
    candown io-down ""
    hb_down_us=$down_us
    # can0 up as the stage set it up: EMCY 0x8140 once it can be sent, then
    # 0x0000; the heartbeat says PRE-OPERATIONAL; the lines held.
    m=$(busmark)
    $IP link set can0 type can bitrate 250000 restart-ms 100 && $IP link set can0 up
    waitframe "$m" '085#0000[0-9A-F]*' 50 >/dev/null
    e=$(emcysafter "$m")
    check io-up-emcy "EMCYs after can0 came up: '$e', want 085#4081110000000000 085#0000000000000000" \
        [ "$e" = "085#4081110000000000 085#0000000000000000" ]
    check io-up-heartbeat "no heartbeat 705#7F after can0 came up" waitframe "$m" '705#7F' 30
    held io-up-held "after can0 came up"
    restart io-up

    # The same without a heartbeat: nothing to write, so the module learns
    # of the down interface from its socket (the kernel reports it once to
    # each socket bound to it), and of its return from the next frame read.
    r=$(iosdo 605#2B17100000000000)
    check io-quiet-heartbeat-off "0x1017 = 0: got '$r'" [ "$r" = 585#6017100000000000 ]
    candown io-quiet-down ", no heartbeat"
    check io-quiet-down-read "no 'read: Network is down'" iowait "$c" "read: Network is down" 30
    m=$(busmark)
    $IP link set can0 type can bitrate 250000 restart-ms 100 && $IP link set can0 up
    r=$(iosdo 605#4000100000000000)
    check io-quiet-up-sdo "device type after can0 came up: got '$r'" [ "$r" = 585#4300100091010300 ]
    waitframe "$m" '085#0000[0-9A-F]*' 50 >/dev/null
    e=$(emcysafter "$m")
    check io-quiet-up-emcy "EMCYs after can0 came up and a frame came: '$e', want 085#4081110000000000 085#0000000000000000" \
        [ "$e" = "085#4081110000000000 085#0000000000000000" ]
    held io-quiet-up-held "after can0 came up, no heartbeat"
    restart io-quiet-up
    say "INFO canopen-io's outputs to their error values on gpio-sim: the last heartbeat of node 66 to EMCY 0x8130 $hb_emcy_us us, to the lines $hb_lines_us us (consumer time 200 ms); ip link set can0 down to the lines $hb_down_us us (heartbeat 50 ms), $down_us us (no heartbeat)"

    # SIGTERM: a clean end, the lines released.
    kill -TERM "$iopid"
    waitexit "$iopid" 50
    last=$(tail -n 1 /tmp/io1.log)
    check io-sigterm "exit code $code, last line '$last'" \
        [ "$code" = 0 -a "$last" = "canopen-io: stopped by SIGTERM, lines released" ]

    # A line held by another program's request (B-IN0); IN0 and IN1 before it
    # are free again, or the refusal would name them.
    gpio_stim hold "/dev/$chip_b" 0 stage-holder >/tmp/io-holder.log 2>&1 &
    holderpid=$!
    if waitline /tmp/io-holder.log holding 50; then
        ioexit /tmp/io-held.log /tmp/io-held.err /tmp/io.conf
        refused io-held-by-program /tmp/io-held.err \
            "gpio: in 2.0 (line 8): line B-IN0 of $chip_b is held by another program (consumer \"stage-holder\")"
    else
        fail io-held-by-program "the holder did not take B-IN0: $(cat /tmp/io-holder.log)"
    fi
    kill -TERM "$holderpid"
    wait "$holderpid"

    # Chips and lines that are not there: the start refused, naming them and the file's line.
    while IFS='|' read -r name entry want; do
        [ -n "$name" ] || continue
        printf 'node-id = 5\nbackend = gpio\nin 1.0 = io-sim-a IN0\n%s\n' "$entry" >/tmp/io-bad.conf
        ioexit /tmp/io-bad.log /tmp/io-bad.err /tmp/io-bad.conf
        refused "io-$name" /tmp/io-bad.err "$want"
    done <<ROWS
missing-chip-label|in 1.1 = io-sim-z IN1|gpio: in 1.1 (line 4): chip io-sim-z not found
missing-chip-path|out 1.0 = /dev/gpiochip99 0|gpio: out 1.0 (line 4): chip /dev/gpiochip99 not found
missing-line-name|out 1.0 = io-sim-a NOPE|gpio: out 1.0 (line 4): line NOPE not found on $chip_a (io-sim-a)
missing-line-offset|in 2.0 = $chip_b 4|gpio: in 2.0 (line 4): line 4 not found on $chip_b (io-sim-b): it has 4 lines
ROWS
    say "INFO canopen-io on gpio-sim checked in $(awk -v t0="$io_t0" '{printf "%.1f", $1 - t0}' /proc/uptime) s"
fi

# --- boot-up, SDO, NMT, heartbeat, PDOs ------------------------------------

m=$(busmark)
startdevice /tmp/dev1.log can0
check bootup "no 720#00 on can1" waitframe "$m" '720#00' 100
check start-emergency "no 0A0#3412010102030405" waitframe "$m" '0A0#3412010102030405' 50

r=$(sdo 620#4000100000000000)
check sdo-expedited-upload "device type: got '$r'" [ "$r" = "5A0#4300100091018200" ]
r=$(sdo 620#2F006201A5000000)
check sdo-expedited-download "0x6200:1 = 0xA5: got '$r'" [ "$r" = "5A0#6000620100000000" ]
r=$(sdo 620#4000620100000000)
check sdo-expedited-readback "0x6200:1: got '$r'" [ "$r" = "5A0#4F006201A5000000" ]

# --- system calls per frame, for the record (strace -c, when it is there) ------
# The device's own calls on the kernel's CAN stack: per expedited SDO request
# answered, and per heartbeat frame of another node (which the filter lets in
# for the boot-ups). Calls of the quiet device in the same time (its LED and
# timers) are measured first and taken off.

# Hundredths of a second since boot.
uptime_cs() { awk '{split($1, t, "."); print t[1] * 100 + t[2]}' /proc/uptime; }
# syscalls OUT COMMAND...: runs the command with strace attached to the
# device; prints the device's calls meanwhile and the hundredths it took.
syscalls() {
    out=$1
    shift
    strace -c -f -o "$out" -p "$devpid" 2>/dev/null &
    tracer=$!
    n=200
    while [ "$n" -gt 0 ] && ! grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$devpid/status"; do
        usleep 10000
        n=$((n - 1))
    done
    t0=$(uptime_cs)
    "$@"
    usleep 200000
    t1=$(uptime_cs)
    kill -INT "$tracer"
    wait "$tracer"
    echo "$(awk '$NF == "total" {print $4}' "$out") $((t1 - t0))"
}
sdorequests() {
    i=0
    while [ "$i" -lt 40 ]; do
        sdo 620#4000100000000000 >/dev/null
        i=$((i + 1))
    done
}
heartbeats() {
    i=0
    while [ "$i" -lt 40 ]; do
        cansend can1 701#05
        usleep 20000
        i=$((i + 1))
    done
}
if [ -x /usr/bin/strace ]; then
    set -- $(syscalls /tmp/strace.idle usleep 2000000)
    idle=$1
    idlecs=$2
    for what in sdorequests heartbeats; do
        set -- $(syscalls "/tmp/strace.$what" "$what")
        per=$(awk -v c="$1" -v cs="$2" -v i="$idle" -v ics="$idlecs" 'BEGIN {printf "%.2f", (c - i * cs / ics) / 40}')
        say "INFO system calls per frame ($what, 40 of them, $idle calls in $idlecs/100 s of quiet taken off): $per"
        grep -E '^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+' "/tmp/strace.$what" | awk '$NF != "total" {print "KSTAGE INFO   " $NF ": " $4}'
    done
else
    say "INFO system calls not counted: no strace in the guest"
fi

# Segmented upload of the device name (0x1008): initiate, then segments with
# the toggle bit until the last one.
segupload() {
    r=$(sdo "620#40$1$2000000000")
    case "$r" in 5A0#41*) ;; *)
        echo "initiate: $r"
        return 1
        ;;
    esac
    text=""
    t=0
    while :; do
        r=$(sdo "620#$(printf '%02X' $((0x60 | t)))00000000000000")
        [ -n "$r" ] || {
            echo "no segment"
            return 1
        }
        cmd=$((0x$(echo "${r#5A0#}" | cut -c1-2)))
        [ $((cmd & 0x10)) -eq "$t" ] || {
            echo "toggle: $r"
            return 1
        }
        unused=$(((cmd >> 1) & 7))
        data=${r#5A0#??}
        text="$text$(echo "$data" | cut -c1-$(((7 - unused) * 2)))"
        [ $((cmd & 1)) -eq 1 ] && break
        t=$((t ^ 0x10))
    done
    echo "$text"
}
hexname=$(printf 'Linux CANopen slave with 401 profile' | hexdump -v -e '1/1 "%02X"')
r=$(segupload 0810 00)
check sdo-segmented-upload "device name: got '$r'" [ "$r" = "$hexname" ]

# Segmented download of 12 bytes into the notification text (0x2100).
segdown() {
    r=$(sdo 620#210021000C000000)
    [ "$r" = "5A0#6000210000000000" ] || {
        echo "initiate: $r"
        return 1
    }
    r=$(sdo 620#004B45524E454C20)
    [ "$r" = "5A0#2000000000000000" ] || {
        echo "segment 1: $r"
        return 1
    }
    r=$(sdo 620#1553544147450000)
    [ "$r" = "5A0#3000000000000000" ] || {
        echo "segment 2: $r"
        return 1
    }
    echo ok
}
r=$(segdown)
check sdo-segmented-download "notification text: $r" [ "$r" = ok ]
r=$(segupload 0021 00)
readback_ok() { case "$r" in 4B45524E454C205354414745*) return 0 ;; esac; return 1; }
check sdo-segmented-readback "0x2100: got '$r'" readback_ok

# Heartbeat every 100 ms, then NMT start, stop, pre-operational.
r=$(sdo 620#2B17100064000000)
check heartbeat-set "0x1017 = 100: got '$r'" [ "$r" = "5A0#6017100000000000" ]
m=$(busmark)
check heartbeat-preop "no 720#7F" waitframe "$m" '720#7F' 30
m=$(busmark)
cansend can1 000#0120
check nmt-start "no 720#05" waitframe "$m" '720#05' 30
r=$(waitframe "$m" '1A0#[0-9A-F]{8}' 30)
tpdo_ok() {
    [ -n "$r" ] || return 1
    d=${r#1A0#}
    a=$((0x$(echo "$d" | cut -c3-4)$(echo "$d" | cut -c1-2)))
    b=$((0x$(echo "$d" | cut -c7-8)$(echo "$d" | cut -c5-6)))
    [ $((a + b)) -eq 5000 ]
}
check tpdo "transmit PDO with the counters: got '$r'" tpdo_ok
cansend can1 220#112233
check rpdo "receive PDO not taken" waitline /tmp/dev1.log "pdoInd: pdo 1 received" 30
r=$(sdo 620#4000620200000000)
check rpdo-outputs "0x6200:2 after the receive PDO: got '$r'" [ "$r" = "5A0#4F00620222000000" ]
m=$(busmark)
cansend can1 000#0220
check nmt-stop "no 720#04" waitframe "$m" '720#04' 30
m=$(busmark)
cansend can1 000#0120
check nmt-start-again "no 720#05" waitframe "$m" '720#05' 30

# --- can0 down and up while the device runs (OPERATIONAL, heartbeat 100 ms) -

$IP link set can0 down
check down-reported "no 'write: Network is down'" waitline /tmp/dev1.log "write: Network is down" 30
check down-bus-off "no 'CAN: Bus Off'" waitline /tmp/dev1.log "CAN: Bus Off" 30
# Error behaviour 0x1029:1 = 0: bus-off in OPERATIONAL leads to PRE-OPERATIONAL.
check down-error-behaviour "no change to PRE-OPERATIONAL" waitline /tmp/dev1.log "nmtInd: New NMT state 127" 30
sleep 1
m=$(busmark)
$IP link set can0 up
first=$(waitframe "$m" '720#[0-9A-F]*' 50)
check up-bus-on "no 'CAN: Bus On' after the interface came back" waitline /tmp/dev1.log "CAN: Bus On" 30
# Nothing written before the bus went away leaves afterwards as it was: the
# first heartbeat after it is back carries the current state.
check up-heartbeat-current "first heartbeat after up is '$first', want 720#7F" [ "$first" = "720#7F" ]
sleep 1
stale=$(framesafter "$m" | grep -E '^(1A0#|720#05)' | head -1)
check up-nothing-stale "sent after up in PRE-OPERATIONAL: '$stale'" [ -z "$stale" ]
r=$(sdo 620#4000100000000000)
check up-answers "SDO after up: got '$r'" [ "$r" = "5A0#4300100091018200" ]
stopdevice

# --- the device started while can0 is down -----------------------------------

$IP link set can0 down
startdevice /tmp/dev2.log can0
check started-down-runs "device did not start on a down can0" waitline /tmp/dev2.log "== Going into application loop ==" 50
sleep 1
m=$(busmark)
$IP link set can0 up
check started-down-bootup "no boot-up 720#00 once can0 is up" waitframe "$m" '720#00' 50
r=$(sdo 620#4000100000000000)
check started-down-answers "SDO: got '$r'" [ "$r" = "5A0#4300100091018200" ]

# --- a full transmit queue ----------------------------------------------------
# The device (PRE-OPERATIONAL, heartbeat 100 ms) on a can0 slowed by a token
# bucket qdisc, which a second writer keeps full.
r=$(sdo 620#2B17100064000000)
$TC qdisc add dev can0 root tbf rate 2kbit burst 32 latency 100ms || fail "queue-setup" "tc tbf"
before=$(grep -c 'No buffer space' /tmp/dev2.log)
t0=$(cputicks)
m=$(busmark)
cangen can0 -g 1 -i -I 123 -L 8 -D i >/dev/null 2>&1 &
genpid=$!
sleep 5
kill "$genpid"
wait "$genpid" 2>/dev/null
t1=$(cputicks)
hb=$(framesafter "$m" | grep -c '^720#7F')
lines=$(($(grep -c 'No buffer space' /tmp/dev2.log) - before))
ticks=$((t1 - t0))
say "INFO full queue for 5 s: $lines start lines, $hb heartbeats, $ticks clock ticks of device CPU time"
check queue-full-seen "the device met no full queue (lines=$lines)" [ "$lines" -ge 1 ]
check queue-full-reported-once "$lines lines about the full queue in 5 s" [ "$lines" -le 1 ]
check queue-full-heartbeat "$hb heartbeats in 5 s of a full queue" [ "$hb" -ge 1 ]
check queue-full-no-spin "the device used $ticks of 500 clock ticks" [ "$ticks" -lt 100 ]
$TC qdisc del dev can0 root
m=$(busmark)
check queue-full-heartbeat-after "no heartbeat after the flood" waitframe "$m" '720#7F' 30
check queue-full-end-reported "no line saying the queue has room again" waitline /tmp/dev2.log "refused writes" 30
r=$(sdo 620#4000100000000000)
check queue-full-answers "SDO after the flood: got '$r'" [ "$r" = "5A0#4300100091018200" ]
stopdevice

# --- a vcan interface ----------------------------------------------------------

$IP link add dev vcan0 type vcan && $IP link set vcan0 up
candump -L vcan0 >/tmp/vbus.log 2>&1 &
vdumppid=$!
usleep 200000
slave -i vcan0 >/tmp/dev3.log 2>&1 &
devpid=$!
vwait() {
    n=50
    while [ "$n" -gt 0 ]; do
        grep -q "vcan0 $1" /tmp/vbus.log && return 0
        usleep 100000
        n=$((n - 1))
    done
    return 1
}
check vcan-bootup "no 720#00 on vcan0" vwait '720#00'
cansend vcan0 620#4000100000000000
check vcan-sdo "no SDO answer on vcan0" vwait '5A0#4300100091018200'

# Frames that arrive while the device is held up, beyond what its socket
# holds, are dropped by the kernel: the device says so once it reads again
# (the count comes with the next frame queued after the losses).
kill -STOP "$devpid"
cangen vcan0 -I 705 -L 1 -D 05 -g 0 -n 3000
kill -CONT "$devpid"
overrun() {
    n=50
    while [ "$n" -gt 0 ]; do
        cansend vcan0 705#05
        grep -q "COMM-Event CAN Overrun" /tmp/dev3.log && return 0
        usleep 100000
        n=$((n - 1))
    done
    return 1
}
check vcan-overrun "no 'COMM-Event CAN Overrun' after frames were dropped for the device" overrun
answers=$(grep -c '5A0#4300100091018200' /tmp/vbus.log)
cansend vcan0 620#4000100000000000
answered() { [ "$(grep -c '5A0#4300100091018200' /tmp/vbus.log)" -gt "$answers" ]; }
vanswer() {
    n=50
    while [ "$n" -gt 0 ]; do
        answered && return 0
        usleep 100000
        n=$((n - 1))
    done
    return 1
}
check vcan-overrun-answers "no SDO answer after the losses" vanswer
check vcan-overrun-once "$(grep -c 'COMM-Event CAN Overrun' /tmp/dev3.log) overrun lines for one burst" \
    [ "$(grep -c 'COMM-Event CAN Overrun' /tmp/dev3.log)" -eq 1 ]
stopdevice
kill "$vdumppid"

# --- a twin on another name of the interface --------------------------------
# The node-ID claim is the interface's by its index: a second device with the
# same node-ID is refused through an alternative name of can0 as through can0,
# and its refusal names the holder as the kernel reports it.

$IP link property add dev can0 altname mycan || fail "altname-setup" "ip link property add dev can0 altname mycan"
m=$(busmark)
startdevice /tmp/dev5.log can0
check altname-first-bootup "no 720#00 of the first device" waitframe "$m" '720#00' 100
m=$(busmark)
slave -i can0 >/tmp/dev6.log 2>&1 &
waitexit $!
check twin-exit-code "a second device on can0: exit code $code, want 16" [ "$code" = 16 ]
slave -i mycan >/tmp/dev7.log 2>&1 &
waitexit $!
check altname-twin-exit-code "a second device on mycan: exit code $code, want 16" [ "$code" = 16 ]
check altname-twin-line "no 'already in use' line" \
    grep -q -F 'node-ID 32 is already in use on mycan by another process of this host' /tmp/dev7.log
check altname-twin-holder "the holder is not named as pid $devpid" \
    grep -q -F "held by pid $devpid, uid 0, command slave" /tmp/dev7.log
r=$(sdo 620#4000100000000000)
answers=$(framesafter "$m" | grep -c '^5A0#')
boots=$(framesafter "$m" | grep -c '^720#00')
check altname-one-answer "$answers answers and $boots boot-ups after the twins, want 1 and 0" \
    [ "$answers" -eq 1 -a "$boots" -eq 0 ]
stopdevice
$IP link property del dev can0 altname mycan

# The user-space bus's probe of a receive queue that falls behind (the drop
# count of SO_RXQ_OVFL: none before the first loss, then every loss counted),
# on an interface of its own, as the bus's tools test runs it.
if [ -x /usr/bin/queue_probe ]; then
    $IP link add dev vcan1 type vcan && $IP link set vcan1 up
    su -s /bin/sh -c '/usr/bin/queue_probe vcan1' nobody >/tmp/queueprobe.log 2>&1
    queueprobe_status=$?
    sed 's/^/KSTAGE INFO /' /tmp/queueprobe.log
    check queue-probe "the probe of the receive queue ended with $queueprobe_status" [ "$queueprobe_status" -eq 0 ]
fi

# --- an interface that does not exist ------------------------------------------

slave -i can9 >/tmp/dev4.log 2>&1
code=$?
check missing-exit-code "exit code $code, want 1" [ "$code" -eq 1 ]
check missing-init-line "no 'error init CAN driver'" grep -q 'error init CAN driver' /tmp/dev4.log
check missing-names-interface "the console does not name can9" grep -q 'can9' /tmp/dev4.log

# --- the unit's interface set-up ----------------------------------------------
# The set-up steps of the generated unit (its ExecStartPre lines, which the
# host put in /unit/steps, with its Environment= defaults in /unit/env), run as
# systemd runs them for an instance: in order, a '-' step's failure ignored,
# the first other failure ending the start. can0 must never be left down when
# it was found up, and must not go down at all when nothing needs changing:
# ip monitor sees every change of the link, and a new device group of can0
# (shown in each of its events) set before and after each run brackets the
# events of that run.
if [ -s /unit/steps ]; then
    # unitsetup RATE INSTANCE [UNIT-DIR]: the steps for the instance (as in
    # the unit's name, can0 or can0-5) of the unit in UNIT-DIR (/unit, the
    # reference device's, by default) with CANOPEN_BITRATE=RATE (or the
    # unit's default, if any, for "default"), and STATE_DIRECTORY as systemd
    # sets it for a unit with StateDirectory=; returns what systemd would see.
    unitsetup() {
        (
            set -f
            ud=${3:-/unit}
            unset CANOPEN_BITRATE STATE_DIRECTORY
            # shellcheck disable=SC2163 # NAME=VALUE lines, exported as such
            while read -r kv; do export "$kv"; done <"$ud/env"
            [ "$1" = default ] || export CANOPEN_BITRATE="$1"
            esc=$2
            unesc=$(echo "$2" | tr - /)
            sd=$(sed "s|%i|$esc|g" "$ud/statedir" 2>/dev/null)
            [ -z "$sd" ] || export STATE_DIRECTORY="/var/lib/$sd"
            tab=$(printf '\t')
            while IFS=$tab read -r flags cmd; do
                set --
                for w in $cmd; do
                    # shellcheck disable=SC2016 # the unit's own words
                    case $w in
                    '${CANOPEN_BITRATE}' | '$CANOPEN_BITRATE') w=$CANOPEN_BITRATE ;;
                    *%i*) w=$(echo "$w" | sed "s|%i|$esc|g") ;;
                    *%I*) w=$(echo "$w" | sed "s|%I|$unesc|g") ;;
                    esac
                    set -- "$@" "$w"
                done
                "$@" </dev/null >>/tmp/unitsetup.log 2>&1 || {
                    st=$?
                    case $flags in *-*) ;; *) exit "$st" ;; esac
                }
            done <"$ud/steps"
            exit 0
        )
    }
    # linkof IF: "up|down BITRATE RESTART-MS" of the interface.
    linkof() {
        $IP -details link show dev "$1" | awk '
            NR == 1 { up = ($3 ~ /[<,]UP[,>]/) ? "up" : "down" }
            $1 == "can" { for (i = 2; i < NF; i++) if ($i == "restart-ms") rms = $(i + 1) }
            $1 == "bitrate" { rate = $2 }
            END { printf "%s %s %s\n", up, rate == "" ? 0 : rate, rms == "" ? 0 : rms }'
    }
    $IP -o monitor link >/tmp/linkmon.log 2>&1 &
    monpid=$!
    # The monitor listens once a change made now reaches it.
    n=50
    while [ "$n" -gt 0 ] && ! grep -q -E '^[0-9]+: can0[:@]' /tmp/linkmon.log; do
        $IP link set dev can0 group default
        usleep 100000
        n=$((n - 1))
    done
    marks=0
    # markif IF: a new device group (1001, 1002, ...) of IF, waited for in
    # the monitor's log.
    markif() {
        marks=$((marks + 1))
        $IP link set dev "$1" group $((1000 + marks))
        n=50
        while [ "$n" -gt 0 ]; do
            grep -q -E "^[0-9]+: $1[:@].* group $((1000 + marks)) " /tmp/linkmon.log && return 0
            usleep 100000
            n=$((n - 1))
        done
        return 1
    }
    # downsince IF MARK: events of IF while it was in group 1000 + MARK that
    # show it not up.
    downsince() {
        grep -E "^[0-9]+: $1[:@].* group $((1000 + $2)) " /tmp/linkmon.log | grep -c -v -E '<([^>]*,)?UP[,>]'
    }
    # The baseline: can0 up at 250000 bit/s, bus-off restart after 100 ms.
    $IP link set can0 down
    $IP link set can0 type can bitrate 250000 restart-ms 100
    $IP link set can0 up
    check setup-monitor "ip monitor shows no change of the device group" markif can0
    # RATE | INSTANCE | STATUS | BIT RATE AFTER | DOWN (taken down and up again) | what the row is
    # setuprow WHAT STATUS RATE-AFTER DOWN SAYS RATE INSTANCE [UNIT-DIR]: the
    # unit's set-up steps run for INSTANCE with CANOPEN_BITRATE RATE (those
    # of UNIT-DIR, by default the reference unit's); checked: the status,
    # can0 up at RATE-AFTER with restart-ms 100, taken down and up or not
    # (DOWN yes or no), and what the set-up said: a line holding SAYS, "-"
    # nothing, "" not looked at.
    : >>/tmp/unitsetup.log
    setuprow() {
        what=$1 want_st=$2 want_rate=$3 want_down=$4 says=$5
        shift 5
        mark=$marks
        logsize=$(wc -c </tmp/unitsetup.log)
        unitsetup "$@"
        st=$?
        said=$(tail -c +$((logsize + 1)) /tmp/unitsetup.log)
        markif can0 || fail "setup-$what" "no monitor event after the set-up"
        downs=$(downsince can0 "$mark")
        # shellcheck disable=SC2046 # three words
        set -- $(linkof can0)
        got="status $st, can0 $1 at $2 bit/s restart-ms $3, $downs events not up, said '$said'"
        ok=yes
        case $want_st in 0) [ "$st" -eq 0 ] || ok=no ;; *) [ "$st" -ne 0 ] || ok=no ;; esac
        [ "$1" = up ] && [ "$2" = "$want_rate" ] && [ "$3" = 100 ] || ok=no
        case $want_down in no) [ "$downs" -eq 0 ] || ok=no ;; *) [ "$downs" -ge 1 ] || ok=no ;; esac
        case $says in
        '') ;;
        -) [ -z "$said" ] || ok=no ;;
        *) echo "$said" | grep -qF "$says" || ok=no ;;
        esac
        check "setup-$what" "$got; want status $want_st, up at $want_rate, down: $want_down${says:+, saying '$says'}" [ "$ok" = yes ]
    }
    while IFS='|' read -r rate inst want_st want_rate want_down what; do
        [ -n "$rate" ] || continue
        setuprow "$what" "$want_st" "$want_rate" "$want_down" "" "$rate" "$inst"
    done <<'ROWS'
500k|can0|1|250000|no|mistyped-rate-untouched
250000 restart-ms 0|can0|1|250000|no|extra-words-untouched
2000000|can0|1|250000|no|above-1M-untouched
default|can0|0|250000|no|default-rate-unchanged
250000|can0|0|250000|no|same-rate-no-down-up
500000|can0|0|500000|yes|new-rate-applied
1000|can0|1|500000|yes|refused-by-controller-up-again
500000|can0-5|0|500000|no|node-instance-same-rate
125000|can0-7|0|125000|yes|node-instance-new-rate
250000|can0-200|1|125000|no|bad-node-instance-untouched
ROWS
    # Found down: brought up when the rate is taken, left down when refused.
    $IP link set can0 down
    unitsetup 500k can0
    st=$?
    set -- $(linkof can0)
    ok=no
    [ "$st" -ne 0 ] && [ "$1" = down ] && [ "$2" = 125000 ] && ok=yes
    check setup-down-refused-stays-down "status $st, can0 $1 at $2" [ "$ok" = yes ]
    unitsetup 250000 can0
    st=$?
    set -- $(linkof can0)
    ok=no
    [ "$st" -eq 0 ] && [ "$1" = up ] && [ "$2" = 250000 ] && [ "$3" = 100 ] && ok=yes
    check setup-down-brought-up "status $st, can0 $1 at $2 restart-ms $3" [ "$ok" = yes ]
    # A virtual interface has no bit rate: it is brought up, nothing else.
    if $IP link show vcan0 >/dev/null 2>&1; then
        $IP link set vcan0 down
        unitsetup default vcan0
        st=$?
        set -- $(linkof vcan0)
        ok=no
        [ "$st" -eq 0 ] && [ "$1" = up ] && ok=yes
        check setup-vcan-brought-up "status $st, vcan0 $1" [ "$ok" = yes ]
    fi
    # The I/O module's unit: the bit rate LSS stored in the state directory
    # (as systemd makes it for DynamicUser=: /var/lib/canopen-io a link to
    # private/canopen-io, the instance's directory owned by the transient
    # user) is applied when the operator gives none; the operator's comes
    # first; a file that is a symbolic link (to one that would give 500000)
    # is not read, the default taken, and the set-up says why.
    if [ -s /unit-io/steps ]; then
        mkdir -p /var/lib/private/canopen-io
        chmod 700 /var/lib/private
        ln -sfn private/canopen-io /var/lib/canopen-io
        printf 'node-id 5\nbit-rate-index 2\n' >/tmp/elsewhere.conf
        # RATE | INSTANCE | lss.conf (index:I, symlink, none) | STATUS | BIT RATE AFTER | DOWN | what the row is |
        # a line of the set-up (- for none)
        while IFS='|' read -r rate inst lss want_st want_rate want_down what says; do
            [ -n "$rate" ] || continue
            dir=/var/lib/private/canopen-io/$inst
            rm -rf "$dir"
            mkdir -p "$dir"
            case $lss in
            index:*) printf 'node-id 5\nbit-rate-index %s\n' "${lss#index:}" >"$dir/lss.conf" ;;
            symlink) ln -s /tmp/elsewhere.conf "$dir/lss.conf" ;;
            esac
            chown -R -h 61234:61234 "$dir"
            chmod 700 "$dir"
            setuprow "$what" "$want_st" "$want_rate" "$want_down" "$says" "$rate" "$inst" /unit-io
        done <<'ROWS'
default|can0|index:4|0|125000|yes|io-lss-rate-applied|canopen-io: bit rate 125000 from LSS (/var/lib/canopen-io/can0/lss.conf: bit-rate-index 4)
default|can0-5|index:4|0|125000|no|io-lss-rate-same-no-down-up|bit rate 125000 from LSS
500000|can0|index:4|0|500000|yes|io-operator-rate-beats-lss|-
default|can0-5|index:8|0|10000|yes|io-lss-rate-10k-applied|bit rate 10000 from LSS
default|can0-7|index:0|0|1000000|yes|io-lss-rate-1M-applied|bit rate 1000000 from LSS
default|can0|symlink|0|250000|yes|io-lss-symlink-not-read-default|/var/lib/canopen-io/can0/lss.conf is a symbolic link: not read; bit rate 250000 (the default)
default|can0|none|0|250000|no|io-nothing-stored-default|-
ROWS
    else
        fail "setup-io-steps" "no set-up steps of the I/O module's unit in /unit-io/steps"
    fi
    kill "$monpid"
    $IP link set dev can0 group default
    sed 's/^/KSTAGE INFO set-up: /' /tmp/unitsetup.log | tail -n 20
else
    fail "setup-steps" "no set-up steps of the unit in /unit/steps"
fi

kill "$dumppid"
for f in /tmp/io1.log /tmp/dev1.log /tmp/dev2.log /tmp/dev3.log /tmp/dev5.log /tmp/dev6.log /tmp/dev7.log /tmp/dev4.log /tmp/bus.log; do
    echo "---- $f (last 40 lines)"
    # without the LED line that redraws itself
    tr '\r' '\n' <"$f" | grep -v -e '^> ' -e '^ *$' | tail -n 40
done
finish
