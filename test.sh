#!/usr/bin/env bash
# Builds the project twice, normally in build/ and with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, and runs every test in both.
# The exit status is 0 only when both test runs pass.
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

status=0
static_checks || status=1
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON || status=1
exit $status
