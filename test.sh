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

status=0
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCO_SANITIZE=ON || status=1
exit $status
