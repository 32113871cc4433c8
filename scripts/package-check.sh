#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of a configured build directory (cpack -G DEB)
# and checks it: its contents and control fields, its documentation (manual
# pages, changelog, copyright), lintian's verdict where lintian is installed,
# the maintainer scripts (the group gpio among their work), an installation into a scratch root with a scratch
# dpkg database (the host's is never touched), the installed files, the
# removal and the purge.
#   scripts/package-check.sh BUILD-DIR
# Exit status: 0 the package is sound, 1 a check failed, 77 skipped (a tool
# is missing; the reason is printed).
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
    echo "usage: $0 BUILD-DIR (a configured build directory)" >&2
    exit 1
fi
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "package check skipped: $tool is not installed"
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The prefix the build installs under (and the unit names its files by).
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
prefix=${prefix%/}
rel=${prefix#/}

echo "== building the programs"
cmake --build "$build" --target slave canopen-io canopen-io-sim -j"$(nproc)" >"$scratch/build.log" 2>&1 || {
    cat "$scratch/build.log"
    echo "FAIL: the program does not build"
    exit 1
}

echo "== cpack -G DEB"
if ! (cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$scratch"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: cpack made ${#debs[@]} packages, expected one"
    exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

echo "== contents (dpkg-deb -c)"
dpkg-deb -c "$deb" | tee "$scratch/contents" | awk '{print "  " $1 " " $6}'
# Regular files as paths without the leading "./".
awk '$1 ~ /^-/ {sub(/^\.\//, "", $6); print $6}' "$scratch/contents" | sort >"$scratch/files"

share=$rel/share/canopen-slave
ioshare=$rel/share/canopen-io
doc=$rel/share/doc/canopen-slave
man=$rel/share/man/man1
udev_rule=$rel/lib/udev/rules.d/60-canopen-io.rules
# The devices (the reference device under a name of its own), the commands
# that write their DCFs for any node-ID and the sim socket's client.
programs="canopen-slave canopen-slave-dcf canopen-io canopen-io-dcf canopen-io-sim"
# The units' instance scripts and their generators.
helpers="$rel/libexec/canopen-slave/instance $rel/lib/systemd/system-generators/canopen-slave-generator"
helpers+=" $rel/libexec/canopen-io/instance $rel/lib/systemd/system-generators/canopen-io-generator"
for f in "$share/slave.eds" "$share/slave.dcf" "$ioshare/canopen-io.eds" "$ioshare/canopen-io.dcf" "$ioshare/sim.conf" \
    "$ioshare/rpi.conf" "$udev_rule" "$rel/lib/systemd/system/canopen-slave@.service" \
    "$rel/lib/systemd/system/canopen-io@.service" "$doc/README.md" "$doc/docs/user-space-bus.md" \
    "$doc/docs/io-module.md" "$doc/copyright" "$doc/changelog.gz"; do
    grep -qxF "$f" "$scratch/files" || fail "not in the package: /$f"
done
for p in $programs; do
    grep -qxF "$rel/bin/$p" "$scratch/files" || fail "not in the package: /$rel/bin/$p"
    grep -qxF "$man/$p.1.gz" "$scratch/files" || fail "no manual page /$man/$p.1.gz"
    grep -E "^-rwxr-xr-x .* \./$rel/bin/$p$" "$scratch/contents" >/dev/null || fail "bin/$p is not an executable (0755)"
done
for h in $helpers; do
    grep -E "^-rwxr-xr-x .* \./$h$" "$scratch/contents" >/dev/null || fail "/$h is not in the package as an executable (0755)"
done
units=$(grep -E '\.service$' "$scratch/files" || true)
[ -n "$units" ] || fail "no systemd unit in the package"
# Nothing of the build's tests, tools or benchmarks: these programs only,
# and not under the build's name slave, which is not the package's to take.
keep=(-e "$udev_rule")
for p in $programs; do keep+=(-e "$rel/bin/$p"); done
for h in $helpers; do keep+=(-e "$h"); done
others=$(grep -E "^$rel/(bin|sbin|lib|libexec)/" "$scratch/files" | grep -vE '\.service$' | grep -vxF "${keep[@]}" || true)
[ -z "$others" ] || fail "programs besides $programs and $helpers: $others"
if grep -qE "^$rel/(bin/slave|share/man/man1/slave\.1\.gz)$" "$scratch/files"; then
    fail "installed under the build's name slave"
fi
if awk '{print $2}' "$scratch/contents" | grep -qv '^root/root$'; then
    fail "files not owned by root/root"
fi

echo "== control fields"
dpkg-deb -f "$deb" Package Version Architecture Depends Maintainer Description | sed 's/^/  /' | head -8
[ "$(dpkg-deb -f "$deb" Package)" = canopen-slave ] || fail "package name"
arch=$(dpkg-deb -f "$deb" Architecture)
machine=$(file -b "$build/bin/slave")
case "$arch" in
amd64) want='x86-64' ;;
armhf) want='ARM, EABI5' ;;
arm64) want='ARM aarch64' ;;
*) want='?' ;;
esac
echo "$machine" | grep -q "$want" || fail "architecture $arch, but the program is: $machine"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends names no libc6"

