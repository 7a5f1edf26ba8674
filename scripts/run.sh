#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it under Wine against a local broker
# and session server on loopback (the test tree's zv_local_server), which writes the settings
# that point the program at it. Uses $DISPLAY when set, else a private Xvfb; saves a screenshot
# of the login dialog; stops what it started, by pid, when the program ends.
#   scripts/run.sh [ARGUMENTS...]   (passed to Zentrova.exe: tarvilo, autostart, a recording)
#   ZV_RUN_PREFIX   the Wine prefix to run in (default build/run/prefix)
#   ZV_SERVER_ARGS  more options of zv_local_server (--first-session N, --extra "Section:key=value")
# A recording plays without a server: such a run builds and starts none. A second run while one
# is going (a participant beside the presenter) joins the first's server, prefix and screen and
# starts none of its own. Run n appends to build/run/zentrova-<n>.log and saves
# build/run/login-<n>.png; the server's log is build/run/server.log. The run that started the
# server and the screen stops them when it ends, after the runs that joined it have ended.
set -euo pipefail

# whether the arguments have the program play a recording: it takes any command line holding
# "zvtrec" for one
plays_recording() { [[ "$*" == *zvtrec* ]]; }

# Appends the lines of standard input to the log $1 as they come, after what earlier runs left
# there; past $2 bytes (8 MB) the file moves to $1.old and starts anew.
keep_log() {
    local file=$1 limit=${2:-8388608} line size
    size=$(stat -c %s "$file" 2>/dev/null || echo 0)
    exec 3>>"$file"
    while IFS= read -r line || [ -n "$line" ]; do
        if [ "$size" -gt "$limit" ]; then
            exec 3>&-
            mv -f "$file" "$file.old"
            exec 3>>"$file"
            size=0
        fi
        printf '%s\n' "$line" >&3
        size=$((size + ${#line} + 1))
    done
}

# what the file $1 got past byte $2: this run's part of a log (all of it once it was rolled)
since() {
    local size
    size=$(stat -c %s "$1" 2>/dev/null || echo 0)
    if [ "$size" -lt "$2" ]; then cat "$1" 2>/dev/null || true; else tail -c +"$(($2 + 1))" "$1"; fi
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# shellcheck source=sound-device.sh
source "$(dirname "${BASH_SOURCE[0]}")/sound-device.sh"
# The sound of the run's program: the machine's own cards, or, on a machine without any (a server,
# a container), the test harness's null device under $1, so that a recording finds a microphone
# and carries its (silent) sound, and the player has a device to play it on.
run_sound_device() {
    grep -qs . /proc/asound/pcm || null_sound_device "$1"
}

# Starts "$WINE" "$exe" with the arguments, its output appended to $log, and sets program_pid.
# A session's program is waited for until its login dialog is up (the connection test has
# passed), which $shot then shows; a recording plays at once.
start_program() {
    local from
    from=$(stat -c %s "$log" 2>/dev/null || echo 0)
    printf '== %s: Zentrova.exe %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" "$*" >>"$log"
    echo "== starting Zentrova.exe $* (log: $log)"
    "$WINE" "$exe" "$@" > >(keep_log "$log") 2>&1 &
    program_pid=$!
    if plays_recording "$@"; then
        echo "== playing the recording (log: $log)"
        return 0
    fi
    for _ in $(seq 1 600); do
        grep -q "on_licensed_connection_possible" < <(since "$log" "$from") && break
        alive "$program_pid" || break
        sleep 0.1
    done
    if alive "$program_pid"; then
        sleep 1
        import -window root "$shot" && echo "== screenshot of the login dialog: $shot"
    fi
    echo "== running; log in as described in the README (log: $log)"
}

# sourced (by its test): the functions only
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

player=
if plays_recording "$@"; then player=1; fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup-deps.sh"
CACHE=${ZENTROVA_CACHE:-/var/cache/zentrova}

# the flavour this machine can run: i686 where the kernel runs 32-bit code, else x86_64
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    arch=i686; WINE=/usr/lib/wine/wine; WINESERVER=/usr/lib/wine/wineserver32; export WINEARCH=win32
else
    arch=x86_64; WINE=/usr/lib/wine/wine64; WINESERVER=/usr/lib/wine/wineserver64; export WINEARCH=win64
fi
export WINEDEBUG=-all
jobs=$(nproc)

# through the compiler cache the test command fills (scripts/test.sh), so a clone it has built
# compiles in seconds
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_DIR=$CACHE/ccache CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure() { # dir, cmake options: configures once, and again where the cache was made without ccache
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ] ||
        { [ ${#launcher[@]} -gt 0 ] && ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER' "$dir/CMakeCache.txt"; }; then
        cmake -S . -B "$dir" "$@" "${launcher[@]}" >/dev/null
    fi
}

run_dir="$ROOT/build/run"
mkdir -p "$run_dir"
# one build at a time: a second run waits for the first's
exec 8>"$run_dir/.build.lock"
flock 8
dir=build/win-$arch
configure "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake"
echo "== building Zentrova.exe ($arch)"
cmake --build "$dir" -j"$jobs" --target Zentrova >"build/run-$arch.build.log" 2>&1 || {
    tail -n 30 "build/run-$arch.build.log"; exit 1; }
native=build/run-native
if [ -z "$player" ]; then
    configure "$native" -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_FUZZ=OFF
    echo "== building zv_local_server"
    cmake --build "$native" -j"$jobs" --target zv_local_server >build/run-native.build.log 2>&1 || {
        tail -n 30 build/run-native.build.log; exit 1; }
fi
flock -u 8
exe="$ROOT/$dir/src/Zentrova.exe"

export WINEPREFIX=${ZV_RUN_PREFIX:-$run_dir/prefix}
run_sound_device "$run_dir"
server_pid= xvfb_pid= program_pid= slot=
cleanup() {
    alive "$program_pid" && kill "$program_pid" 2>/dev/null
    # what this run started outlives the runs that joined it
    if [ -n "$server_pid$xvfb_pid" ] && [ -z "${interrupted:-}" ]; then
        local others
        while others=$(other_runs) && [ -n "$others" ]; do
            echo "== waiting for the run(s) that use this run's server to end (pid $others)"
            while [ "$(other_runs)" = "$others" ]; do sleep 1; done
        done
    fi
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        rm -f "$run_dir/server.pid"
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        rm -f "$run_dir/display"
    fi
    [ -z "$slot" ] || rm -rf "$run_dir/slot-$slot"
}
# the pids of the other runs going now
other_runs() {
    local d pid list=
    for d in "$run_dir"/slot-*; do
        [ -d "$d" ] && [ "$d" != "$run_dir/slot-$slot" ] || continue
        pid=$(cat "$d/pid" 2>/dev/null || true)
        if alive "$pid"; then list+="${list:+ }$pid"; fi
    done
    echo "$list"
}
trap cleanup EXIT
trap "interrupted=1; exit 130" INT TERM

# The shared part under one lock: this run's number, the screen, the prefix and the server.
exec 9>"$run_dir/.lock"
flock 9
n=1
while :; do
    if mkdir "$run_dir/slot-$n" 2>/dev/null; then break; fi
    alive "$(cat "$run_dir/slot-$n/pid" 2>/dev/null || true)" || { rm -rf "$run_dir/slot-$n"; continue; }
    n=$((n + 1))
done
slot=$n
echo $$ >"$run_dir/slot-$slot/pid"
log="$run_dir/zentrova-$slot.log"
shot="$run_dir/login-$slot.png"

if [ -z "${DISPLAY:-}" ]; then
    if [ -f "$run_dir/display" ] && alive "$(cut -d' ' -f2 "$run_dir/display")"; then
        DISPLAY=$(cut -d' ' -f1 "$run_dir/display")
        export DISPLAY
        echo "== no DISPLAY: the private Xvfb of the run going on $DISPLAY"
    else
        d=90
        while [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ]; do d=$((d + 1)); done
        Xvfb ":$d" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.05; done
        export DISPLAY=":$d"
        echo "$DISPLAY $xvfb_pid" >"$run_dir/display"
        echo "== no DISPLAY: a private Xvfb on $DISPLAY"
    fi
fi

if [ ! -f "$WINEPREFIX/.zv-ready" ]; then
    echo "== making the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    (unset DISPLAY; "$WINE" wineboot -i >/dev/null 2>&1)
    # without a window manager hiding a window would block for seconds; a crash ends the process
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # nothing else runs in the prefix yet (this is under the lock): its server ends with wineboot
    "$WINESERVER" -w
    touch "$WINEPREFIX/.zv-ready"
fi

# the program reads Zentrova.ini from %USERPROFILE%, which is C:\users\<user> in the prefix
profile="$WINEPREFIX/drive_c/users/$(id -un)"
mkdir -p "$profile"
server_log="$run_dir/server.log"
if [ -n "$player" ]; then
    echo "== a recording: no server"
elif [ -f "$run_dir/server.pid" ] && alive "$(cat "$run_dir/server.pid")"; then
    echo "== the local server of the run going is in use (its log: $server_log)"
else
    from=$(stat -c %s "$server_log" 2>/dev/null || echo 0)
    printf '== %s: zv_local_server\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" >>"$server_log"
    "$ROOT/$native/tests/zv_local_server" --settings "$profile/Zentrova.ini" --seconds 86400 \
        ${ZV_SERVER_ARGS:-} > >(keep_log "$server_log") 2>&1 &
    server_pid=$!
    for _ in $(seq 1 100); do grep -q "broker on" < <(since "$server_log" "$from") && break; sleep 0.05; done
    echo "$server_pid" >"$run_dir/server.pid"
    since "$server_log" "$from"
fi
flock -u 9

start_program "$@"
set +e
wait "$program_pid"
rc=$?
set -e
program_pid=
echo "== Zentrova.exe ended with exit code $rc"
exit "$rc"
