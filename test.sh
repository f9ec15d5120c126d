#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
repo_root=$PWD
source scripts/deps.sh
kvl_install_deps

# Layout: the tree's own sources as .clang-format lays them out (seconds; fails before the build).
start=$SECONDS
find app bench cli lib sim tests tools \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror
echo "clang-format check: $((SECONDS - start)) s" >&2

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON $(kvl_launcher) >/dev/null
cmake --build "$build" -j "$(nproc)"
# Editors read the compile commands at the tree's root.
ln -sfn "$build/compile_commands.json" compile_commands.json

# clang-tidy (.clang-tidy) with the build's compile commands, in parallel; a unit unchanged
# since it last passed is taken from the cache outside the tree.
start=$SECONDS
scripts/tidy.py "$build" "$(nproc)" app bench cli lib sim tests tools
echo "clang-tidy check: $((SECONDS - start)) s" >&2

# The serial-pool tests run against a private PostgreSQL server too.
source scripts/test_postgres.sh
kvl_start_test_postgres

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600

# --- Windows stage: everything below Qt cross-compiled with mingw-w64, its tests run under wine.
# KVL_SKIP_WINDOWS=1 leaves it out on a developer's machine; CI always runs it.
cd "$repo_root"
if [ "${KVL_SKIP_WINDOWS:-0}" != 1 ] || [ -n "${CI:-}" ]; then
    windows_start=$SECONDS
    scripts/windows_tests.sh
    echo "Windows stage: $((SECONDS - windows_start)) s"
fi
# --- end of the Windows stage