echo "== documentation"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$scratch/tree"
# Compressed as Debian does (gzip -n -9): no file name, no time stamp.
for f in "$doc/changelog.gz" $(for p in $programs; do echo "$man/$p.1.gz"; done); do
    [ -f "$scratch/tree/$f" ] || continue
    gzip -t "$scratch/tree/$f" 2>/dev/null || fail "/$f is no gzip file"
    [ "$(od -An -tx1 -j3 -N5 "$scratch/tree/$f" | tr -d ' ')" = 0000000000 ] ||
        fail "/$f carries a name or a time stamp (not gzip -n)"
done
head=$(gzip -dc "$scratch/tree/$doc/changelog.gz" 2>/dev/null | head -1)
echo "  changelog: $head"
case $head in
"canopen-slave ($version) "*) ;;
*) fail "the changelog's newest entry is not version $version: $head" ;;
esac
gzip -dc "$scratch/tree/$doc/changelog.gz" 2>/dev/null | grep -qE '^ -- .+ <[^@]+@[^@>]+>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} ' ||
    fail "the changelog has no trailer line (\" -- NAME <ADDRESS>  DATE\")"
copyright=$scratch/tree/$doc/copyright
grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
    fail "copyright is not in the machine-readable format"
if ! grep -qxF 'License: Apache-2.0' "$copyright" || ! grep -qF '/usr/share/common-licenses/Apache-2.0' "$copyright"; then
    fail "copyright states no Apache-2.0 licence with Debian's pointer to its text"
fi
if command -v man >/dev/null 2>&1; then
    for p in $programs; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$scratch/tree/$man/$p.1.gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man --warnings $p.1: $warnings"
    done
fi

echo "== lintian"
if command -v lintian >/dev/null 2>&1; then
    # Errors and warnings fail the check; the informational tags are shown.
    lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
    rc=$?
    grep -v 'running with root privileges is not recommended' "$scratch/lintian.log" | sed 's/^/  /'
    [ "$rc" -eq 0 ] || fail "lintian: errors or warnings (exit status $rc)"
    echo "  lintian: $(grep -cE '^[EW]: ' "$scratch/lintian.log") errors and warnings"
else
    echo "  lintian is not installed: not run (scripts/install-deps.sh installs it)"
fi

echo "== maintainer scripts"
control=$scratch/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
    if [ ! -x "$control/$script" ]; then
        fail "no executable maintainer script $script"
    elif ! sh -n "$control/$script"; then
        fail "$script: syntax"
    fi
done
# systemctl, deb-systemd-invoke, udevadm and addgroup as stand-ins that log
# their calls, and getent as one that knows the group gpio only when
# FAKE_GPIO_GROUP=yes: the scripts reach no real systemd, udev or group
# database, whatever this machine runs.
fakes=$scratch/fakes
mkdir -p "$fakes"
cat >"$fakes/systemctl" <<'FAKE'
#!/bin/sh
echo "${0##*/} $* (DPKG_ROOT=${DPKG_ROOT:-})" >>"$SYSTEMD_CALLS"
FAKE
chmod 755 "$fakes/systemctl"
for tool in deb-systemd-invoke deb-systemd-helper udevadm addgroup groupadd adduser useradd; do
    cp "$fakes/systemctl" "$fakes/$tool"
