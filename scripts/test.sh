#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every flavour, runs the native tests
# (ASan/UBSan), the fuzz targets for a bounded time, the Windows tests under Wine, and the
# benchmarks once as a smoke run (their figures are not pass/fail). Non-zero on any failure.
# Each step ends with its time: "== <step> (<n> s)".
#   ZV_FUZZ_BUDGET   seconds of the fuzz step in all (default 160): the targets share it, side by
#                    side up to the number of cores, each at least ZV_FUZZ_MIN seconds (default 5)
#   ZV_FUZZ_SECONDS  seconds per target instead of a share of the budget
#   ZV_SKIP_BENCH=1  leave the benchmark build and run out
set -euo pipefail
shopt -s inherit_errexit
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)

# One flavour's configure and build, its output in <dir>.build.log: the builds run side by side
# under the make below and share its job slots (hence no -j here).
if [ "${1:-}" = --build-one ]; then
    dir=$2 target=$3
    shift 3
    begin=$SECONDS
    : >"$dir.build.log"
    # configured again when the options differ from the last configure's (e.g. another machine
    # runs the other Windows flavour's tests)
    if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$dir.options" 2>/dev/null)" != "$*" ]; then
        rm -f "$dir.options"
        cmake -S . -B "$dir" -G "Unix Makefiles" "$@" >>"$dir.build.log" 2>&1 || exit 1
        echo "$*" >"$dir.options"
    fi
    # every compilation and link's time, for the split that the build step prints
    : >"$dir.times"
    ZV_BUILD_TIMES=$PWD/$dir.times cmake --build "$dir" ${target:+--target "$target"} >>"$dir.build.log" 2>&1 || exit 1
    echo $((SECONDS - begin)) >"$dir.build.seconds"
    exit 0
fi

failed=()
started=$SECONDS
step_name=
step_started=0
step_done() {
    [ -z "$step_name" ] || printf '== %s (%d s)\n' "$step_name" $((SECONDS - step_started))
    step_name=
}
step() {
    step_done
    step_name=$*
    step_started=$SECONDS
    printf '\n== %s\n' "$*"
}

step "setup: packages and cross-built libraries"
"$ROOT/scripts/setup-deps.sh"
CACHE=${ZENTROVA_CACHE:-/var/cache/zentrova}

# Compiler cache in the deps cache: a fresh clone of sources seen before compiles in seconds.
# Paths below the work tree are hashed relative to it, so another clone of it hits too.
# scripts/build-timer in front of each compilation and link notes its time.
timer=$ROOT/scripts/build-timer
compiler_launcher=$timer
if command -v ccache >/dev/null; then
    export CCACHE_DIR=$CACHE/ccache CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
    # Depend mode: a miss compiles at once and the compiler's own dependency file (-MD, which
    # CMake passes) says which headers the entry depends on. Without it every miss runs the
    # preprocessor once more for the key, a quarter of a cold build's compile time here.
    export CCACHE_DEPEND=true
    compiler_launcher="$timer;ccache"
fi
launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$compiler_launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$compiler_launcher"
    -DCMAKE_C_LINKER_LAUNCHER="$timer" -DCMAKE_CXX_LINKER_LAUNCHER="$timer")

# The Windows tests run in the flavour this machine's Wine can start (the harness's probe): i686,
# or x86_64 where the kernel runs no 32-bit code. The other Windows flavour builds the program
# and compiles the tests' sources, but links no test executable that nobody would run.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then win_run=win-i686; else win_run=win-x86_64; fi

# native: clang, ASan + UBSan, fuzz targets; win-i686: the product; win-x86_64: runs the Windows
# tests where the kernel has no 32-bit support; bench: native, optimised, no sanitizers (only the
# benchmark program, the one thing the bench step runs). Side by side, sharing the cores.
mkdir -p build
flavours=(native win-i686 win-x86_64)
[ -n "${ZV_SKIP_BENCH:-}" ] || flavours+=(bench)
declare -A flavour_target=([bench]=zv_bench)
declare -A flavour_args=(
    [native]="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
    [win-i686]="-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake"
    [win-x86_64]="-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake"
    [bench]="-DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON -DZV_SANITIZE=OFF"
)
for f in win-i686 win-x86_64; do
    if [ "$f" = "$win_run" ]; then link=ON; else link=OFF; fi
    flavour_args[$f]+=" -DZV_TEST_EXECUTABLES=$link"
