#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
start=$SECONDS
kvl_install_deps
kvl_stage_done packages "$start"

# Layout: the tree's own sources as .clang-format lays them out (seconds; fails before the build).
start=$SECONDS
find app bench cli lib sim tests tools \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror
kvl_stage_done clang-format "$start"

# The CI workflows for other runners parse, and run only what the README gives.
start=$SECONDS
/usr/bin/python3 scripts/check_workflows.py
kvl_stage_done workflows "$start"

start=$SECONDS
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON $(kvl_launcher) >/dev/null
cmake --build "$build" -j "$(nproc)"
# Editors read the compile commands at the tree's root.
ln -sfn "$build/compile_commands.json" compile_commands.json
kvl_stage_done "ASan build" "$start"

# clang-tidy (.clang-tidy) with the build's compile commands, in parallel, over the units a change
# since the last clean whole-tree pass (scripts/tidy-clean) can have touched; ./lint.sh checks
# them all. A unit unchanged since it last passed is taken from the cache outside the tree.
start=$SECONDS
scripts/tidy.py "$build" --jobs "$(nproc)"
kvl_stage_done clang-tidy "$start"

# The serial-pool tests run against a private PostgreSQL server too.
source scripts/test_postgres.sh
kvl_start_test_postgres

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
start=$SECONDS
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
kvl_stage_done tests "$start"
