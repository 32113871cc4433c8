#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything and runs every check; the exit status is 0 only when all
# pass. Stages, each timed (a table of the times ends the run):
#   static checks   format and cppcheck
#   build           GCC, Release (-O3, as users build it): every test, the
#                   independent master (npm package canopen) among them
#   clang-tidy      over the product, with build/'s compile commands
#   tests analysed  cppcheck and clang-tidy over the tests and benchmarks
#   no allocator    the stack and the driver name no heap function
#   kernel          the device on Debian's kernel in qemu (scripts/kernel-stage.sh)
#   build-clang     Clang, Debug, AddressSanitizer + UndefinedBehaviorSanitizer:
#                   every test, then a bounded fuzzing run of its fuzz target
#   build-node5     node-ID 5 and another vendor-ID: EDS, settings, master
#   build-size      the device alone as a board builds it (-Os, no tests, no
#                   GoogleTest needed)
#   build-gcc-sanitize  the programs built by GCC with ASan + UBSan
#   package         the Debian package, built and checked (scripts/package-check.sh)
#   cross           32- and 64-bit ARM cross builds, the unit tests under qemu-user
# Every build treats compiler warnings as errors (CO_WERROR=ON). The sanitizer
# and emulated builds register one CTest test per test program, which forks
# each test into a process of its own (CO_TEST_EACH_CASE=OFF): the same
# isolation, without a new process started per test.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
run_start=$SECONDS
stage_names=()
stage_times=()
stage_results=()

# stage NAME COMMAND...: runs one stage, prints and records its time. A
# command that exits 77 was skipped (it says why): recorded as such, no failure.
stage() {
    local name=$1 start=$SECONDS result=ok rc=0
    shift
    echo "== $name"
    "$@" || rc=$?
    [ "$rc" -eq 0 ] || result=FAILED
    [ "$rc" -eq 77 ] && result=skipped
    local took=$((SECONDS - start))
    echo "== $name: $result in $((took / 60)) min $((took % 60)) s"
    stage_names+=("$name")
    stage_times+=("$took")
    stage_results+=("$result")
    [ "$result" != FAILED ]
}

# build_and_test DIR CMAKE-OPTIONS...
build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCO_WERROR=ON "$@" >/dev/null || return 1
    cmake --build "$dir" -j"$jobs" || return 1
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

# Every source, script and build file names its licence in its first lines
# (the JSON files, which have no comments, and the fuzzing corpus excepted).
licence_lines() {
    local missing
    missing=$(git ls-files | grep -vE '(^|/)(LICENSE|\.gitignore|[^/]*\.(md|json))$|^packaging/copyright$|^tests/fuzz/corpus/' |
        while read -r f; do head -n 3 "$f" | grep -q 'SPDX-License-Identifier: Apache-2.0' || echo "$f"; done)
    if [ -n "$missing" ]; then
        echo "no SPDX-License-Identifier line in the first three lines of:"
        echo "$missing" | sed 's/^/  /'
        return 1
    fi
}

# Static checks: the house format, and cppcheck over the stack, the driver and
# the device (the stack is plain procedural code, so no STL algorithms), and
# over the bus stand-in and the tools (C++ with the standard library, so their
# algorithms too).
static_checks() {
    licence_lines || return 1
    { git ls-files '*.cpp' '*.h' 2>/dev/null || find colib codrv device example tests vcan -name '*.cpp' -o -name '*.h'; } |
        xargs clang-format --dry-run --Werror || return 1
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ --suppress=useStlAlgorithm -Icolib/inc -Iexample -Idevice colib/src codrv device example ||
        return 1
    # the I/O module, with its own build constants (io/gen_define.h)
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ --suppress=useStlAlgorithm -Icolib/inc -Iio -Idevice io || return 1
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ -Ivcan/include vcan tools
}

# The stack, the driver, the device layer (the builds of both devices) and
# the I/O module's layer, configuration and lines never take heap memory:
# their objects name no allocator. (The running device as a whole is checked
# by an end-to-end test.)
heap_free_check() {
    local found
    found=$(nm -u -C build/lib/libcolib.a build/lib/libcodrv_socketcan.a build/lib/libcodrv_linux.a \
        build/lib/libco_device_common.a build/lib/libcolib_io.a build/lib/libcodrv_socketcan_io.a \
        build/lib/libcodrv_linux_io.a build/lib/libco_device_common_io.a build/lib/libco_device_store_io.a \
        build/lib/libco_io_dio.a \
        build/lib/libio_config.a build/lib/libio_lines_sim.a |
        grep -E ' U (malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|strdup|strndup|operator new|operator delete)\b') || true
    if [ -n "$found" ]; then
        echo "$found"
        return 1
    fi
}