done
# build_flavours FLAVOUR...: configures and builds them side by side under one job server, then
# prints each one's warnings and time; non-zero when one of them failed
build_flavours() {
    local f mk rc=0
    mk=$(mktemp)
    {
        echo ".PHONY: all $*"
        echo "all: $*"
        for f in "$@"; do
            rm -f "build/$f.build.seconds"
            printf '%s:\n\t+@bash scripts/test.sh --build-one build/%s "%s" %s' \
                "$f" "$f" "${flavour_target[$f]:-}" "${flavour_args[$f]}"
            printf " '%s'" "${launcher[@]}"
            printf '\n'
        done
    } >"$mk"
    ${build_nice:+nice -n "$build_nice"} make -s -k --no-print-directory -j"$JOBS" -f "$mk" || rc=1
    rm -f "$mk"
    for f in "$@"; do
        # each warning once (the fuzz copy of the library compiles the same sources again)
        grep -E 'warning:|error:|Error ' "build/$f.build.log" | awk '!seen[$0]++' || true
        if [ -f "build/$f.build.seconds" ]; then
            echo "build/$f: $(cat "build/$f.build.seconds") s"
        else
            echo "build/$f: FAILED"
            tail -30 "build/$f.build.log"
            rc=1
        fi
    done
    return "$rc"
}
unset CMAKE_BUILD_PARALLEL_LEVEL
! command -v ccache >/dev/null || ccache --zero-stats >/dev/null 2>&1 || true

# The flavour that runs the Windows tests builds first, and its tests then run under Wine (mostly
# one program at a time that waits for windows and pictures). Beside them the other flavours
# build, at the lowest priority, and then the native tests and the fuzz targets run, at a low one
# (not the lowest: their tests wait with bounds too): they take the processor time that the first
# build and the programs under test leave.
rest=()
for f in "${flavours[@]}"; do [ "$f" = "$win_run" ] || rest+=("$f"); done

