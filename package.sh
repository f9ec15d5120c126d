#!/usr/bin/env bash
# Builds the Debian package of a station, kvlmp-tool_<version>_<arch>.deb, in this folder, and
# checks it with lintian: an error there fails the script. Install it with
#
#     sudo apt install ./kvlmp-tool_*.deb
#     sudo usermod -aG kvlmp <operator>     (then log in again)
#
# The release build is shared with ./run.sh (build/release).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/deps.sh"
kvl_install_deps
kvl_install_package_tools

stage() { echo "== $1 ($((SECONDS - stage_start)) s)" >&2; stage_start=$SECONDS; }
stage_start=$SECONDS

build="$here/build/release"
kvl_configure_release "$here" -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j "$(nproc)"
stage "release build"

rm -f "$build"/kvlmp-tool_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/kvlmp-tool_*.deb)"
rm -f "$here"/kvlmp-tool_*.deb
mv "$deb" "$here/"
deb="$here/$(basename "$deb")"
stage "package"

dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\):/  \1:/p' >&2
# Lintian's errors fail the script; its warnings are shown for the record.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
stage "lintian"
echo "$deb"
