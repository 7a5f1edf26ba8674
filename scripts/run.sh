#!/usr/bin/env bash
# Installs what is missing, builds every flavour and starts the program's main job.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
"$ROOT/scripts/setup-deps.sh"
for arch in i686 x86_64; do
    dir=build/win-$arch
    [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" >/dev/null
    cmake --build "$dir" -j"$(nproc)" >/dev/null
done
exe=build/win-i686/zentrova.exe
if [ ! -f "$exe" ]; then
    echo "Built the libraries and tests. There is no program to start yet: the start-up code"
    echo "(command line, modes, main loop) has not been written. Run scripts/test.sh for the tests."
    exit 0
fi
exec "$ROOT/scripts/wine-harness.sh" "$ROOT/scripts/wine-run" "$exe" "$@"
