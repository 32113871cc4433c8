#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The device on a real Linux CAN stack: Debian's kernel booted in qemu (TCG,
# no KVM and no kernel CAN needed on the host) with two emulated SJA1000
# controllers (kvaser_pci) on one emulated bus. The guest runs the device
# built by the test run on can0 and a tester with can-utils on can1
# (scripts/kernel-stage-guest.sh: SDO, NMT, heartbeat, PDOs, can0 down and
# up, a start on a down can0, a full transmit queue, vcan, a missing
# interface, and the set-up steps of the generated systemd unit on can0),
# and the probe of the I/O module's gpio backend and the I/O module
# (canopen-io) itself on the lines of the kernel's gpio-sim, which is built
# here out of tree (Debian builds it not) and loaded in the guest.
#
#   scripts/kernel-stage.sh [BUILD_DIR]      (default build; needs BUILD_DIR/bin/slave)
#
# The kernel package that linux-image-amd64 (or $KERNEL_STAGE_IMAGE) depends
# on, busybox-static, can-utils and iproute2 are fetched with apt-get download
# into .cache/kernel-stage/ (kept between runs, ignored by git) and unpacked
# there, and for gpio-sim the kernel's headers, kbuild and source of the same
# version; nothing is installed on the host. The guest's console is kept in
# BUILD_DIR/kernel-stage/console.log.
# Exit status: 0 all checks passed, 1 a check failed (or the guest gave no
# result), 77 skipped because qemu or the packages cannot be had (the reason
# is printed).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
cache=$root/.cache/kernel-stage
out=$build/kernel-stage
# Bound of the whole guest run (boot and scenario take about a minute).
guest_timeout=${KERNEL_STAGE_TIMEOUT:-600}

skip() {
    echo "kernel stage SKIPPED: $*"
    exit 77
}
die() {
    echo "kernel stage FAILED: $*"
    exit 1
}

started=$(date +%s)
slave=$build/bin/slave
[ -x "$slave" ] || die "no device program $slave (build it: cmake --build $build --target slave)"
command -v qemu-system-x86_64 >/dev/null 2>&1 ||
    skip "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs qemu-system-x86)"
for tool in apt-get apt-cache dpkg-deb ldd gzip xz make; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not available"
done

