#!/usr/bin/env bash
# wine-harness.sh COMMAND...: runs COMMAND with a Wine prefix of this run's own, its own Xvfb
# screen and one persistent wineserver; stops what it started, by pid, when COMMAND ends.
#   ZV_RUN_DIR  where the run's prefix lives (default build/win32/harness)
# Exports ZV_WINE_ARCH: win32 where this kernel runs 32-bit code, else win64 (some kernels
# boot with ia32 emulation off; then only the x86_64 build can run, under wine64).
set -euo pipefail
shopt -s inherit_errexit

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
CACHE=${ZENTROVA_CACHE:-/var/cache/zentrova}
RUN_DIR=${ZV_RUN_DIR:-$ROOT/build/win32/harness}
export WINEDEBUG=-all
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    export ZV_WINE_ARCH=win32 ZV_WINE=/usr/lib/wine/wine ZV_WINESERVER=/usr/lib/wine/wineserver32
else
    export ZV_WINE_ARCH=win64 ZV_WINE=/usr/lib/wine/wine64 ZV_WINESERVER=/usr/lib/wine/wineserver64
fi
export WINEARCH=$ZV_WINE_ARCH
wine() { "$ZV_WINE" "$@"; }
wineboot() { "$ZV_WINE" wineboot "$@"; }
wineserver() { "$ZV_WINESERVER" "$@"; }

wine_ver=$("$ZV_WINE" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_')
TEMPLATE="$CACHE/wineprefix-$ZV_WINE_ARCH-$wine_ver"

make_template() {
    local tmp="$TEMPLATE.tmp.$$"
    rm -rf "$tmp"
    mkdir -p "$tmp"
    (
        export WINEPREFIX="$tmp"
        unset DISPLAY
        wineboot -i >/dev/null 2>&1
        # no window manager: unmanaged windows, else hiding a window blocks for seconds
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        # a crash ends the process with an exit code instead of waiting in winedbg for ever
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
        wineserver -w
    )
    touch "$tmp/.done"
    rm -rf "$TEMPLATE"
    mv "$tmp" "$TEMPLATE"
}
[ -f "$TEMPLATE/.done" ] || make_template

mkdir -p "$RUN_DIR"
export WINEPREFIX="$RUN_DIR/prefix"
if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
fi
cp -a "$TEMPLATE" "$WINEPREFIX"

# the programs' sound: a null ALSA device
# shellcheck source=sound-device.sh
source "$HERE/sound-device.sh"
null_sound_device "$RUN_DIR"

xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# a free display of our own: two harnesses starting together may pick the same number, and the
# loser's Xvfb then exits while the winner's socket is there; so the display is ours only once our
# own Xvfb is still alive with its socket up, else the next number is tried
d=90
started=
for _ in $(seq 1 50); do
    while [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ]; do d=$((d + 1)); done
    Xvfb ":$d" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        [ -e "/tmp/.X11-unix/X$d" ] && break
        sleep 0.05
    done
    sleep 0.1
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$d" ]; then started=1; break; fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    d=$((d + 1))
done
[ -n "$started" ] || { echo "wine-harness: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$d"

# one persistent server for the run; its helpers must not inherit our stderr (ctest would wait on it)
wineserver -p </dev/null >/dev/null 2>&1
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true

export ZV_HARNESS=1
set +e
"$@"
rc=$?
set -e
exit $rc
