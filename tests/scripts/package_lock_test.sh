#!/usr/bin/env bash
# The set-up's apt-get while another process holds a package manager's lock: it waits, says so,
# and goes on once the lock is free; past its bound it fails with apt's message. apt runs for
# real (as root), on a package database and lists of its own (a copy of the machine's status),
# so that no lock of the machine's is held and nothing is installed (no lists, no upgrade).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: apt-get needs root"
    exit 77
fi
work=$(mktemp -d)
holders=()
cleanup() {
    local pid
    for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$work/dpkg/updates" "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
cp /var/lib/dpkg/status "$work/dpkg/status"
cat >"$work/apt.conf" <<CONF
Dir::State::status "$work/dpkg/status";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$work/parts";
CONF
export APT_CONFIG=$work/apt.conf

LOG=$work/setup.log
as_root() { "$@"; }
# shellcheck source=../../scripts/package-lock.sh
source "$(dirname "$0")/../../scripts/package-lock.sh"

# hold(file, seconds): another process takes the lock as apt and dpkg do (fcntl), for so long;
# it marks when it lets go
hold() {
    rm -f "$work/ready" "$work/letting_go"
    python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2] + "/ready", "w").close()
time.sleep(float(sys.argv[3]))
open(sys.argv[2] + "/letting_go", "w").close()' "$1" "$work" "$2" &
    holder=$!
    holders+=("$holder")
    for _ in $(seq 1 200); do [ -e "$work/ready" ] && return; sleep 0.05; done
    fail "the lock holder did not start"
}

# step(bound, apt-get arguments...): the set-up's apt_get in a shell of its own; rc, stderr, time
step() {
    local bound=$1 begin
    shift
    begin=$(date +%s%N)
    rc=0
    (PACKAGE_LOCK_WAIT=$bound apt_get "$@") 2>"$work/err" || rc=$?
    took=$((($(date +%s%N) - begin) / 1000000))
}

# the lists' lock (update), which apt does not wait for, and dpkg's front-end lock (install)
for lock in "lists/lock update -q" "dpkg/lock-frontend install -y -q --no-upgrade dpkg"; do
    read -r file args <<<"$lock"
    # held 2 s, bound 60 s: the step says it waits, and succeeds once the holder let go
    hold "$work/$file" 2
    # shellcheck disable=SC2086
    step 60 $args
    [ "$rc" = 0 ] || fail "$file: the step failed while it had time: $(cat "$work/err")"
    grep -q "setup-deps: another package manager holds its lock; waiting up to 60 s: Could not get lock $work/$file" "$work/err" ||
        fail "$file: no line that it waits: $(cat "$work/err")"
    [ "$took" -ge 1000 ] || fail "$file: done after $took ms while the lock was held 2 s"
    [ -e "$work/letting_go" ] || fail "$file: done while the lock was still held"
    wait "$holder" || true

    # held beyond a bound of 3 s: the step fails after the bound with apt's message
    hold "$work/$file" 60
    # shellcheck disable=SC2086
    step 3 $args
    [ "$rc" = 1 ] || fail "$file: rc $rc past the bound"
    grep -q "setup-deps: waited [0-9]* s for the lock: Could not get lock $work/$file. It is held by process $holder (python3)" "$work/err" ||
        fail "$file: no failure with apt's message: $(cat "$work/err")"
    # the bound counts whole seconds of the shell's clock: at least 2 of 3 s went by
    [ "$took" -ge 2000 ] && [ "$took" -lt 30000 ] || fail "$file: failed after $took ms with a bound of 3 s"
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
done

# a failure of another kind is not waited for
step 60 install -y -q zentrova-no-such-package
[ "$rc" = 1 ] && [ "$took" -lt 30000 ] || fail "a missing package: rc $rc after $took ms"
grep -q "setup-deps: failed: apt-get install" "$work/err" || fail "a missing package: $(cat "$work/err")"
grep -q "waiting up to" "$work/err" && fail "a missing package was waited for"

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
