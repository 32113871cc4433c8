# SPDX-License-Identifier: Apache-2.0
# Sourced by clang-tidy.sh and check-tests.sh: one way to run clang-tidy over
# files with a build directory's compile commands.
#
# tidy_run BUILD-DIR LOG JOBS < FILES: clang-tidy on each file named on
# standard input, JOBS at a time, its output in LOG. The GCC build's flags that
# clang does not know (the LTO options) are told to be ignored. Returns 1 when
# clang-tidy could not analyse a file (a compiler error, "Error while
# processing", an exit status other than 0 or 1) and names those files; its
# findings themselves are for the caller to read from LOG.
tidy_run() {
    local build=$1 log=$2 jobs=$3 tidy
    tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
    : >"$log"
    # Each file's output and exit status are kept apart, then joined, so a
    # failure is tied to its file.
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/tidy.XXXXXX")
    xargs -r -P"$jobs" -I{} sh -c '
        out="$1/$(printf %s "$2" | cksum | cut -d" " -f1)"
        printf %s "$2" >"$out.name"
        "$0" -p "$3" --quiet --extra-arg=-Wno-unknown-warning-option \
            --extra-arg=-Wno-ignored-optimization-argument "$2" >"$out.log" 2>&1
        echo $? >"$out.rc"' "$tidy" "$dir" {} "$build"
    local failed="" f rc
    for f in "$dir"/*.rc; do
        [ -e "$f" ] || continue
        rc=$(cat "$f")
        cat "${f%.rc}.log" >>"$log"
        # 1 is clang-tidy's status for findings (WarningsAsErrors); anything
        # else, or a file it could not process, means it did not analyse it.
        if { [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; } || grep -q '^Error while processing' "${f%.rc}.log"; then
            failed+=" $(cat "${f%.rc}.name")"
        fi
    done
    rm -rf "$dir"
    if [ -n "$failed" ]; then
        echo "clang-tidy could not analyse:$failed (details in $log)"
        return 1
    fi
}
