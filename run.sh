#!/usr/bin/env bash
# Builds a release, creates the demo workspace (once, in demo/), and runs a production job on
# four virtual bridges from there. A second run continues where the first stopped: the
# configuration file and the virtual bridges keep their state in demo/, so serials go on rising.
#
#   ./run.sh            with a display: the operator window on four virtual bridges; press F6
#                       (Update Device) for the demo job. Without one: the demo job (firmware in
#                       golden mode, PG with serial increment, eFuse UUID, format, preload) with
#                       kvlmp and its result table
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/deps.sh"
kvl_install_deps

build="$here/build/release"
kvl_configure_release "$here"
cmake --build "$build" -j "$(nproc)"
bin="$build/bin"

demo="$here/demo"
uuid=--no-uuid
if [ ! -e "$demo/kvlmptool.ini" ]; then
    # From the build folder, so that this kvlmp's log.txt does not land in the new workspace.
    (cd "$build" && "$bin/kvlmp" demo init "$demo" >/dev/null)
    echo "Created the demo workspace in demo/."
    # eFuse bytes burn once: only the new chips of a new workspace get their UUID.
    uuid=--uuid
fi
cd "$demo"

# Four enclosures of the chip the demo workspace is set up for, as fast as a real line.
model=KVL4410B-CG
sim=(--simulate "$model,$model,$model,$model" --sim-timing line)

has_display() { [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }
# Whether the operator tool takes --simulate. Asked off screen, in a scratch folder and with a
# time limit, since an operator tool without option handling would just open its window.
gui_simulates() {
    local scratch help
    scratch="$(mktemp -d)"
    help="$(cd "$scratch" && QT_QPA_PLATFORM=offscreen timeout 5 "$bin/kvlmptool" --help 2>&1 || true)"
    rm -rf "$scratch"
    grep -q -- '--simulate' <<<"$help"
}
if has_display && gui_simulates; then
    # eFuse bytes burn once: after the first run the window starts with "Write Efuse UUID" off
    # (bit 16 of MenuPG), as the kvlmp job below does with --no-uuid.
    if [ "$uuid" = --no-uuid ] && grep -q '^MenuPG=[0-9]*$' kvlmptool.ini; then
        pg="$(sed -n 's/^MenuPG=//p' kvlmptool.ini)"
        sed -i "s/^MenuPG=.*/MenuPG=$((pg & ~0x10000))/" kvlmptool.ini
    fi
    exec "$bin/kvlmptool" "${sim[@]}"
fi

exec "$bin/kvlmp" "${sim[@]}" run --steps fw,pg,format,preload --golden --inc-serial "$uuid"
