#!/usr/bin/env bash
# Makes the README's picture of the operator window: builds a release, writes a fresh demo
# workspace in a scratch folder, opens kvlmptool's window there on four virtual bridges, runs the
# demo job as F6 does and saves the window once every row has ended.
#
#   scripts/screenshot.sh [OUT.png]     default docs/kvlmptool.png
#
# Under Xvfb when xvfb-run is installed (the picture then has a real X server's fonts and
# window decorations), else on Qt's offscreen platform.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs/kvlmptool.png}")"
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
args=("$out" --simulate "$model,$model,$model,$model")
cd "$scratch/ws"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 2200x1200x24" "$bin/kvlmptool_screenshot" "${args[@]}"
else
    QT_QPA_PLATFORM=offscreen "$bin/kvlmptool_screenshot" "${args[@]}"
fi
echo "Wrote $out"