# --- packages ----------------------------------------------------------------
mkdir -p "$cache" "$out"
# KERNEL_STAGE_IMAGE names another kernel meta-package (linux-image-6.12-amd64:
# Debian 13's kernel series, as Debian 12 also carries it).
kmeta=${KERNEL_STAGE_IMAGE:-linux-image-amd64}
kpkg=$(apt-cache depends "$kmeta" 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$kpkg" ] || skip "apt-cache knows no $kmeta (run apt-get update)"
fetch() { # fetch PACKAGE: the .deb in the cache, downloaded once
    local pkg=$1
    if ! compgen -G "$cache/${pkg}_*.deb" >/dev/null; then
        (cd "$cache" && apt-get download "$pkg" >"$cache/download.log" 2>&1) ||
            skip "apt-get download $pkg failed: $(tail -n 1 "$cache/download.log")"
    fi
    compgen -G "$cache/${pkg}_*.deb" | sort | tail -n 1
}
debs=()
for p in "$kpkg" busybox-static can-utils iproute2; do
    debs+=("$(fetch "$p")")
done
# Unpacked once per set of packages.
tree=$cache/tree
stamp=$(printf '%s\n' "${debs[@]}" | xargs -n1 basename)
if [ "$(cat "$tree/.debs" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    for d in "${debs[@]}"; do dpkg-deb -x "$d" "$tree"; done
    echo "$stamp" >"$tree/.debs"
fi
kver=$(basename "$(ls -d "$tree"/lib/modules/*/ | head -n 1)")
kernel=$tree/boot/vmlinuz-$kver
[ -f "$kernel" ] || die "no kernel image in $kpkg"

# --- gpio-sim ----------------------------------------------------------------
# The kernel's GPIO simulator gives the I/O module's backend real GPIO lines.
# Debian builds neither gpio-sim nor the interrupt simulator it needs
# (irq_sim), so both are built here out of tree: their sources from
# linux-source-<series> (the .tar.xz inside), against linux-headers-<kver> with
# its -common and linux-kbuild packages, all of the kernel package's version.
# irq_sim.c is built in when it is built at all; as a module it needs a
# licence line and an exported way to run an interrupt's handler
# (generic_handle_irq instead of irq_to_desc). Built once per kernel version,
# cached in .cache/kernel-stage/gpio-sim/<kver>-<version>/.
kdebver=$(basename "${debs[0]}" | cut -d_ -f2)
series=$(cut -d. -f1-2 <<<"$kver")
gsim=$cache/gpio-sim/$kver-$kdebver
fetched=""
fetch_version() { # fetch_version PACKAGE VERSION: $fetched is the .deb of that version in the cache
    local pkg=$1 ver=$2
    if ! compgen -G "$cache/${pkg}_${ver}_*.deb" >/dev/null; then
        (cd "$cache" && apt-get download "$pkg=$ver" >"$cache/download.log" 2>&1) ||
            skip "apt-get download $pkg=$ver failed: $(tail -n 1 "$cache/download.log")"
    fi
    fetched=$(compgen -G "$cache/${pkg}_${ver}_*.deb" | head -n 1)
}
build_gpio_sim() {
    local work=$cache/gpio-sim/work hdrs=() p src hdir f
    for p in "linux-headers-$kver" $(apt-cache depends "linux-headers-$kver" 2>/dev/null |
        awk '/Depends: linux-(headers|kbuild)-/ {print $2}'); do
        fetch_version "$p" "$kdebver"
        hdrs+=("$fetched")
    done
    fetch_version "linux-source-$series" "$kdebver"
    src=$fetched
    rm -rf "$work"
    mkdir -p "$work/root" "$work/mod"
    for f in "${hdrs[@]}"; do dpkg-deb -x "$f" "$work/root"; done
    hdir=$work/root/usr/src/linux-headers-$kver
    [ -f "$hdir/Makefile" ] || die "no kernel headers for $kver in ${hdrs[*]}"
    # The headers' Makefile names the -common tree by its installed path.
    sed -i "s|/usr/src/|$work/root/usr/src/|g" "$hdir/Makefile"
    dpkg-deb --fsys-tarfile "$src" | tar -xO "./usr/src/linux-source-$series.tar.xz" | xz -dc |
        tar -x -C "$work" "linux-source-$series/drivers/gpio/gpio-sim.c" \
            "linux-source-$series/drivers/gpio/gpiolib.h" "linux-source-$series/kernel/irq/irq_sim.c" ||
        die "the gpio-sim sources are not in $(basename "$src")"
    cp "$work/linux-source-$series/drivers/gpio/gpio-sim.c" "$work/linux-source-$series/drivers/gpio/gpiolib.h" \
        "$work/linux-source-$series/kernel/irq/irq_sim.c" "$work/mod/"
    sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$work/mod/irq_sim.c"
    printf '\n#include <linux/module.h>\nMODULE_LICENSE("GPL");\n' >>"$work/mod/irq_sim.c"
    grep -q 'irq_to_desc' "$work/mod/irq_sim.c" && die "irq_sim.c of $series calls irq_to_desc in a new way"
    echo 'obj-m := irq_sim.o gpio-sim.o' >"$work/mod/Kbuild"
    # Without type information (BTF) for the modules, which would need pahole.
    make -C "$hdir" M="$work/mod" CONFIG_DEBUG_INFO_BTF_MODULES= modules >"$work/build.log" 2>&1 ||
        die "building gpio-sim failed (log in $work/build.log): $(grep -m1 -E 'error|Error' "$work/build.log")"
    mkdir -p "$gsim"
    cp "$work/mod/irq_sim.ko" "$work/mod/gpio-sim.ko" "$gsim/"
    rm -rf "$work"
}
if [ ! -f "$gsim/gpio-sim.ko" ] || [ ! -f "$gsim/irq_sim.ko" ]; then
    gsim_started=$(date +%s)
    build_gpio_sim
    echo "kernel stage: gpio-sim built for $kver in $(($(date +%s) - gsim_started)) s (cached in $gsim)"
fi

# --- initramfs ---------------------------------------------------------------
ird=$out/initramfs.d
rm -rf "$ird"
mkdir -p "$ird"/{bin,usr/bin,usr/sbin,lib/modules,proc,sys,dev,tmp}
cp "$tree/bin/busybox" "$ird/bin/busybox"
cp "$root/scripts/kernel-stage-guest.sh" "$ird/init"
chmod 755 "$ird/init"
# The CAN modules (raw sockets and the broadcast manager, and the token bucket qdisc), decompressed on the host when
# the package ships them compressed.
mods=$tree/lib/modules/$kver/kernel
for m in net/can/can net/can/can-raw net/can/can-bcm drivers/net/can/dev/can-dev drivers/net/can/sja1000/sja1000 \
    drivers/net/can/sja1000/kvaser_pci drivers/net/can/vcan net/sched/sch_tbf fs/configfs/configfs; do
    name=$(basename "$m")
    if [ -f "$mods/$m.ko" ]; then
        cp "$mods/$m.ko" "$ird/lib/modules/$name.ko"
    elif [ -f "$mods/$m.ko.xz" ]; then
        xz -dc "$mods/$m.ko.xz" >"$ird/lib/modules/$name.ko"
    elif [ -f "$mods/$m.ko.zst" ]; then
        zstd -qdc "$mods/$m.ko.zst" >"$ird/lib/modules/$name.ko"
    else
        die "module $m missing from $kpkg"
    fi
done
cp "$gsim/irq_sim.ko" "$gsim/gpio-sim.ko" "$ird/lib/modules/"
# Programs with the libraries ldd lists for them.
add_program() { # add_program SOURCE TARGET
    cp "$1" "$ird/$2"
    local deps lib
    deps=$(ldd "$1" 2>&1) || true
    if grep -q 'not found' <<<"$deps"; then
        skip "$1 needs libraries this host lacks: $(grep 'not found' <<<"$deps" | awk '{print $1}' | xargs)"
    fi
    for lib in $(awk '/=> \// {print $3; next} $1 ~ /^\// {print $1}' <<<"$deps"); do
        mkdir -p "$ird/$(dirname "$lib")"
        cp -L "$lib" "$ird/$lib"
    done
}
add_program "$tree/sbin/ip" usr/sbin/ip
add_program "$tree/sbin/tc" usr/sbin/tc
for t in candump cansend cangen; do add_program "$tree/usr/bin/$t" "usr/bin/$t"; done
add_program "$slave" usr/bin/slave
# The probe of what a CAN library asks of an interface (getsockname, rtnetlink),
# which the user-space bus's tests run against libvcan: here against the kernel.
probe=$build/bin/vcan_link_probe
if [ -x "$probe" ]; then add_program "$probe" usr/bin/link_probe; fi
# The probe of the broadcast manager (python-can's cyclic tasks, filters),
# likewise run on both.
bcmprobe=$build/bin/vcan_bcm_probe
if [ -x "$bcmprobe" ]; then add_program "$bcmprobe" usr/bin/bcm_probe; fi
# The probe of a receive queue that falls behind (SO_RXQ_OVFL), likewise.
queueprobe=$build/bin/vcan_queue_probe
if [ -x "$queueprobe" ]; then add_program "$queueprobe" usr/bin/queue_probe; fi
# The probe of the I/O module's gpio backend on gpio-sim's lines.
gpioprobe=$build/bin/io_gpio_probe
if [ -x "$gpioprobe" ]; then add_program "$gpioprobe" usr/bin/gpio_probe; fi
# The I/O module itself on those lines, with the stimulus of its inputs (timed
# edges, a pulse, a line held by another program).
io=$build/bin/canopen-io
iostim=$build/bin/io_gpio_stim
if [ -x "$io" ] && [ -x "$iostim" ]; then
    add_program "$io" usr/bin/canopen-io
    add_program "$iostim" usr/bin/gpio_stim
fi
# The host's strace counts the device's system calls in the guest, when the
# host has one (a figure for the record, no check).
if command -v strace >/dev/null; then add_program "$(command -v strace)" usr/bin/strace; fi
# The units' interface set-up as the generated units state it: their
# ExecStartPre lines (flags, tab, command), Environment= defaults and
# StateDirectory=, and the programs they run at the paths the units name (the
# instance scripts of this build, ip): the reference device's unit in /unit,
# the I/O module's in /unit-io. The I/O module's set-up reads the bit rate
# LSS stored with coreutils' dd (busybox's knows no nofollow): the host's.
unit_steps() { # unit_steps UNIT-FILE GUEST-DIR
    local unit=$1 dir=$ird$2 line prog
    [ -f "$unit" ] || die "no generated unit $unit"
    mkdir -p "$dir" "$ird/sbin"
    sed -n 's/^Environment=//p' "$unit" >"$dir/env"
    sed -n 's/^StateDirectory=//p' "$unit" >"$dir/statedir"
    : >"$dir/steps"
    while IFS= read -r line; do
        [[ $line =~ ^([-+!@:]*)(/[^ ]+)(.*)$ ]] || die "a set-up step the stage cannot run: $line"
        printf '%s\t%s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}${BASH_REMATCH[3]}" >>"$dir/steps"
        prog=${BASH_REMATCH[2]}
        case $prog in
        */canopen-slave/instance | */canopen-io/instance)
            local name=${prog%/instance}
            name=${name##*/}
            [ -x "$build/$name-instance" ] || die "no instance script $build/$name-instance"
            mkdir -p "$ird$(dirname "$prog")"
            cp "$build/$name-instance" "$ird$prog"
            ;;
        */ip) [ "$prog" = /usr/sbin/ip ] || ln -sf /usr/sbin/ip "$ird$prog" ;;
        *) die "the unit's set-up runs $prog, which the stage does not provide" ;;
        esac
    done < <(sed -n 's/^ExecStartPre=//p' "$unit")
}
unit_steps "$build/canopen-slave@.service" /unit
if [ -f "$build/canopen-io@.service" ]; then
    unit_steps "$build/canopen-io@.service" /unit-io
    add_program "$(command -v dd)" usr/bin/dd
