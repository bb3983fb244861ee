#!/usr/bin/env bash
# cmake --install puts the program, the model page and the man page in place, and the
# man page covers the commands and the keys.
set -euo pipefail
BUILD=$1
PREFIX=$(mktemp -d /tmp/kalviro-install-XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" > /dev/null
[ -x "$PREFIX/bin/kalviro" ] || fail "no program"
cmp "$PREFIX/share/kalviro/MODEL.APT" "$(dirname "$0")/../../MODEL.APT" || fail "no model page"
page="$PREFIX/share/man/man1/kalviro.1"
[ -f "$page" ] || fail "no man page"
for heading in NAME SYNOPSIS OPTIONS COMMANDS KEYS FILES 'EXIT STATUS' EXAMPLES; do
    grep -q "^\.SH \"\?$heading\"\?" "$page" || fail "the man page lacks $heading"
done
# scdoc marks the dot of a file name so that it never ends a sentence.
for word in 'agenda' 'export' 'import' 'KALVIRO_DIR' 'PgDn' 'MODEL.\&APT' 'X-KALVIRO-LOUD'; do
    grep -qF -- "$word" "$page" || fail "the man page lacks $word"
done
if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$page" 2> /dev/null | grep -q 'kalviro agenda --next' || fail "man cannot show it"
fi
[ "$("$PREFIX/bin/kalviro" --version)" = 'kalviro 1.00' ] || fail "the installed program's version"
echo "ok: install"