done
cat >"$fakes/getent" <<'FAKE'
#!/bin/sh
if [ "$*" = "group gpio" ] && [ "${FAKE_GPIO_GROUP:-}" = yes ]; then
    echo 'gpio:x:997:'
    exit 0
fi
exit 2
FAKE
chmod 755 "$fakes/getent"
export SYSTEMD_CALLS=$scratch/calls
: >"$SYSTEMD_CALLS"
fake_path=$fakes:$PATH

# With systemd and udev running (a private /run in a mount namespace of their
# own, where /run/systemd/system and /run/udev exist), each script called as
# dpkg calls it: postinst configure creates the group gpio when there is
# none (and only then), has udev apply the rule to the GPIO chips and
# reloads, prerm remove stops every instance of both units, an upgrade stops
# none, postrm remove and purge reload; and a purge takes back the instances
# enabled on the package's templates, not those on a unit of the
# administrator's own. The namespace's /etc/systemd/system is a scratch
# one too, so nothing of this machine's is touched.
cat >"$scratch/as-dpkg.sh" <<'RUN'
set -eu
control=$1 unitdir=$2
mount -t tmpfs none /run
mkdir -p /run/systemd/system /run/udev
wants=/etc/systemd/system/multi-user.target.wants
purge=no
if [ -d /etc/systemd/system ] && mount -t tmpfs none /etc/systemd/system; then
    mkdir -p "$wants"
    for unit in canopen-slave canopen-io; do
        ln -s "$unitdir/$unit@.service" "$wants/$unit@can0.service"
        ln -s "$unitdir/$unit@.service" "$wants/$unit@can0-5.service"
        ln -s "/etc/systemd/system/$unit@.service" "$wants/$unit@can1.service"
    done
    purge=yes
fi
unset DPKG_ROOT
step() {
    echo "== $*" >>"$SYSTEMD_CALLS"
    "$control/$1" "$2" ${3:+"$3"}
}
unset FAKE_GPIO_GROUP
step postinst configure
export FAKE_GPIO_GROUP=yes
step postinst configure 0.0.9
step prerm upgrade 0.1.1
step prerm remove
step postrm remove
if [ "$purge" = yes ]; then
    step postrm purge
    ls "$wants" >>"$SYSTEMD_CALLS"
fi
RUN
ns=
for try in "unshare --user --map-root-user --mount" "unshare --mount"; do
    if $try sh -c 'mount -t tmpfs none /run' >/dev/null 2>&1; then
        ns=$try
        break
    fi
done
if [ -n "$ns" ]; then
    if ! PATH=$fake_path $ns sh "$scratch/as-dpkg.sh" "$control" "$prefix/lib/systemd/system" 2>"$scratch/as-dpkg.err"; then
        cat "$scratch/as-dpkg.err"
        fail "the maintainer scripts fail with systemd running"
    fi
    sed 's/^/  /' "$SYSTEMD_CALLS"
    reload="systemctl --system daemon-reload (DPKG_ROOT=)"
    trigger="udevadm trigger --subsystem-match=gpio --action=change (DPKG_ROOT=)"
    group="addgroup --system --quiet gpio (DPKG_ROOT=)"
    stop="deb-systemd-invoke stop canopen-slave@*.service (DPKG_ROOT=)
