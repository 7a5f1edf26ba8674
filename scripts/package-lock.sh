# shellcheck shell=bash
# apt-get that waits while another package manager holds its lock (two set-ups started together
# on a fresh machine, or the system's own updates), for a bounded time, and says so.
# Sourced by setup-deps.sh; needs LOG (where apt's output goes) and as_root.

PACKAGE_LOCK_WAIT=${ZENTROVA_LOCK_WAIT:-600} # seconds in all, for one apt-get

# Reads apt's output into the log. $1: a file that marks the wait said (once per command);
# $1.held: who holds the lock, as apt last said; $1.refused: apt gave up for a lock. $2: the
# seconds left to wait.
package_lock_reader() {
    local line held
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$LOG"
        case $line in
        *"Could not get lock"*)
            held=${line#*Could not get lock }
            printf 'Could not get lock %s\n' "${held%...}" >"$1.held"
            if [ ! -e "$1" ] && [ "$2" -gt 0 ]; then
                : >"$1"
                echo "setup-deps: another package manager holds its lock; waiting up to $PACKAGE_LOCK_WAIT s: $(cat "$1.held")" >&2
            fi
            ;;
        esac
        case $line in
        "E: Could not get lock"* | "E: Unable to acquire the dpkg frontend lock"* | "E: Unable to lock"*) : >"$1.refused" ;;
        esac
    done
}

# apt_get ARGS...: apt-get as root, quiet as the rest of the set-up. apt waits for dpkg's locks
# itself (DPkg::Lock::Timeout covers the front end's lock and dpkg's); the package lists' lock
# of "update" it does not wait for, so a command refused a lock is run again every 2 s. Past
# the bound, or on any other failure, it fails with apt's message.
apt_get() {
    local begin=$SECONDS left mark
    mark=$(mktemp)
    rm -f "$mark"
    while :; do
        left=$((PACKAGE_LOCK_WAIT - (SECONDS - begin)))
        [ "$left" -gt 0 ] || left=0
        rm -f "$mark.held" "$mark.refused"
        if as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" </dev/null 2>&1 |
            package_lock_reader "$mark" "$left"; then
            rm -f "$mark" "$mark.held" "$mark.refused"
            return 0
        fi
        if [ -e "$mark.refused" ] && [ $((SECONDS - begin)) -lt "$PACKAGE_LOCK_WAIT" ]; then
            sleep 2
            continue
        fi
        echo "setup-deps: failed: apt-get $*" >&2
        if [ -e "$mark.refused" ] && [ -e "$mark.held" ]; then
            echo "setup-deps: waited $((SECONDS - begin)) s for the lock: $(cat "$mark.held")" >&2
        else
            tail -n 40 "$LOG" | cut -c1-300 >&2
        fi
        rm -f "$mark" "$mark.held" "$mark.refused"
        exit 1
    done
}
