#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of a configured build directory (cpack -G DEB)
# and checks it: its contents and control fields, an installation into a
# scratch root with a scratch dpkg database (the host's is never touched),
# the installed files, and the removal.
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

# The prefix the build installs under (and the unit names the program by).
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
prefix=${prefix%/}
rel=${prefix#/}

echo "== building the program"
cmake --build "$build" --target slave -j"$(nproc)" >"$scratch/build.log" 2>&1 || {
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
doc=$rel/share/doc/canopen-slave
for f in "$rel/bin/slave" "$share/slave.eds" "$share/slave.dcf" "$doc/README.md" "$doc/copyright"; do
    grep -qxF "$f" "$scratch/files" || fail "not in the package: /$f"
done
units=$(grep -E '\.service$' "$scratch/files" || true)
[ -n "$units" ] || fail "no systemd unit in the package"
# Nothing of the build's tests, tools or benchmarks: one program only.
others=$(grep -E "^$rel/(bin|sbin|lib)/" "$scratch/files" | grep -vxF "$rel/bin/slave" | grep -vE '\.service$' || true)
[ -z "$others" ] && [ "$(grep -c "^$rel/bin/" "$scratch/files")" -eq 1 ] || fail "programs besides slave: $others"
grep -E "^-rwxr-xr-x .* \./$rel/bin/slave$" "$scratch/contents" >/dev/null || fail "bin/slave is not an executable (0755)"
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

echo "== install into a scratch root"
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
: >"$admin/status"
: >"$admin/available"
# The scratch database knows no libc and no foreign architecture: the
# dependencies and the machine are the target's business.
dpkg_scratch() {
    dpkg --root="$root" --admindir="$admin" --log=/dev/null --force-not-root --force-depends \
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
[ -x "$root/$rel/bin/slave" ] || fail "/$rel/bin/slave is not executable"
dpkg_scratch -s canopen-slave 2>/dev/null | grep -q '^Status: install ok installed' || fail "dpkg does not list the package as installed"

# The unit names the program where the package put it.
for u in $units; do
    start=$(sed -n 's/^ExecStart=[-+!@:]*\([^ ]*\).*/\1/p' "$root/$u" | head -1)
    if [ -z "$start" ]; then
        fail "/$u has no ExecStart"
    elif [ ! -x "$root$start" ]; then
        fail "/$u starts $start, which the package does not install"
    fi
done
# The installed EDS and DCF are the build's.
for f in slave.eds slave.dcf; do
    cmp -s "$build/$f" "$root/$share/$f" || fail "installed $f differs from $build/$f"
done
# The program runs where it can: its usage, exit status 0.
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    "$root/$rel/bin/slave" -h >"$scratch/usage" 2>&1 || fail "installed slave -h: exit status $?"
fi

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

if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failure(s)"
    exit 1
fi
echo "package check: $(basename "$deb") built, installed into a scratch root and removed"
exit 0
