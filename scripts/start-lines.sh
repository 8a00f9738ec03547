# shellcheck shell=bash
# What a normal run of Korvale prints on standard output, read from its one
# home, the block under "Start lines" in docs/behaviour.md, and the check of a
# run against it; sourced by the scripts that run the program in a fresh
# system (scripts/inside/). tests/e2e/korvale_e2e/facts.py reads the same block.
start_lines_page=$(cd "$(dirname "${BASH_SOURCE[0]}")/../docs" && pwd)/behaviour.md

# start_lines SHADERS: the start lines, the two File length lines giving the
# lengths of SHADERS/shader.vert and SHADERS/shader.frag, in that order.
start_lines() {
    awk -v vertex="$(wc -c <"$1/shader.vert")" -v fragment="$(wc -c <"$1/shader.frag")" '
        /^## / { section = ($0 == "## Start lines") }
        section && /^```/ { if (block) exit; block = 1; next }
        block && /^File length: [0-9]+$/ { $0 = "File length: " (lengths++ ? fragment : vertex) }
        block { print }
        END {
            if (lengths != 2) {
                print FILENAME ": no block under \"Start lines\" with two File length lines" >"/dev/stderr"
                exit 1
            }
        }' "$start_lines_page"
}

# check_normal_run STATUS STDOUT STDERR SHADERS: prints a run's exit status
# and what it wrote to each stream (the files STDOUT and STDERR), then fails
# unless it was a normal run: the start lines with the lengths of the shaders
# in SHADERS, nothing on standard error, status 0.
check_normal_run() {
    local status=$1 stdout=$2 stderr=$3 shaders=$4
    echo "exit status: $status"
    echo "standard output:"
    cat "$stdout"
    echo "standard error ($(wc -c <"$stderr") bytes):"
    cat "$stderr"
    start_lines "$shaders" | diff -u - "$stdout" && [ "$status" -eq 0 ] && [ ! -s "$stderr" ]
}
