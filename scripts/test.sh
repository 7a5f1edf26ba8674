#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every flavour, runs the native tests
# (ASan/UBSan), the fuzz targets for a bounded time, the Windows tests under Wine, and the
# benchmarks once as a smoke run (their figures are not pass/fail). Non-zero on any failure.
#   ZV_FUZZ_SECONDS  seconds per fuzz target (default 20)
#   ZV_SKIP_BENCH=1  leave the benchmark run out
set -euo pipefail
shopt -s inherit_errexit
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)
FUZZ_SECONDS=${ZV_FUZZ_SECONDS:-20}
failed=()

"$ROOT/scripts/setup-deps.sh"

step() { printf '\n== %s\n' "$*"; }

configure_build() { # dir, cmake args...
    local dir=$1; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
    fi
    cmake --build "$dir" -j"$JOBS" 2>&1 | grep -E 'warning:|error:|Error ' || true
    cmake --build "$dir" -j"$JOBS" >/dev/null 2>&1 || { cmake --build "$dir" 2>&1 | tail -30; return 1; }
}

mkdir -p build
step "build: native (clang, ASan + UBSan, fuzz targets)"
configure_build build/native -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
step "build: Windows i686 (the product)"
configure_build build/win-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
step "build: Windows x86_64 (runs the Windows tests where the kernel has no 32-bit support)"
configure_build build/win-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
if [ -z "${ZV_SKIP_BENCH:-}" ]; then
    step "build: benchmarks (native, optimised, no sanitizers)"
    configure_build build/bench -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON -DZV_SANITIZE=OFF
fi

step "test: native"
ctest --test-dir build/native -j"$JOBS" --output-on-failure --timeout 300 || failed+=(native)

step "fuzz: ${FUZZ_SECONDS}s per target"
for f in build/native/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=${f##*/fuzz_}
    work=$(mktemp -d)
    if ! "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
            -artifact_prefix="build/native/fuzz/$name-" "$work" "fuzz/corpus/$name" >"build/native/fuzz/$name.log" 2>&1; then
        tail -40 "build/native/fuzz/$name.log"
        failed+=("fuzz:$name")
    else
        echo "fuzz_$name: $(grep -Eo 'Done [0-9]+ runs' "build/native/fuzz/$name.log" | tail -1), no crash"
    fi
    rm -rf "$work"
done

step "test: Windows under Wine"
arch=$("$ROOT/scripts/wine-harness.sh" sh -c 'echo $ZV_WINE_ARCH' | tail -n 1)
if [ "$arch" = win32 ]; then win_build=build/win-i686; else
    echo "this kernel cannot run 32-bit code: the Windows tests run in the x86_64 build under wine64"
    win_build=build/win-x86_64
fi
ZV_RUN_DIR="$ROOT/$win_build/harness" "$ROOT/scripts/wine-harness.sh" \
    ctest --test-dir "$win_build" -j"$JOBS" --output-on-failure --timeout 300 || failed+=(wine)

if [ -z "${ZV_SKIP_BENCH:-}" ]; then
    step "bench: smoke run (figures are informational)"
    if ! build/bench/bench/zv_bench --benchmark_min_time=0.05 >build/bench/bench.log 2>&1; then
        tail -20 build/bench/bench.log
        failed+=(bench)
    else
        grep -E '^(BM_|[a-z_]+/|[a-z_]+ )' build/bench/bench.log || cat build/bench/bench.log
    fi
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all test stages passed"