# The device on a real kernel's CAN stack; skipped (with the reason printed)
# where qemu or the kernel packages cannot be had.
kernel_stage() {
    scripts/kernel-stage.sh build
}

# Clang with the sanitizers: every test, and the fuzz target of the same
# build for FUZZ_SECONDS (default 60), seeded from tests/fuzz/corpus.
sanitizer_build_and_fuzz() {
    CC=clang CXX=clang++ build_and_test build-clang -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON -DCO_FUZZ=ON \
        -DCO_TEST_EACH_CASE=OFF || return 1
    echo "== fuzz (${FUZZ_SECONDS:-60} s)"
    mkdir -p build-clang/corpus
    build-clang/bin/fuzz_device -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix=build-clang/ build-clang/corpus tests/fuzz/corpus 2>build-clang/fuzz.log || {
        tail -40 build-clang/fuzz.log
        return 1
    }
    grep -E '^(Done|stat::number_of_executed_units)' build-clang/fuzz.log
}

# Another node-ID and vendor-ID: the device and its EDS follow the build
# settings, and the independent master finds node 5 from the EDS alone.
node_id_setting() {
    cmake -S . -B build-node5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCO_NODE_ID=5 -DCO_VENDOR_ID=0x1234ABCD \
        -DCO_WERROR=ON >/dev/null || return 1
    cmake --build build-node5 -j"$jobs" --target slave canopen-io canopen-io-sim vcan_hub vcan_preload can_bridge test_eds || return 1
    (cd build-node5 && ctest --output-on-failure --timeout 300 \
        -R '^(master_npm_install|e2e_independent_master|Eds\..*|Dcf\..*|OneChange/EdsDrift\..*|settings_.*|install_layout|unit_verify)$')
}

# The device as a board builds it: -Os, no tests, and no GoogleTest needed.
device_only() {
    cmake -S . -B build-size -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCO_WERROR=ON >/dev/null || return 1
    cmake --build build-size -j"$jobs"
}

# GCC with the sanitizers: the product builds with both compilers in every
# documented configuration (the sanitizer tests themselves run in build-clang).
gcc_sanitizer_build() {
    cmake -S . -B build-gcc-sanitize -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON -DBUILD_TESTING=OFF -DCO_WERROR=ON \
        >/dev/null || return 1
    cmake --build build-gcc-sanitize -j"$jobs"
}

# The ARM boards: 32-bit (armhf) and 64-bit (arm64) cross builds at -Os, then
# their unit tests (the stack's and the device's: no bus there) under
# qemu-user; the code sizes of x86-64 and armhf as a report.
cross_build_and_test() {
    local arch
    for arch in armhf arm64; do
        cmake -S . -B build-$arch -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$arch.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCO_WERROR=ON -DCO_TEST_EACH_CASE=OFF >/dev/null || return 1
        cmake --build build-$arch -j"$jobs" || return 1
        (cd build-$arch && ctest --output-on-failure -j"$jobs" --timeout 600) || return 1
    done
    echo "code size at -Os (bytes, a report):"
    CO_WERROR=ON scripts/code-size.sh
}

# The Debian package as the README builds it, checked: contents, an install
# into a scratch root and its removal.
package_check() {
    cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        -DCO_WERROR=ON >/dev/null || return 1
    scripts/package-check.sh build-pkg
}

stage "install dependencies" scripts/install-deps.sh || exit 1
status=0
stage "static checks" static_checks || status=1
stage "build" build_and_test build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON || status=1
stage "clang-tidy" scripts/clang-tidy.sh build || status=1
stage "tests analysed (cppcheck, clang-tidy)" env CHECK_TESTS_JOBS="$jobs" scripts/check-tests.sh build || status=1
stage "no allocator in the stack and the driver" heap_free_check || status=1
stage "kernel" kernel_stage || status=1
stage "build-clang" sanitizer_build_and_fuzz || status=1
stage "build-node5" node_id_setting || status=1
stage "build-size" device_only || status=1
stage "build-gcc-sanitize" gcc_sanitizer_build || status=1
stage "package" package_check || status=1
stage "cross (armhf, arm64)" cross_build_and_test || status=1

echo
echo "| stage | result | time |"
echo "| --- | --- | --- |"
for i in "${!stage_names[@]}"; do
    printf '| %s | %s | %d min %02d s |\n' "${stage_names[$i]}" "${stage_results[$i]}" \
        $((stage_times[i] / 60)) $((stage_times[i] % 60))
done
total=$((SECONDS - run_start))
printf '| total | %s | %d min %02d s |\n' "$([ $status -eq 0 ] && echo ok || echo FAILED)" $((total / 60)) $((total % 60))
exit $status