fi
initrd=$out/initramfs.cpio.gz
(cd "$ird" && find . | LC_ALL=C sort | "$tree/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1 >"$initrd")

# --- boot --------------------------------------------------------------------
console=$out/console.log
echo "kernel stage: $kpkg, device $slave; console in $console"
set +e
timeout --kill-after=10 "$guest_timeout" qemu-system-x86_64 -accel tcg -m 512 -nic none -nographic -no-reboot \
    -object can-bus,id=canbus0 -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 \
    -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 panic=-1" </dev/null >"$console" 2>&1
qemu_status=$?
set -e
tr -d '\r' <"$console" >"$console.tmp" && mv "$console.tmp" "$console"
seconds=$(($(date +%s) - started))

grep -E '^KSTAGE (PASS|FAIL|INFO) ' "$console" | sed 's/^KSTAGE //' || true
result=$(grep -E '^KSTAGE RESULT ' "$console" | tail -n 1 || true)
if [ -z "$result" ]; then
    [ "$qemu_status" -eq 124 ] && echo "the guest did not finish within $guest_timeout s"
    echo "no result from the guest (qemu exit status $qemu_status); last console lines:"
    tail -n 30 "$console"
    exit 1
fi
passed=$(sed -n 's/.*passed=\([0-9]*\).*/\1/p' <<<"$result")
failed=$(sed -n 's/.*failed=\([0-9]*\).*/\1/p' <<<"$result")
echo "kernel stage: $passed passed, $failed failed ($seconds s)"
if [ "$failed" -ne 0 ]; then
    echo "device console and bus log in $console"
    exit 1
fi
exit 0