# fuzz/<name>.options: "key = value" lines under [libfuzzer], passed on as -key=value
# (dict names a file beside it)
fuzz_options() {
    local file=fuzz/$1.options key value
    [ -f "$file" ] || return 0
    while IFS='=' read -r key value; do
        key=${key//[[:space:]]/}
        value=${value#"${value%%[![:space:]]*}"}
        value=${value%"${value##*[![:space:]]}"}
        case $key in '' | '#'* | '['*) continue ;; esac
        [ "$key" = dict ] && value=fuzz/$value
        printf '%s\n' "-$key=$value"
    done <"$file"
}

fuzz_one() { # name seconds: runs one target, its output in build/native/fuzz/<name>.log
    local name=$1 seconds=$2 work rc=0
    local -a options
    mapfile -t options < <(fuzz_options "$name")
    work=$(mktemp -d)
    "build/native/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -workers=1 \
        -print_final_stats=1 "${options[@]}" -artifact_prefix="build/native/fuzz/$name-" \
        "$work" "fuzz/corpus/$name" >"build/native/fuzz/$name.log" 2>&1 || rc=$?
    rm -rf "$work"
    return "$rc"
}

run_fuzz() {
    fuzz_names=()
    for f in build/native/fuzz/fuzz_*; do
        if [ -f "$f" ] && [ -x "$f" ]; then fuzz_names+=("${f##*/fuzz_}"); fi
    done
    slots=$JOBS
    [ "$slots" -le ${#fuzz_names[@]} ] || slots=${#fuzz_names[@]}
    [ "$slots" -ge 1 ] || slots=1
    if [ -n "${ZV_FUZZ_SECONDS:-}" ]; then
        fuzz_seconds=$ZV_FUZZ_SECONDS
    else
        # the targets run in rounds of `slots`; the rounds together take the budget
        fuzz_seconds=$(( ${ZV_FUZZ_BUDGET:-160} / ((${#fuzz_names[@]} + slots - 1) / slots > 0 ? (${#fuzz_names[@]} + slots - 1) / slots : 1) ))
        [ "$fuzz_seconds" -ge "${ZV_FUZZ_MIN:-5}" ] || fuzz_seconds=${ZV_FUZZ_MIN:-5}
    fi
    step "fuzz: ${#fuzz_names[@]} targets, ${fuzz_seconds} s each, $slots at a time"
    declare -A fuzz_pid_name=() fuzz_rc=()
    for name in "${fuzz_names[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do
            pid=
            rc=0
            wait -n -p pid || rc=$?
            [ -z "$pid" ] || fuzz_rc[${fuzz_pid_name[$pid]}]=$rc
        done
        fuzz_one "$name" "$fuzz_seconds" &
        fuzz_pid_name[$!]=$name
    done
    for pid in "${!fuzz_pid_name[@]}"; do
        name=${fuzz_pid_name[$pid]}
        [ -z "${fuzz_rc[$name]+set}" ] || continue
        rc=0
        wait "$pid" || rc=$?
        fuzz_rc[$name]=$rc
    done
    for name in "${fuzz_names[@]}"; do
        log=build/native/fuzz/$name.log
        if [ "${fuzz_rc[$name]}" != 0 ]; then
            tail -40 "$log"
            failed+=("fuzz:$name")
            continue
        fi
        # "#<runs> DONE cov: <n> ft: <n> corp: ..." (not always at the start of a line: the target's
        # own output may share it)
        done_line=$(grep -aEo '#[0-9]+[[:space:]]+DONE .*' "$log" | tail -1 || true)
        runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$done_line")
        cov=$(grep -Eo 'cov: [0-9]+' <<<"$done_line" | grep -Eo '[0-9]+' || true)
        ft=$(grep -Eo 'ft: [0-9]+' <<<"$done_line" | grep -Eo '[0-9]+' || true)
        echo "fuzz_$name: ${runs:-?} runs, cov ${cov:-?} ft ${ft:-?}, no crash"
    done
}

beside() { # the other flavours' build, the native tests, the fuzz targets; failures to build/beside.failed
    step_name=
    failed=()
    step "build: ${rest[*]} (beside)"
    if ! build_nice=9 build_flavours "${rest[@]}"; then
        step_done
        echo build >build/beside.failed
        return
    fi
    step "test: native (beside)"
    ctest --test-dir build/native -j"$JOBS" --output-on-failure --timeout 300 || failed+=(native)
    run_fuzz
    step_done
    printf '%s\n' "${failed[@]}" >build/beside.failed
}
rm -f build/beside.failed
(
    renice -n 10 -p "$BASHPID" >/dev/null
    beside
) >build/beside.log 2>&1 &
beside_pid=$!

step "build: $win_run"
win_build=build/$win_run
if ! build_flavours "$win_run"; then
    failed+=(build)
else
    step "test: Windows under Wine"
    [ "$win_run" = win-i686 ] ||
        echo "this kernel cannot run 32-bit code: the Windows tests run in the x86_64 build under wine64"
    ZV_RUN_DIR="$ROOT/$win_build/harness" "$ROOT/scripts/wine-harness.sh" \
        ctest --test-dir "$win_build" -j"$JOBS" --output-on-failure --timeout 300 || failed+=(wine)
fi
step_done

wait "$beside_pid" || true
cat build/beside.log
# no file: the background ended before it could say
more=(build)
[ ! -f build/beside.failed ] || mapfile -t more < <(grep . build/beside.failed || true)
failed+=("${more[@]}")
if command -v ccache >/dev/null; then
    ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses' | tr -s ' ' | paste -sd ';' | sed 's/^/ccache: /' || true
fi
"$ROOT/scripts/build-report" build "${flavours[@]}" || true
if [[ " ${failed[*]} " = *" build "* ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi

if [ -z "${ZV_SKIP_BENCH:-}" ]; then
    step "bench: smoke run (figures are informational)"
    if ! build/bench/bench/zv_bench --benchmark_min_time=0.05 >build/bench/bench.log 2>&1; then
        tail -20 build/bench/bench.log
        failed+=(bench)
    else
        grep -E '^(BM_|[a-z_]+/|[a-z_]+ )' build/bench/bench.log || cat build/bench/bench.log
    fi
    if ! build/bench/bench/zv_player_load >build/bench/player_load.log 2>&1; then
        tail -20 build/bench/player_load.log
        failed+=(player_load)
    else
        grep '^player_load/' build/bench/player_load.log || cat build/bench/player_load.log
    fi
    # PPMd beside 7zz's (same order and memory, one thread) on the bench inputs, as whole processes
    # taking turns on two cores (the last two this run may use, where it may pin itself)
    if command -v 7zz >/dev/null; then
        inputs=$(mktemp -d)
        cores=$(nproc)
        pin=()
        if [ "$cores" -ge 4 ] && taskset -c "$((cores - 2)),$((cores - 1))" true 2>/dev/null; then
            pin=(taskset -c "$((cores - 2)),$((cores - 1))")
        fi
        if ! { build/bench/bench/zv_ppmd inputs "$inputs" >/dev/null &&
            "${pin[@]}" bash bench/ppmd_vs_7zz.sh build/bench/bench/zv_ppmd \
                "$inputs"/{text.txt,stripes.bin,screen.bin,random.bin} | sed 's/^/ppmd_vs_7zz /'; }; then
            failed+=(ppmd_vs_7zz)
        fi
        rm -rf "$inputs"
    else
        echo "ppmd_vs_7zz: left out, 7zz is missing (Debian's 7zip package)"
    fi
    # a Windows bench of the build under the harness: its lines that start with the prefix
    wine_bench() { # name prefix
        [ -f "$win_build/tests/$1.exe" ] || return 0
        if ZV_RUN_DIR="$ROOT/$win_build/harness-bench" "$ROOT/scripts/wine-harness.sh" \
            scripts/wine-run "$win_build/tests/$1.exe" >"build/bench/$1.log" 2>&1; then
            grep -a "^$2" "build/bench/$1.log" || true
        else
            tail -20 "build/bench/$1.log"
            failed+=("$1")
        fi
    }
    # the grab of the real screen; a session of two programs, idle beside a changing screen; the
    # two programs' reconnects after cut links (one session); a recording's load, its file read
    # through Wine
    wine_bench win_grabber_bench grabber_wine
    wine_bench win_session_bench session_wine
    ZV_RECONNECT_BENCH_ROUNDS=1 ZV_RECONNECT_BENCH_CUTS=1 wine_bench win_reconnect_bench reconnect_wine
    wine_bench player_load_bench player_load
fi
step_done

echo
printf '== total (%d s)\n' $((SECONDS - started))
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all test stages passed"
