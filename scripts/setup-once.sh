# Sourced by scripts/build and scripts/test: setup_once TASK BUILD runs
# scripts/setup TASK unless the build folder records that it passed there since
# scripts/setup, its table of requirements or tables.sh last changed, for the
# same compilers. A configured build skips the look at the machine on each
# call; a fresh machine, a new build folder or a changed list of requirements
# gets it.
# (A package removed by hand since is named by the build's own failure;
# scripts/setup TASK, run by hand, installs it again.)
setup_once() {
    local task=$1 build=$2 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local stamp=$build/setup-$task.passed compilers="CC=${CC:-} CXX=${CXX:-}"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$compilers" ] &&
        [ -z "$(find "$root/scripts" -maxdepth 1 \( -name setup -o -name requirements -o \
            -name tables.sh \) -newer "$stamp")" ]; then
        return 0
    fi
    "$root/scripts/setup" "$task"
    mkdir -p "$build"
    echo "$compilers" >"$stamp"
}
