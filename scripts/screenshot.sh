#!/usr/bin/env bash
# Makes the README's pictures of the operator window: builds a release, writes a fresh demo
# workspace in a scratch folder, opens kvlmptool's window there on eight virtual bridges at the
# size it opens with, runs the demo job as F6 does and saves the window once every row has ended.
# With --station: a station of 64 bridges at line timing, saved halfway through the job.
#
#   scripts/screenshot.sh [OUT.png]              default docs/kvlmptool.png
#   scripts/screenshot.sh --station [OUT.png]    default docs/kvlmptool-station.png
#
# Under Xvfb when xvfb-run is installed (the picture then has a real X server's fonts and
# window decorations), else on Qt's offscreen platform.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
station=false
if [ "${1:-}" = --station ]; then
    station=true
    shift
fi
default_out="$here/docs/kvlmptool.png"
$station && default_out="$here/docs/kvlmptool-station.png"
out="$(realpath -m "${1:-$default_out}")"
source "$here/scripts/deps.sh"
kvl_install_deps

build="$here/build/release"
kvl_configure_release "$here"
cmake --build "$build" -j "$(nproc)" --target kvlmp kvlmptool_screenshot
bin="$build/bin"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$bin/kvlmp" demo init ws >/dev/null)
mkdir -p "$(dirname "$out")"
model=KVL4410B-CG
args=("$out" --default-size --simulate "$(printf "$model,%.0s" $(seq 8) | sed 's/,$//')")
if $station; then
    spec="$(printf "$model,%.0s" $(seq 64))"
    args=("$out" --during-job --simulate "${spec%,}" --sim-timing line)
fi
cd "$scratch/ws"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 2200x2200x24" "$bin/kvlmptool_screenshot" "${args[@]}"
else
    QT_QPA_PLATFORM=offscreen "$bin/kvlmptool_screenshot" "${args[@]}"
fi
echo "Wrote $out"
