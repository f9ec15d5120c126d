#!/usr/bin/env bash
# ./lint.sh [--record]: clang-tidy over every unit of the tree (the ASan build's compile
# commands), not only those a change touched as ./test.sh does. --record, when every unit is
# clean and nothing is uncommitted, writes HEAD into scripts/tidy-clean for ./test.sh to start
# from; commit that file.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kvl_install_deps

start=$SECONDS
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON $(kvl_launcher) >/dev/null
# The build generates headers (moc, forms) that units include.
cmake --build "$build" -j "$(nproc)"
scripts/tidy.py "$build" --all --jobs "$(nproc)" "$@"
kvl_stage_done clang-tidy "$start"
