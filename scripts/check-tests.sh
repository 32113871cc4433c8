#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Static checks of the tests and the benchmarks: cppcheck, then clang-tidy
# with tests/.clang-tidy (the bug-prone and CERT families, no limits on a
# function's size), over the compile commands of a build directory.
#   scripts/check-tests.sh BUILD_DIR            every file of tests/ and benchmarks/
#   CHECK_TESTS_BASE=main scripts/check-tests.sh BUILD_DIR
#                                               clang-tidy only on the files changed since main
# Exit 0: no finding; 1: findings (listed) or no compile commands; 77: a tool is missing.
# clang-tidy takes about 5 minutes for all 64 files on two cores (two in parallel).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

build=${1:-}
if [ -z "$build" ] || [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tests: usage: scripts/check-tests.sh BUILD_DIR (a configured build with compile_commands.json)" >&2
    exit 1
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ] || ! command -v cppcheck >/dev/null; then
    echo "check-tests: skipped, clang-tidy or cppcheck is not installed"
    exit 77
fi
jobs=${CHECK_TESTS_JOBS:-2}
status=0

# cppcheck: GoogleTest's macros through its library file. The case tables'
# members are read through GetParam(), which cppcheck does not follow, so
# unusedStructMember says nothing here. The npm packages of tests/master are not ours.
# useStlAlgorithm is off: a plain loop over a handful of frames or arguments
# reads more clearly in a test than an algorithm with a lambda.
# constParameterCallback is off for the benchmarks: Google Benchmark's range-for
# over a State needs it non-const, which cppcheck does not see.
if ! cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr -q --std=c++17 \
    --language=c++ --library=googletest --suppress=unusedStructMember \
    --suppress=useStlAlgorithm --suppress='constParameterCallback:benchmarks/*' -Itests/support -Icolib/inc -Iexample \
    -I"$build/config" -Ivcan/include -itests/master/node_modules tests benchmarks; then
    status=1
fi

if [ -n "${CHECK_TESTS_BASE:-}" ]; then
    files=$(git diff --name-only --diff-filter=d "$(git merge-base "$CHECK_TESTS_BASE" HEAD)" -- 'tests/*.cpp' 'benchmarks/*.cpp')
else
    files=$(git ls-files 'tests/*.cpp' 'benchmarks/*.cpp')
fi
log=$build/check-tests-tidy.log
: >"$log"
# shellcheck source=scripts/tidy-common.sh
. scripts/tidy-common.sh
if [ -n "$files" ]; then
    echo "$files" | tidy_run "$build" "$log" "$jobs" || status=1
fi
# Each finding once (a header's finding comes once per file that includes it).
findings=$(grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' "$log" | sed "s|^$PWD/||" | sort -u)
if [ -n "$findings" ]; then
    echo "$findings"
    echo "check-tests: $(echo "$findings" | wc -l) clang-tidy findings (details in $log)"
    status=1
fi
exit $status
