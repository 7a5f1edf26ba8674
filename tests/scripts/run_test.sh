#!/usr/bin/env bash
# scripts/run.sh's own parts, with a small program in Wine's place: a recording plays at once and
# needs no server, and each run's program log goes after the runs before, rolled by size.
set -euo pipefail
# shellcheck source=../../scripts/run.sh
source "$(dirname "$0")/../../scripts/run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for args in "talk.zvtrec" "/home/a b/talk.zvtrec" 'Z:\rec\talk.zvtrec'; do
    plays_recording "$args" || fail "\"$args\" is taken for a session"
done
for args in "" "tarvilo" "autostart" "--other"; do
    if plays_recording "$args"; then fail "\"$args\" is taken for a recording"; fi
done

# prints its arguments and ends once the test lets it (by itself after 40 s)
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
shift
echo "arguments: $*"
for _ in $(seq 1 800); do [ -e "$GO" ] && break; sleep 0.05; done
echo "ended"
PROGRAM
chmod +x "$work/program"
WINE=$work/program exe=Zentrova.exe log=$work/zentrova-1.log shot=$work/login-1.png
run() { # one run with a recording: its program must still be going when start_program returns
    rm -f "$work/go"
    GO=$work/go start_program "$1" >"$work/out" 2>&1
    alive "$program_pid" || fail "start_program waited for the program of $1: $(cat "$work/out")"
    grep -q "== playing the recording" "$work/out" || fail "no playing line for $1: $(cat "$work/out")"
    touch "$work/go"
    wait "$program_pid" || true
}
run first.zvtrec
run second.zvtrec
# the log's writer ends after its program
for _ in $(seq 1 400); do [ "$(grep -c ended "$log" 2>/dev/null)" = 2 ] && break; sleep 0.05; done
for want in "Zentrova.exe first.zvtrec" "arguments: first.zvtrec" "Zentrova.exe second.zvtrec" "arguments: second.zvtrec"; do
    grep -qF -- "$want" "$log" || fail "the log lacks \"$want\": $(cat "$log")"
done
[ ! -e "$shot" ] || fail "a recording's run saved a login screenshot"

# rolled past the limit: the older part in .old, nothing lost across the two files, and a log
# that earlier runs left past the limit rolls at the next run's first line
roll=$work/roll.log
printf 'old run\n' >"$roll"
printf 'line %s\n' 1 2 3 4 5 | keep_log "$roll" 20
[ "$(cat "$roll.old" "$roll")" = "$(printf 'old run\n'; printf 'line %s\n' 1 2 3 4 5)" ] || fail "rolled: $(cat "$roll.old") / $(cat "$roll")"
[ "$(wc -c <"$roll")" -le 28 ] || fail "the log was not kept small: $(cat "$roll")"
printf 'x%.0s' $(seq 1 30) >"$roll"
echo next | keep_log "$roll" 20
[ "$(cat "$roll")" = next ] || fail "a log past the limit was not rolled: $(cat "$roll")"

[ "$failed" = 0 ] && echo "run.sh: all passed"
exit "$failed"
