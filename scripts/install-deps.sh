#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the project needs, only those that are missing:
# the tool chain, GoogleTest, can-utils and python-can for the bus tests,
# clang-format, clang-tidy and cppcheck for the static checks, the 32- and
# 64-bit ARM cross compilers and qemu-user for the armhf and arm64 builds,
# qemu-system-x86 for the kernel stage (scripts/kernel-stage.sh), systemd for
# systemd-analyze, valgrind for benchmarks/count_instructions.sh, strace for the
# system-call counts (bench_bus --syscalls and the kernel stage), lintian for
# the Debian package's check (scripts/package-check.sh), and Node.js
# with npm for the independent master (tests/master, which installs its npm
# package itself). With --run (./run.sh): only what building and running the
# device needs (python3 runs the dictionary's generator, tools/odgen.py).
set -euo pipefail

packages=(cmake g++ python3 clang libgtest-dev libgmock-dev libbenchmark-dev can-utils python3-can clang-format clang-tidy
    cppcheck git make g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user qemu-system-x86 systemd valgrind strace
    lintian)
missing=()
if [ "${1:-}" = "--run" ]; then
    packages=(cmake make g++ python3)
else
    # Node.js may come from another source than Debian (with npm inside): only
    # when there is no npm at all are Debian's packages taken.
    command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Another apt-get or dpkg may hold the package manager's locks (a board's first
# boot, a machine updating itself): wait for it, at most APT_LOCK_WAIT seconds
# (default 600). apt-get waits for the dpkg lock itself when told to; the lock
# of the package lists it does not wait for, so a refused run is tried again.
lock_wait=${APT_LOCK_WAIT:-600}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt_get ARGS...: apt-get with the lock waits; its output is shown on failure.
apt_get() {
    local start=$SECONDS out said=""
    while :; do
        if out=$(DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1); then
            return 0
        fi
        if ! grep -q 'Could not get lock' <<<"$out" || [ $((SECONDS - start)) -ge "$lock_wait" ]; then
            echo "$out" >&2
            return 1
        fi
        if [ -z "$said" ]; then
            echo "Waiting up to ${lock_wait} s for another package manager to finish:" \
                "$(grep -m1 'Could not get lock' <<<"$out" | sed 's/^E: //')"
            said=1
        fi
        sleep 5
    done
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing Debian packages: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
