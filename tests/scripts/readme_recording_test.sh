#!/usr/bin/env bash
# readme_recording_test.sh EXE: a recording made in the README's session has its sound. EXE (the
# Windows test of the recording, win_readme_recording) runs with the sound device that
# scripts/run.sh gives the program, not the harness's own; it saves the recording and its Ogg
# Vorbis part, which ogginfo must read as a whole stream of some length.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
[ -n "${ZV_HARNESS:-}" ] || exec "$ROOT/scripts/wine-harness.sh" bash "$0" "$@"
exe=$1
# shellcheck source=../../scripts/run.sh
source "$ROOT/scripts/run.sh" # its functions only
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# what run.sh gives its program's Wine, in place of the harness's device
unset XDG_CONFIG_HOME
if declare -F run_sound_device >/dev/null; then run_sound_device "$work"; fi
rc=0
ZV_RECORDING_OUT="$work/readme" "$ROOT/scripts/wine-run" "$exe" || rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the recording's test failed ($rc)"; exit 1; }
# (ogginfo's status counts its warnings; the one it gives every recording is looked at below)
ogginfo "$work/readme.ogg" >"$work/ogginfo" 2>&1 || true
cat "$work/ogginfo"
grep -q "New logical stream.*type vorbis" "$work/ogginfo" || { echo "FAIL: no Vorbis stream"; exit 1; }
grep -Eq "Playback length: [0-9]+m:[0-9.]+s" "$work/ogginfo" || { echo "FAIL: no playback length"; exit 1; }
# The recorder never ends its stream (a continued recording appends to it), so no page carries
# the end-of-stream mark; anything else ogginfo finds is a fault.
if grep -Ev "^WARNING: EOS not set on stream 1$" "$work/ogginfo" | grep -Eqi "warning|error|hole|corrupt"; then
    echo "FAIL: ogginfo found faults in the sound"
    exit 1
fi
echo "readme recording: its sound is a Vorbis stream"
