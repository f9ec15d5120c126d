#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR) and checks that every file is where the
# desktop entry, the manual pages and the README say: the programs, the launcher the entry
# starts and the folders it makes, the icon the entry names, the manual pages (made from the
# programs' own help), the udev rule and the bash completion.
#
#   check_install.sh BUILD_DIR PREFIX SOURCE_DIR
set -euo pipefail
build="$1"
prefix="$2"
source_dir="$3"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0

DESTDIR="$root" cmake --install "$build" >/dev/null
top="$root$prefix"

for program in kvlmp kvlmptool; do
    [ -x "$top/bin/$program" ] || fail "bin/$program is not installed"
    version="$("$top/bin/$program" --version)"
    grep -q "^$program [0-9]" <<<"$version" || fail "$program --version"
done

# The desktop entry and what it names.
desktop="$top/share/applications/kvlmptool.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Type=Application' "$desktop" || fail "the desktop entry is no application"
exec_path="$(sed -n 's/^Exec=//p' "$desktop")"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[[ "$exec_path" == "$prefix"/* ]] || fail "Exec=$exec_path is not below $prefix"
[ -x "$root$exec_path" ] || fail "the entry starts $exec_path, which is not installed"
[ -f "$top/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
grep -q '~/kvlmp' "$desktop" || fail "the entry does not say where it works"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# The launcher makes ~/kvlmp with the demo layout's folders and starts the tool there. Pointed
# at the scratch copy of the tool, it must run it in the new folder.
tool_path="$(sed -n 's/^exec "\(.*\)" "\$@"$/\1/p' "$root$exec_path")"
[ "$tool_path" = "$prefix/bin/kvlmptool" ] || fail "the launcher starts '$tool_path'"
home="$root/home"
mkdir -p "$home"
sed "s|\"$prefix/bin/kvlmptool\"|\"$top/bin/kvlmptool\"|" "$root$exec_path" >"$root/launcher"
chmod +x "$root/launcher"
started="$(cd / && env -u KVLMP_HOME HOME="$home" "$root/launcher" --version)"
grep -q '^kvlmptool ' <<<"$started" || fail "the launcher did not start kvlmptool"
for folder in configure gdfw led preload csv_log; do
    [ -d "$home/kvlmp/$folder" ] || fail "the launcher did not make ~/kvlmp/$folder"
done
[ -z "$(ls -A "$home/kvlmp/configure")" ] || fail "the launcher put files into configure/"

# Manual pages, made from the same help the programs print.
for page in kvlmp kvlmptool; do
    man_file="$top/share/man/man1/$page.1.gz"
    [ -f "$man_file" ] || fail "no manual page $page(1)"
    gzip -t "$man_file" || fail "$page.1.gz is no gzip file"
    grep -q "^\.TH ${page^^} \"1\"" <<<"$(zcat "$man_file")" || fail "$page(1) has no title line"
done
man_text="$(zcat "$top/share/man/man1/kvlmp.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\,//g; s/\\\///g')"
for option in $("$top/bin/kvlmp" help --all | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$man_text" || fail "kvlmp(1) does not mention $option"
done
if command -v man >/dev/null 2>&1; then
    page_text="$(MANPATH="$top/share/man" MANWIDTH=80 man kvlmp 2>/dev/null)"
    grep -q 'kvlmp' <<<"$page_text" || fail "man kvlmp does not open"
fi

# The udev rule, and that it parses.
rule="$top/lib/udev/rules.d/70-kvlmp.rules"
[ -f "$rule" ] || fail "no udev rule"
bash "$source_dir/tests/packaging/check_udev_rule.sh" "$rule"

# The bash completion completes kvlmp's own commands and options.
completion="$top/share/bash-completion/completions/kvlmp"
[ -f "$completion" ] || fail "no bash completion"
bash -n "$completion" || fail "the bash completion does not parse"
complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
             _kvlmp; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
# Whole outputs first: grep -q stops reading early, which pipefail would take for a failure.
offered="$(complete_words "$top/bin/kvlmp" "")"
grep -qx run <<<"$offered" || fail "completion offers no 'run'"
offered="$(complete_words "$top/bin/kvlmp" run --inc)"
grep -qx -- --inc-serial <<<"$offered" || fail "completion offers no --inc-serial after run"
offered="$(complete_words "$top/bin/kvlmp" run --steps fw,p)"
grep -qx -- fw,pg <<<"$offered" || fail "completion does not complete a step list"

# The package's documentation.
[ -f "$top/share/doc/kvlmp-tool/copyright" ] || fail "no copyright file"
gzip -t "$top/share/doc/kvlmp-tool/changelog.gz" || fail "no changelog"
echo "ok: installed layout below $prefix"
