#!/usr/bin/env bash
# Checks that a udev rules file parses: with "udevadm verify" where the installed udev has it
# (systemd 253 and later), and always with a check of its own of every line's form, its keys
# and its GOTO labels, which also runs on older udev.
#
#   check_udev_rule.sh RULES_FILE
set -euo pipefail
rules="$1"
fail() { echo "FAIL: $rules: $*" >&2; exit 1; }
[ -f "$rules" ] || fail "no such file"

if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify --resolve-names=never "$rules" || fail "udevadm verify refused it"
    echo "udevadm verify: $rules parses"
else
    echo "udevadm verify is not available here (udev $(udevadm --version 2>/dev/null || echo absent));" \
         "checking the rule's form only"
fi

keys='ACTION|SUBSYSTEM|SUBSYSTEMS|KERNEL|KERNELS|DRIVER|DRIVERS|ATTR|ATTRS|ENV|TAG|GROUP|OWNER|MODE|GOTO|LABEL|SYMLINK|RUN|TEST|PROGRAM|RESULT|NAME|OPTIONS|IMPORT|DEVPATH|TAGS'
pair="(${keys})(\\{[A-Za-z0-9_.*-]+\\})?(==|!=|\\+=|-=|:=|=)\"[^\"]*\""
labels=()
gotos=()
assignments=0
n=0
while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    rest="$line"
    matches=0
    while [ -n "$rest" ]; do
        [[ "$rest" =~ ^[[:space:]]*($pair)[[:space:]]*(,|$)(.*)$ ]] ||
            fail "line $n is not a list of KEY==\"value\" / KEY=\"value\" pairs: $line"
        item="${BASH_REMATCH[1]}"
        rest="${BASH_REMATCH[${#BASH_REMATCH[@]}-1]}"
        matches=$((matches + 1))
        case "$item" in
            LABEL=*) labels+=("${item#LABEL=}") ;;
            GOTO=*) gotos+=("${item#GOTO=}") ;;
            GROUP=*|MODE=*) assignments=$((assignments + 1)) ;;
        esac
        # MODE is an octal number.
        if [[ "$item" =~ ^MODE= ]] && ! [[ "$item" =~ ^MODE=\"0?[0-7]{3}\"$ ]]; then
            fail "line $n: MODE is not an octal mode"
        fi
        # A USB vendor ID is four lower-case hex digits, as sysfs shows it.
        if [[ "$item" =~ ^ATTRS\{idVendor\} ]] && ! [[ "$item" =~ ==\"[0-9a-f]{4}\"$ ]]; then
            fail "line $n: idVendor must be four lower-case hex digits"
        fi
    done
    [ "$matches" -gt 0 ] || fail "line $n holds nothing"
done <"$rules"

for target in "${gotos[@]}"; do
    found=0
    for label in "${labels[@]}"; do [ "$label" = "$target" ] && found=1; done
    [ "$found" -eq 1 ] || fail "GOTO $target has no LABEL"
done
[ "$assignments" -gt 0 ] || fail "the rule assigns no GROUP or MODE"
echo "ok: $rules ($n lines)"
