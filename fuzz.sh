#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) and runs each for a while.
#   ./fuzz.sh [seconds per target, default 60] [target ...]
# Targets: cfg_parser, cfg_value, serial_text, pg_decode, image_header, ini_reader, trace_reader,
# sim_cdb (all by default).
# New inputs go to build/fuzz/corpus/<target>; a failing input is saved as
# build/fuzz/<target>-crash-*. The seeds in tests/fuzz/corpus run in every ctest run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
    targets=(cfg_parser cfg_value serial_text pg_decode image_header ini_reader trace_reader sim_cdb)

build=build/fuzz
# Optimised as sanitizer builds usually are (-O1 keeps the reports readable and runs several
# times faster than -O0); line tables are all a report needs. No build type, so that neither
# -O0 nor NDEBUG comes in: assertions stay on.
flags="-O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
flags+=" -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DKVL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(kvl_launcher) >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    echo "== fuzz_$t for ${seconds}s" >&2
    # Inputs as long as still test something more:
    # - the page decoder: the page half a chip gives (2048 bytes) after the three version bytes;
    #   a longer input tests nothing a chip can send;
    # - the configuration parser: 1 KiB, dozens of lines. It reads line by line and carries only
    #   the pending comments and the first line's byte-order mark from one line to the next, so
    #   a longer text repeats what a shorter one tests; long values go to cfg_value at 4 KiB.
    case "$t" in
        pg_decode) max_len=2051 ;;
        cfg_parser) max_len=1024 ;;
        *) max_len=4096 ;;
    esac
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -artifact_prefix="$build/$t-" "$corpus" "tests/fuzz/corpus/$t" || status=1
done
exit $status
