#!/usr/bin/env bash
# Cross-compiles everything below Qt for 64-bit Windows with mingw-w64 (warnings are errors) and
# runs its GoogleTest programs under wine, headless; compiles the Qt layers for Windows as objects.
# Prints how many tests ran; any failure of a build or of a test fails the script. No optimisation
# and no debug information: the stage spends its time compiling, and assertions stay on.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kvl_install_windows_deps

build=${KVL_WINDOWS_BUILD:-build/win64}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE= -DKVL_WITH_QT=OFF -DKVL_WERROR=ON $(kvl_launcher) >/dev/null
mapfile -t programs < <(grep -v '^$' "$build/tests/programs.txt")
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"

# The 32-bit request layout is proved by the backend's static assertions: compile it for 32-bit
# Windows too (nothing runs).
build32=${build}-i686
cmake -S . -B "$build32" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DCMAKE_BUILD_TYPE= -DKVL_WITH_QT=OFF -DKVL_BUILD_TESTS=OFF -DKVL_WERROR=ON $(kvl_launcher) >/dev/null
cmake --build "$build32" -j "$(nproc)" --target kvl_platform_windows

# The Qt layers (the operator window, the job, kvlmp, the line libraries, the tools): compiled for
# Windows from the native build's commands, objects only, since there is no Windows Qt to link.
native=${KVL_NATIVE_BUILD:-build/asan}
if [ ! -e "$native/compile_commands.json" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON $(kvl_launcher) >/dev/null
fi
# moc, uic and rcc write what the units include.
cmake --build "$native" -j "$(nproc)"
scripts/windows_qt_units.py "$native" "$build-qt" "$(nproc)"

# A fresh wine prefix of our own, no display, no installer dialogs (mono, gecko), no debug noise.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kvl-wine.XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/kvl-wine-logs.XXXXXX")
cleanup() {
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix" "$logs"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine)
"$wine" cmd /c exit >/dev/null 2>&1 || true

total=0
failed=()
for p in "${programs[@]}"; do
    log=$logs/$p.log
    if (cd "$build/tests" && timeout 900 "$wine" "./$p.exe" --gtest_brief=1) >"$log" 2>&1; then
        status=ok
    else
        status=failed
        failed+=("$p")
    fi
    ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log" | tail -1)
    total=$((total + ${ran:-0}))
    echo "windows: $p: ${ran:-0} tests, $status"
    if [ "$status" = failed ]; then
        tail -n 60 "$log"
    fi
done
echo "windows: $total tests ran under wine in ${#programs[@]} programs"
if [ ${#failed[@]} -ne 0 ]; then
    echo "windows: failed: ${failed[*]}" >&2
    exit 1
fi
