#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Code size at -Os (CMake's MinSizeRel) of the stack (libcolib.a) and of the
# whole device program (bin/slave: stack, driver, dictionary, application),
# for x86-64 (build-size/) and 32-bit ARM (build-armhf/, the cross build of
# ./test.sh), as a Markdown table of `size` figures in bytes. CO_WERROR=ON in
# the environment makes compiler warnings fatal, as ./test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build-size -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF -DCO_WERROR="${CO_WERROR:-OFF}" >/dev/null
cmake --build build-size -j"$jobs" --target slave >/dev/null
if [ ! -f build-armhf/bin/slave ]; then
    cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCO_WERROR="${CO_WERROR:-OFF}" >/dev/null
    cmake --build build-armhf -j"$jobs" --target slave >/dev/null
fi

# row ARCH SIZE-TOOL BUILD-DIR
row() {
    local lib prog
    lib=$("$2" -t "$3/lib/libcolib.a" | awk '/\(TOTALS\)/ {print $1 " | " $2 " | " $3}')
    prog=$("$2" "$3/bin/slave" | awk 'NR == 2 {print $1 " | " $2 " | " $3}')
    echo "| $1 | $lib | $prog |"
}

echo "| target | stack text | stack data | stack bss | device text | device data | device bss |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
row x86-64 size build-size
row armhf arm-linux-gnueabihf-size build-armhf
