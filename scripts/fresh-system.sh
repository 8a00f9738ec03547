# shellcheck shell=bash
# What scripts/test-fresh and scripts/cross-program share: throwaway Debian
# systems, each unpacked from a base tarball kept between runs, mounted as a
# booted system is, in a private mount and pid namespace of the script's own,
# and commands run in them as root. Sourced after on-failure.sh and steps.sh
# (step_prefix starts the line of the whole run's time).
# KORVALE_FRESH_CACHE (/var/cache/korvale-fresh) keeps the tarballs and what
# else a script keeps between runs; KORVALE_FRESH_MIRROR picks the mirror;
# KORVALE_FRESH_KEEP=1 keeps the systems, to look into a failure.

fresh_script=${0##*/}
# mmdebstrap, piuparts and chroot live in /usr/sbin, which a root shell
# reached without a login (su, sudo -s) may lack on its PATH.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
# shellcheck disable=SC2034 # the scripts' own
cache=${KORVALE_FRESH_CACHE:-/var/cache/korvale-fresh}
# shellcheck disable=SC2034 # for the scripts' mmdebstrap
mirror=${KORVALE_FRESH_MIRROR:-http://deb.debian.org/debian}
# The run's scratch folder, which holds the systems: set in the namespace.
work=${KORVALE_FRESH_WORK:-}

# Whether the script has yet to run itself again in its namespace.
outside_namespace() {
    [ -z "$work" ]
}

fresh_needs_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$fresh_script: needs root ($1)" >&2
        exit 1
    fi
}

# fresh_namespace LOCK SCRATCH COMMAND...: runs the command (the script, again)
# in a private mount and pid namespace, so that no mount and no process of it
# outlives it, holding the lock (runs that share a tarball take turns), with a
# new scratch folder /var/tmp/SCRATCH.XXXXXX named in KORVALE_FRESH_WORK. Then
# removes the folder, prints the whole run's time and status, and exits with
# that status.
fresh_namespace() {
    local lock=$1 scratch=$2 started=$SECONDS status=0
    shift 2
    work=$(mktemp -d "/var/tmp/$scratch.XXXXXX")
    trap remove_work EXIT
    flock "$lock" unshare --mount --propagation private --pid --fork --kill-child \
        env KORVALE_FRESH_WORK="$work" "$@" || status=$?
    echo "== ${step_prefix:-}whole run: $((SECONDS - started)) s, status $status"
    exit "$status"
}

# Nothing is mounted under the scratch folder once the namespace is gone;
# --one-file-system is a second guard.
remove_work() {
    if [ -n "${KORVALE_FRESH_KEEP:-}" ]; then
        echo "$fresh_script: the systems are kept in $work"
    elif grep -q " $work/" /proc/self/mountinfo; then
        echo "$fresh_script: mounts left under $work; not removing it" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}

# base_is_current TARBALL: whether the base tarball is there and less than a
# month old (older, it is made again), which it then says.
base_is_current() {
    if [ -s "$1" ] && [ -z "$(find "$1" -maxdepth 0 -mtime +30)" ]; then
        echo "cached: $1"
        return 0
    fi
    return 1
}

# new_system SYSTEM TARBALL: a new system from the base tarball, with the
# mounts every booted system has.
new_system() {
    local system=$1
    mkdir "$system"
    tar -C "$system" --numeric-owner -xpf "$2"
    cp /etc/resolv.conf "$system/etc/resolv.conf"
    mount -t proc proc "$system/proc"
    mount --bind /dev "$system/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$system/dev/pts"
    mount --bind "$system/dev/pts/ptmx" "$system/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$system/dev/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$system/tmp"
}

# A root login's environment, without a display.
root_environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    TERM="${TERM:-dumb}" USER=root LOGNAME=root SHELL=/bin/bash)

# inside SYSTEM FOLDER [NAME=VALUE...] COMMAND...: runs a command in a system,
# from that folder, as a root login would: in a clean environment (and the
# variables given), with no display and no standard input.
inside() {
    local system=$1 folder=$2
    shift 2
    chroot "$system" /usr/bin/env -i -C "$folder" "${root_environment[@]}" "$@" </dev/null
}
