#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a generated systemd unit template with systemd's own tools:
#   check_unit.sh UNIT-TEMPLATE INSTANCE-SCRIPT [REFERENCE-TEMPLATE ALLOWED...]
# systemd-analyze verify on an instance of each form (NAME@can0 and
# NAME@can0-5, node-ID 5 on can0, NAME the template's) must pass without a
# word, and systemd-analyze security must rate its exposure 2.0 or lower (9.6
# "UNSAFE" is what a unit without sandboxing gets). With a reference
# template, the unit must be sandboxed as well as the reference in every
# point systemd-analyze security rates, but for the settings ALLOWED (the
# I/O module's access to the GPIO chips: PrivateDevices=, DeviceAllow=,
# SupplementaryGroups=). The unit names the installed
# instance script (which sets up the interface and runs the program); for the
# check it names INSTANCE-SCRIPT, the one just built, so verify can see that
# it is executable. The manual page the unit names is not installed here:
# verify does not look for it. Then the restart policy: a node-ID in use
# (exit status 16) is tried again after a pause and never given up.
# Exit 0 pass, 1 fail, 77 skipped (no systemd-analyze).
set -u
template=$1
script=$2
reference=${3:-}
allowed=("${@:4}")
name=$(basename "$template" @.service)
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# exposed UNIT: the settings systemd-analyze security finds wanting, one a line
exposed() {
    (cd "$work" && systemd-analyze security --offline=yes "$1" 2>/dev/null) | awk '$1 == "✗" { print $2 }' | sort -u
}
for instance in can0 can0-5; do
    unit=$work/$name@$instance.service
    sed -E "s#^(ExecStart(Pre)?=[+]?)[^ ]+/instance #\1${script} #" "$template" >"$unit"
    grep -qxF "ExecStartPre=+${script} setup %I" "$unit" || { echo "FAIL: no set-up line in $template"; exit 1; }
    grep -qxF "ExecStart=${script} start %I" "$unit" || { echo "FAIL: no ExecStart line in $template"; exit 1; }

    out=$(cd "$work" && systemd-analyze verify --man=no "$unit" 2>&1)
    rc=$?
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
        echo "FAIL: systemd-analyze verify $name@$instance.service (exit $rc):"
        echo "$out"
        status=1
        continue
    fi
    echo "systemd-analyze verify $name@$instance.service: clean"

    score=$(cd "$work" && systemd-analyze security --offline=yes "$unit" 2>&1 | grep 'Overall exposure level')
    echo "systemd-analyze security: $score"
    if ! (cd "$work" && systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null 2>&1); then
        echo "FAIL: exposure above 2.0"
        status=1
    fi
    if [ -n "$reference" ]; then
        ref=$work/reference/$(basename "$reference" @.service)@$instance.service
        mkdir -p "$work/reference"
        sed -E "s#^(ExecStart(Pre)?=[+]?)[^ ]+/instance #\1${script} #" "$reference" >"$ref"
        more=$(comm -13 <(exposed "$ref") <(exposed "$unit") | grep -vxF -e '' "${allowed[@]/#/-e}")
        if [ -n "$more" ]; then
            echo "FAIL: $name@$instance.service is less sandboxed than $(basename "$ref") in: $(echo "$more" | tr '\n' ' ')"
            status=1
        else
            echo "sandbox as $(basename "$ref") but for: $(comm -13 <(exposed "$ref") <(exposed "$unit") | tr '\n' ' ')"
        fi
    fi
done

# The restart policy as systemd reads it: the last assignment of each
# setting counts, and an empty one resets a list.
setting() { sed -n "s/^$1=//p" "$template" | tail -n 1; }
restart=$(setting Restart)
case $restart in
on-failure | always | on-abnormal) ;;
*) echo "FAIL: Restart=$restart does not restart after a refused start (exit status 16)"; status=1 ;;
esac
for code in $(setting RestartPreventExitStatus); do
    if [ "$code" = 16 ]; then
        echo "FAIL: RestartPreventExitStatus holds 16: a start refused because the node-ID is in use is never tried again"
        status=1
    fi
done
seconds() { # seconds VALUE: whole seconds of "N" or "Ns", else nothing
    case $1 in
    *[!0-9s]* | s* | *s?*) ;;
    *) echo "${1%s}" ;;
    esac
}
sec=$(setting RestartSec)
pause=$(seconds "$sec")
if [ -z "$pause" ] || [ "$pause" -lt 1 ]; then
    echo "FAIL: RestartSec='$sec': no pause of whole seconds before the next try"
    status=1
fi
interval=$(setting StartLimitIntervalSec)
burst=$(setting StartLimitBurst)
# systemd gives up after StartLimitBurst starts (5 by default) within
# StartLimitIntervalSec (10 s by default), unless the interval is 0 or
# infinity: a start every RestartSec must stay below that rate.
case $interval in
0 | infinity) ;;
*)
    limit=$(seconds "${interval:-10}")
    if [ -z "$limit" ] || [ -z "$pause" ] || [ $((pause * ${burst:-5})) -le "$limit" ]; then
        echo "FAIL: StartLimitIntervalSec='$interval', StartLimitBurst='$burst', RestartSec='$sec': the retries can end"
        status=1
    fi
    ;;
esac
[ $status -ne 0 ] || echo "restart policy: Restart=$restart, RestartSec=$sec, RestartPreventExitStatus=$(setting RestartPreventExitStatus), StartLimitIntervalSec=$interval"
exit $status
