#!/usr/bin/env bash
# cmake --install puts the program and its helpers, the model page and the man page in
# place; the installed kalviro finds its helpers in ../lib/kalviro/ and maps no library
# of theirs, and the man page covers the commands and the keys.
set -euo pipefail
BUILD=$1
PREFIX=$(mktemp -d /tmp/kalviro-install-XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" > /dev/null
[ -x "$PREFIX/bin/kalviro" ] || fail "no program"
for helper in kalviro-exchange kalviro-alarms kalviro-sync; do
    [ -x "$PREFIX/lib/kalviro/$helper" ] || fail "no $helper in lib/kalviro"
    [ ! -e "$PREFIX/bin/$helper" ] || fail "$helper is on PATH in bin/"
done
cmp "$PREFIX/share/kalviro/MODEL.APT" "$(dirname "$0")/../../MODEL.APT" || fail "no model page"
page="$PREFIX/share/man/man1/kalviro.1"
[ -f "$page" ] || fail "no man page"
for heading in NAME SYNOPSIS OPTIONS COMMANDS KEYS FILES 'EXIT STATUS' EXAMPLES; do
    grep -q "^\.SH \"\?$heading\"\?" "$page" || fail "the man page lacks $heading"
done
# scdoc marks the dot of a file name so that it never ends a sentence.
for heading in ENVIRONMENT 'SEE ALSO'; do
    grep -q "^\.SH \"\?$heading\"\?" "$page" || fail "the man page lacks $heading"
done
for word in 'agenda' 'export' 'import' 'alarms' '--exec' 'kalviro-alarms.\&service' 'KALVIRO_DIR' \
    'XDG_STATE_HOME' 'XDG_RUNTIME_DIR' 'ESCDELAY' 'TERM' 'rung' 'ringer.\&lock' 'recovery/' 'saves/' \
    '.\&kalviro.\&lock' 'PgDn' 'MODEL.\&APT' 'X-KALVIRO-LOUD'; do
    grep -qF -- "$word" "$page" || fail "the man page lacks $word"
done
if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$page" 2> /dev/null | grep -q 'kalviro agenda --next' || fail "man cannot show it"
fi
[ "$("$PREFIX/bin/kalviro" --version)" = 'kalviro 1.00' ] || fail "the installed program's version"

# The helpers are found from the installed program, not from the build tree it was
# built in (which the copy cannot see) nor through PATH.
calendar=$(mktemp -d /tmp/kalviro-install-calendar-XXXXXX)
trap 'rm -rf "$PREFIX" "$calendar"' EXIT
printf '%s\r\n' 'BEGIN:VCALENDAR' 'VERSION:2.0' 'PRODID:-//e2e//EN' 'BEGIN:VEVENT' 'UID:a' \
    'DTSTART;VALUE=DATE:19900315' 'SUMMARY:Installed' 'END:VEVENT' 'END:VCALENDAR' > "$calendar/in.ics"
out=$(cd "$calendar" && env PATH=/usr/bin:/bin "$PREFIX/bin/kalviro" import in.ics --from 1990-03-01 --to 1990-03-31) ||
    fail "import through the installed helper"
[ "$out" = 'imported 1 event (0 already there)' ] || fail "the installed import said '$out'"
[ "$(env PATH=/usr/bin:/bin "$PREFIX/bin/kalviro" --dir "$calendar" export | grep -c '^SUMMARY:Installed')" = 1 ] ||
    fail "export through the installed helper"

# The full screen and agenda map none of the helpers' libraries, nor the C++ runtime
# library, which would be most of what their start and memory cost.
libraries=$(ldd "$PREFIX/bin/kalviro")
for library in libical libicu libnettle libsystemd libstdc++; do
    ! grep -qF "$library" <<< "$libraries" || fail "the installed kalviro links $library: $libraries"
done
grep -q libncursesw <<< "$libraries" || fail "the installed kalviro does not link ncursesw: $libraries"
grep -q libical <<< "$(ldd "$PREFIX/lib/kalviro/kalviro-exchange")" || fail "kalviro-exchange without libical"
grep -q libsystemd <<< "$(ldd "$PREFIX/lib/kalviro/kalviro-alarms")" || fail "kalviro-alarms without libsystemd"
echo "ok: install"
