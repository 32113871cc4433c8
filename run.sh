#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the CANopen slave and runs it: on the kernel's CAN interface (can0,
# or the one named with -i) when the kernel has it, otherwise on the
# user-space CAN bus of build/bin/vcan under the same name. Arguments are
# passed on to the slave (for example -D name, or -i can1).
set -euo pipefail
cd "$(dirname "$0")"

echo "Checking the packages the build needs (scripts/install-deps.sh --run: cmake, make, g++, python3)"
scripts/install-deps.sh --run

# The interface the slave will use: the argument of its -i option.
iface=can0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
    --) break ;;
    -i) iface=${args[i + 1]:-can0}; i=$((i + 1)) ;;
    -i*) iface=${args[i]#-i} ;;
    -D | -b | -n) i=$((i + 1)) ;; # options that take an argument
    esac
done

# A build directory that ./test.sh also uses keeps its tests; a fresh one on
# a machine without GoogleTest (./run.sh installs only the build tools) is
# configured without them.
testing=()
if [ ! -f build/CMakeCache.txt ] && ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed'; then
    testing=(-DBUILD_TESTING=OFF)
fi
echo "Configuring the build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${testing[@]}" >/dev/null
echo "Building the slave, the user-space CAN bus and can_bridge (the first time takes about a minute)"
cmake --build build -j"$(nproc)" --target slave vcan_tool can_bridge >/dev/null

# 280 = ARPHRD_CAN: the kernel has the interface and it is a CAN device.
if [ "$(cat "/sys/class/net/$iface/type" 2>/dev/null)" = 280 ]; then
    echo "Running build/bin/slave on the kernel's CAN interface $iface"
    exec build/bin/slave "$@"
else
    echo "No kernel CAN interface $iface: running build/bin/slave on the user-space CAN bus (build/bin/vcan)"
    VCAN_IFACES=$iface exec build/bin/vcan run -- build/bin/slave "$@"
fi
