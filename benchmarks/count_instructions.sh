#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions the stack executes per operation, counted by callgrind (exact and
# repeatable, whatever else the machine is doing). Only the operations are
# collected; "above idle" subtracts the idle passes that the operation's own
# passes stand for.
#   benchmarks/count_instructions.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$build/bin/count_ops
runs=1000

# per_op OPERATION: instructions of one run
per_op() {
    local total
    total=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null "$bin" "$1" $runs 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    echo $((total / runs))
}

idle=$(per_op idle)
printf '%-20s %8s %12s\n' operation instr 'above idle'
printf '%-20s %8d %12s\n' idle "$idle" -
for op in sdo-upload sdo-upload-segment sdo-download tpdo heartbeat-other; do
    passes=$("$bin" "$op" 1 | sed -n 's/.*, \([0-9]*\) passes each/\1/p')
    n=$(per_op "$op")
    printf '%-20s %8d %12d\n' "$op" "$n" $((n - passes * idle))
done
