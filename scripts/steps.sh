# shellcheck shell=bash
# The steps of a long run (.ci/run, scripts/cross, scripts/test-fresh,
# scripts/cross-program), sourced by each: every step prints its name when it
# starts and its time when it ends, also when it fails, and step_table prints
# every step so far with its time. step_prefix starts each of those lines
# (the release, say); with steps_total_name set, each step's time is followed
# by the time since the steps began, under that name.
step_prefix=${step_prefix:-}
steps_total_name=${steps_total_name:-}
steps_started=$SECONDS
step_names=()
step_seconds=()
step_statuses=()

# step NAME COMMAND...: runs one step. The step runs in a subshell outside any
# condition, so that its first failing command ends it; its status is the
# step's.
step() {
    local what=$1 started=$SECONDS status seconds
    shift
    echo "== $step_prefix$what"
    set +e
    (
        set -e
        "$@"
    )
    status=$?
    set -e
    seconds=$((SECONDS - started))
    step_names+=("$what")
    step_seconds+=("$seconds")
    step_statuses+=("$status")
    if [ "$status" -ne 0 ]; then
        echo "== $step_prefix$what: failed with status $status after $seconds s"
    elif [ -n "$steps_total_name" ]; then
        echo "== $step_prefix$what: $seconds s ($steps_total_name so far: $((SECONDS - steps_started)) s)"
    else
        echo "== $step_prefix$what: $seconds s"
    fi
    return "$status"
}

# Every step so far, one a line: its time in seconds, its name, and how it
# failed where it did; then the time since the steps began.
step_table() {
    local i
    echo "== ${step_prefix}the steps and their times:"
    for i in "${!step_names[@]}"; do
        printf '%6d s  %s' "${step_seconds[i]}" "${step_names[i]}"
        [ "${step_statuses[i]}" -eq 0 ] || printf ' (failed with status %d)' "${step_statuses[i]}"
        printf '\n'
    done
    printf '%6d s  %s\n' "$((SECONDS - steps_started))" "in all"
}
