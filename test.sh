#!/usr/bin/env bash
# Runs the static checks, builds the project three times (GCC in build/, GCC
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, Clang in
# build-clang/) and runs every test in each. The exit status is 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

jobs=$(nproc)

# build_and_test DIR CMAKE-OPTIONS...
build_and_test() {
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" "$@" >/dev/null || return 1
    cmake --build "$dir" -j"$jobs" || return 1
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

# Static checks: the house format, and cppcheck over the stack, the driver and
# the device (the stack is plain procedural code, so no STL algorithms).
static_checks() {
    echo "== static checks"
    { git ls-files '*.cpp' '*.h' 2>/dev/null || find colib codrv example tests vcan -name '*.cpp' -o -name '*.h'; } |
        xargs clang-format --dry-run --Werror || return 1
    cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q \
        --std=c++17 --language=c++ --suppress=useStlAlgorithm -Icolib/inc -Iexample colib/src codrv example
}

# Fuzzing: the device under libFuzzer with ASan and UBSan for a bounded time
# (FUZZ_SECONDS, default 60), seeded from tests/fuzz/corpus. Clang only.
fuzz_run() {
    echo "== fuzz (${FUZZ_SECONDS:-60} s)"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCO_FUZZ=ON >/dev/null || return 1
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
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON || status=1
# The second compiler: its warnings catch what GCC's miss.
CC=clang CXX=clang++ build_and_test build-clang -DCMAKE_BUILD_TYPE=Debug || status=1
fuzz_run || status=1
exit $status
