#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it under Wine against a local broker
# and session server on loopback (the test tree's zv_local_server), which writes the settings
# that point the program at it. Uses $DISPLAY when set, else a private Xvfb; saves a screenshot
# of the login dialog as build/run/login.png; stops what it started, by pid, when the program ends.
#   scripts/run.sh [ARGUMENTS...]   (passed to Zentrova.exe: tarvilo, autostart, a recording)
#   ZV_RUN_PREFIX   the Wine prefix to run in (default build/run/prefix)
#   ZV_SERVER_ARGS  more options of zv_local_server (--first-session N, --extra "Section:key=value")
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup-deps.sh"

# the flavour this machine can run: i686 where the kernel runs 32-bit code, else x86_64
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    arch=i686; WINE=/usr/lib/wine/wine; WINESERVER=/usr/lib/wine/wineserver32; export WINEARCH=win32
else
    arch=x86_64; WINE=/usr/lib/wine/wine64; WINESERVER=/usr/lib/wine/wineserver64; export WINEARCH=win64
fi
export WINEDEBUG=-all
jobs=$(nproc)
dir=build/win-$arch
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" >/dev/null
echo "== building Zentrova.exe ($arch)"
cmake --build "$dir" -j"$jobs" --target Zentrova >"build/run-$arch.build.log" 2>&1 || {
    tail -n 30 "build/run-$arch.build.log"; exit 1; }
native=build/run-native
[ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_FUZZ=OFF \
    >/dev/null
echo "== building zv_local_server"
cmake --build "$native" -j"$jobs" --target zv_local_server >build/run-native.build.log 2>&1 || {
    tail -n 30 build/run-native.build.log; exit 1; }
exe="$ROOT/$dir/src/Zentrova.exe"

run_dir="$ROOT/build/run"
mkdir -p "$run_dir"
export WINEPREFIX=${ZV_RUN_PREFIX:-$run_dir/prefix}
server_pid= xvfb_pid= program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
    # this prefix's wineserver only
    "$WINESERVER" -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap "exit 130" INT TERM

if [ -z "${DISPLAY:-}" ]; then
    d=90
    while [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ]; do d=$((d + 1)); done
    Xvfb ":$d" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.05; done
    export DISPLAY=":$d"
    echo "== no DISPLAY: a private Xvfb on $DISPLAY"
fi

if [ ! -f "$WINEPREFIX/.zv-ready" ]; then
    echo "== making the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    (unset DISPLAY; "$WINE" wineboot -i >/dev/null 2>&1)
    # without a window manager hiding a window would block for seconds; a crash ends the process
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.zv-ready"
fi

# the program reads Zentrova.ini from %USERPROFILE%, which is C:\users\<user> in the prefix
profile="$WINEPREFIX/drive_c/users/$(id -un)"
mkdir -p "$profile"
"$ROOT/$native/tests/zv_local_server" --settings "$profile/Zentrova.ini" --seconds 86400 \
    ${ZV_SERVER_ARGS:-} >"$run_dir/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do grep -q "broker on" "$run_dir/server.log" 2>/dev/null && break; sleep 0.05; done
cat "$run_dir/server.log"

echo "== starting Zentrova.exe $*"
"$WINE" "$exe" "$@" >"$run_dir/zentrova.log" 2>&1 &
program_pid=$!

# the login dialog is up once the connection test has passed
shot="$run_dir/login.png"
for _ in $(seq 1 600); do
    grep -q "on_licensed_connection_possible" "$run_dir/zentrova.log" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
    sleep 1
    import -window root "$shot" && echo "== screenshot of the login dialog: $shot"
fi
echo "== running; log in as described in the README (log: $run_dir/zentrova.log)"
set +e
wait "$program_pid"
rc=$?
set -e
program_pid=
echo "== Zentrova.exe ended with exit code $rc"
exit "$rc"
