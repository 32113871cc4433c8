#!/usr/bin/env bash
# Builds the CANopen slave and runs it: on the kernel's can0 when the kernel
# has SocketCAN and the interface exists, otherwise on the user-space CAN bus
# of build/bin/vcan. Arguments are passed on to the slave (for example
# -D name, or -i can1 for another interface on a kernel with SocketCAN).
set -euo pipefail
cd "$(dirname "$0")"

echo "Checking the packages the build needs (scripts/install-deps.sh)"
scripts/install-deps.sh

echo "Configuring the build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "Building the slave and the user-space CAN bus (the first time takes about a minute)"
cmake --build build -j"$(nproc)" --target slave vcan_tool >/dev/null

# 280 = ARPHRD_CAN: the kernel has an interface can0 and it is a CAN device.
if [ "$(cat /sys/class/net/can0/type 2>/dev/null)" = 280 ]; then
    echo "Running build/bin/slave on the kernel's CAN interface can0"
    exec build/bin/slave "$@"
else
    echo "No kernel CAN interface can0: running build/bin/slave on the user-space CAN bus (build/bin/vcan)"
    exec build/bin/vcan run -- build/bin/slave "$@"
fi