deb-systemd-invoke stop canopen-io@*.service (DPKG_ROOT=)"
    calls_of() { # the calls logged for one step
        awk -v step="== $1" '/^== / { on = ($0 == step); next } on' "$SYSTEMD_CALLS"
    }
    [ "$(calls_of 'postinst configure')" = "$group
$trigger
$reload" ] || fail "postinst configure without a group gpio: not the group created, the rule applied and a daemon-reload alone"
    [ "$(calls_of 'postinst configure 0.0.9')" = "$trigger
$reload" ] || fail "postinst configure (upgrade, the group there): not the rule applied and a daemon-reload alone"
    [ -z "$(calls_of 'prerm upgrade 0.1.1')" ] || fail "prerm upgrade stops the instances"
    [ "$(calls_of 'prerm remove')" = "$stop" ] || fail "prerm remove does not stop every instance"
    [ "$(calls_of 'postrm remove')" = "$reload" ] || fail "postrm remove: no daemon-reload alone"
    if grep -qx '== postrm purge' "$SYSTEMD_CALLS"; then
        [ "$(calls_of 'postrm purge')" = "$reload
canopen-io@can1.service
canopen-slave@can1.service" ] || fail "postrm purge: no daemon-reload, or the enabled instances not taken back (only them)"
    else
        echo "  (no /etc/systemd/system here: the purge is checked in the scratch root only)"
    fi
else
    # No mount namespace: the guard each call must stand behind, by text.
    echo "  no mount namespace (unshare): the scripts' calls are checked by their text"
    for script in postinst prerm postrm; do
        # shellcheck disable=SC2016 # the text of the test, not an expansion
        grep -qF '[ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]' "$control/$script" ||
            fail "$script: systemd is called without the DPKG_ROOT and /run/systemd/system tests"
    done
    grep -qF 'daemon-reload' "$control/postinst" || fail "postinst: no daemon-reload"
    grep -qF 'daemon-reload' "$control/postrm" || fail "postrm: no daemon-reload"
    grep -qF "stop 'canopen-slave@*.service'" "$control/prerm" || fail "prerm: the instances are not stopped"
    grep -qF "stop 'canopen-io@*.service'" "$control/prerm" || fail "prerm: the I/O module's instances are not stopped"
    grep -qF 'addgroup --system' "$control/postinst" || fail "postinst: the group gpio is not created"
fi
: >"$SYSTEMD_CALLS"

echo "== install into a scratch root"
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
: >"$admin/status"
: >"$admin/available"
# The scratch database knows no libc and no foreign architecture: the
# dependencies and the machine are the target's business.
# The maintainer scripts run, told by DPKG_ROOT that the root is not this
# machine's; the stand-ins of systemctl come first on PATH and must hear
# nothing.
dpkg_scratch() {
    PATH=$fake_path dpkg --root="$root" --admindir="$admin" --log=/dev/null --force-not-root --force-depends \
        --force-architecture --force-script-chrootless "$@"
}
if ! dpkg_scratch -i "$deb" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: dpkg -i into the scratch root"
    exit 1
fi
while read -r f; do
    [ -e "$root/$f" ] || fail "not installed: /$f"
done <"$scratch/files"
[ -x "$root/$rel/bin/canopen-slave" ] || fail "/$rel/bin/canopen-slave is not executable"
dpkg_scratch -s canopen-slave 2>/dev/null | grep -q '^Status: install ok installed' || fail "dpkg does not list the package as installed"

# The unit names its programs where the package put them, and the instance
# script runs the program the package installs.
for u in $units; do
    start=$(sed -n 's/^ExecStart=[-+!@:]*\([^ ]*\).*/\1/p' "$root/$u" | head -1)
    if [ -z "$start" ]; then
        fail "/$u has no ExecStart"
    elif [ ! -x "$root$start" ]; then
        fail "/$u starts $start, which the package does not install"
    fi
    while read -r pre; do
        [ -x "$root$pre" ] || fail "/$u sets up with $pre, which the package does not install"
    done < <(sed -n 's/^ExecStartPre=[-+!@:]*\([^ ]*\).*/\1/p' "$root/$u")
done
# Each unit's instance script runs its own installed program: unit | program
while IFS='|' read -r unit want; do
    instance=$root/$rel/libexec/$unit/instance
    target=$(sed -n 's/^program=\${0%\/\*}\///p' "$instance" 2>/dev/null)
    if [ -z "$target" ] || [ "${target##*/}" != "$want" ] || [ ! -x "$(dirname "$instance")/$target" ]; then
        fail "the $unit instance script runs '$target', not the installed $want"
    fi
done <<'TABLE'
canopen-slave|canopen-slave
canopen-io|canopen-io
TABLE
# The installed EDS, DCF and configurations are the build's and the source's;
# each installed DCF command writes the installed DCF from the installed EDS:
# data directory | EDS | DCF | DCF command
while IFS='|' read -r dir eds dcf command; do
    for f in "$eds" "$dcf"; do
        cmp -s "$build/$f" "$root/$rel/share/$dir/$f" || fail "installed $f differs from $build/$f"
    done
    node_id=$(sed -n 's/^NodeID=//p' "$root/$rel/share/$dir/$dcf")
    "$root/$rel/bin/$command" "$node_id" >"$scratch/dcf" 2>&1 || fail "installed $command $node_id: exit status $?"
    cmp -s "$scratch/dcf" "$root/$rel/share/$dir/$dcf" || fail "installed $command $node_id is not the installed $dcf"
done <<'TABLE'
canopen-slave|slave.eds|slave.dcf|canopen-slave-dcf
canopen-io|canopen-io.eds|canopen-io.dcf|canopen-io-dcf
TABLE
src=$(cd "$(dirname "$0")/.." && pwd)
for f in sim.conf rpi.conf; do
    cmp -s "$src/io/$f" "$root/$ioshare/$f" || fail "installed $f differs from io/$f"
done
# The udev rule gives the GPIO chips to the group the I/O module's unit has.
rule=$(grep -v '^#' "$root/$udev_rule" | grep .)
[ "$rule" = 'SUBSYSTEM=="gpio", KERNEL=="gpiochip[0-9]*", GROUP="gpio", MODE="0660"' ] ||
    fail "the udev rule does not give /dev/gpiochip* to the group gpio: $rule"
grep -qx 'SupplementaryGroups=gpio' "$root/$rel/lib/systemd/system/canopen-io@.service" ||
    fail "canopen-io@.service does not run with the group gpio"
# The programs run where they can: their usage, exit status 0; the simulated
# configuration as installed is one the module takes.
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    for p in canopen-slave canopen-io; do
        "$root/$rel/bin/$p" -h >"$scratch/usage" 2>&1 || fail "installed $p -h: exit status $?"
    done
    "$root/$rel/bin/canopen-io-sim" >"$scratch/usage" 2>&1
    rc=$?
    if [ "$rc" -ne 2 ] || ! grep -qF usage: "$scratch/usage"; then
        fail "installed canopen-io-sim without arguments: exit $rc, no usage"
    fi
fi

# Three enabled instances: two on the package's template (one with a node-ID
# of its own), one on a unit of the administrator's own in /etc.
# And the same for the I/O module's unit.
wants=$root/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants"
for unit in canopen-slave canopen-io; do
    ln -s "$prefix/lib/systemd/system/$unit@.service" "$wants/$unit@can0.service"
    ln -s "$prefix/lib/systemd/system/$unit@.service" "$wants/$unit@can0-5.service"
    ln -s "/etc/systemd/system/$unit@.service" "$wants/$unit@can1.service"
done

echo "== remove"
dpkg_scratch -r canopen-slave >"$scratch/remove.log" 2>&1 || {
    cat "$scratch/remove.log"
    fail "dpkg -r"
}
while read -r f; do
    [ ! -e "$root/$f" ] || fail "left after removal: /$f"
done <"$scratch/files"
left=$(cd "$root" && find . -path ./var -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
# Until the purge, the configuration stays: the enabled instances too.
for unit in canopen-slave canopen-io; do
    [ -L "$wants/$unit@can0.service" ] || fail "dpkg -r took back an enabled instance of $unit before the purge"
done

echo "== purge"
dpkg_scratch -P canopen-slave >"$scratch/purge.log" 2>&1 || {
    cat "$scratch/purge.log"
    fail "dpkg -P"
}
for unit in canopen-slave canopen-io; do
    for i in can0 can0-5; do
        [ ! -L "$wants/$unit@$i.service" ] || fail "dpkg -P left the instance $unit@$i enabled on the package's template"
    done
    [ -L "$wants/$unit@can1.service" ] || fail "dpkg -P took back an instance of a unit $unit not the package's"
done
dpkg_scratch -s canopen-slave >/dev/null 2>&1 && fail "dpkg still knows the package after the purge"
# In another root the scripts call no systemd or udev of this machine and
# create no group in its database.
if [ -s "$SYSTEMD_CALLS" ]; then
    fail "the maintainer scripts called systemd, udev or addgroup for a scratch root: $(cat "$SYSTEMD_CALLS")"
fi

if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failure(s)"
    exit 1
fi
echo "package check: $(basename "$deb") built, lintian-clean, installed into a scratch root, removed and purged"
exit 0
