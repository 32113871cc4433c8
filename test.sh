#!/usr/bin/env bash
# Runs the static checks (format, cppcheck; clang-tidy once build/ is
# configured), builds the project three times (GCC in build/, GCC with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, Clang in
# build-clang/) and runs every test in each, the independent master
# (tests/master, npm package canopen) among them; then a node-ID 5 build
# checked by that master, a bounded fuzzing run, and the 32-bit ARM cross
# build (build-armhf/) with its unit tests under qemu-arm. The exit status is
# 0 only when all pass. Every build here treats compiler warnings as errors
# (CO_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=$(nproc)

# build_and_test DIR CMAKE-OPTIONS...
build_and_test() {
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" -DCO_WERROR=ON "$@" >/dev/null || return 1
    cmake --build "$dir" -j"$jobs" || return 1
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

# Static checks: the house format, and cppcheck over the stack, the driver and
# the device (the stack is plain procedural code, so no STL algorithms), and
# over the bus stand-in (C++ with the standard library, so its algorithms too).
static_checks() {
    echo "== static checks"
    { git ls-files '*.cpp' '*.h' 2>/dev/null || find colib codrv example tests vcan -name '*.cpp' -o -name '*.h'; } |
        xargs clang-format --dry-run --Werror || return 1
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ --suppress=useStlAlgorithm -Icolib/inc -Iexample colib/src codrv example || return 1
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ -Ivcan/include vcan
}

# clang-tidy (.clang-tidy) over the stack, the driver, the device and the bus
# stand-in, with the compile commands of build/ (about half a minute).
tidy_checks() {
    echo "== clang-tidy"
    scripts/clang-tidy.sh build
}

# The stack and the driver never take heap memory: their objects name no
# allocator. (The running device as a whole is checked by an end-to-end test.)
heap_free_check() {
    echo "== no allocator in the stack and the driver"
    local found
    found=$(nm -u -C build/lib/libcolib.a build/lib/libcodrv_socketcan.a build/lib/libcodrv_linux.a |
        grep -E ' U (malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|strdup|strndup|operator new|operator delete)\b') || true
    if [ -n "$found" ]; then
        echo "$found"
        return 1
    fi
}

# 32-bit ARM (armhf): cross build at -Os, the code sizes for x86-64 and armhf,
# then the unit tests (those that need no bus) under qemu-arm.
armhf_build_and_test() {
    echo "== build-armhf"
    cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCO_WERROR=ON >/dev/null || return 1
    cmake --build build-armhf -j"$jobs" || return 1
    echo "== code size at -Os (bytes)"
    CO_WERROR=ON scripts/code-size.sh || return 1
    # Left out: qemu-user runs posix_spawn's child like a fork, so a program
    # that does not exist shows as an exit code 127 instead of an error of the
    # call; on an ARM board the test holds.
    (cd build-armhf && ctest --output-on-failure -j"$jobs" --timeout 300 -E '^AppNotifyMissing\.IsIgnored$')
}

# Another node-ID and vendor-ID: the device and its EDS follow the build
# settings, and the independent master finds node 5 from the EDS alone.
node_id_setting() {
    echo "== build-node5"
    cmake -S . -B build-node5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCO_NODE_ID=5 -DCO_VENDOR_ID=0x1234ABCD \
        -DCO_WERROR=ON >/dev/null || return 1
    cmake --build build-node5 -j"$jobs" --target slave vcan_hub vcan_preload can_bridge test_eds || return 1
    (cd build-node5 && ctest --output-on-failure --timeout 300 \
        -R '^(master_npm_install|e2e_independent_master|Eds\..*|OneChange/EdsDrift\..*|settings_.*|install_layout)$')
}

# Fuzzing: the device under libFuzzer with ASan and UBSan for a bounded time
# (FUZZ_SECONDS, default 60), seeded from tests/fuzz/corpus. Clang only.
fuzz_run() {
    echo "== fuzz (${FUZZ_SECONDS:-60} s)"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCO_FUZZ=ON -DCO_WERROR=ON >/dev/null || return 1
    cmake --build build-fuzz -j"$jobs" --target fuzz_device || return 1
    mkdir -p build-fuzz/corpus
    build-fuzz/bin/fuzz_device -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus 2>build-fuzz/fuzz.log || {
        tail -40 build-fuzz/fuzz.log
        return 1
    }
    grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log
}

status=0
static_checks || status=1
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
tidy_checks || status=1
heap_free_check || status=1
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON || status=1
# The second compiler: its warnings catch what GCC's miss.
CC=clang CXX=clang++ build_and_test build-clang -DCMAKE_BUILD_TYPE=Debug || status=1
node_id_setting || status=1
fuzz_run || status=1
armhf_build_and_test || status=1
exit $status
