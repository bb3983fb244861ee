#!/usr/bin/env bash
# `cmake --install` puts the systemd user units where the user manager reads them for
# the prefix given at install time, each starting the installed program.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/kalviro-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A personal prefix: share/systemd/user (systemd reads ~/.local/share/systemd/user,
# not ~/.local/lib/systemd/user).
prefix=$work/personal
cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/share/systemd/user
[ ! -e "$prefix/lib/systemd" ] || fail "units under $prefix/lib/systemd, which the user manager does not read"
for unit in kalviro-alarms.service kalviro-sync.service kalviro-sync.timer; do
    [ -f "$units/$unit" ] || fail "no $units/$unit"
done
# The prefix given at install time, not the one the build was configured with.
grep -qxF "ExecStart=$prefix/bin/kalviro alarms" "$units/kalviro-alarms.service" ||
    { cat "$units/kalviro-alarms.service" >&2; fail "ExecStart of the ringer's unit"; }
grep -qxF "ExecStart=$prefix/bin/kalviro sync --all" "$units/kalviro-sync.service" ||
    { cat "$units/kalviro-sync.service" >&2; fail "ExecStart of the sync's unit"; }
grep -qx 'WantedBy=default.target' "$units/kalviro-alarms.service" || fail "no WantedBy in the ringer's unit"
# A second ringer exits 1 after saying that one runs: a unit restarting on failure
# would start it over and over.
grep -qx 'Restart=on-abnormal' "$units/kalviro-alarms.service" ||
    { grep '^Restart' "$units/kalviro-alarms.service" >&2 || true; fail "the ringer's unit restarts a ringer that failed"; }
# The program the units start is the one installed beside them, with its helpers.
[ -x "$prefix/bin/kalviro" ] || fail "no installed kalviro"
[ -x "$prefix/lib/kalviro/kalviro-alarms" ] || fail "no installed kalviro-alarms"
[ -x "$prefix/lib/kalviro/kalviro-sync" ] || fail "no installed kalviro-sync"

# A distribution's prefix, staged with DESTDIR as a package build does: lib/systemd/user.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
for unit in kalviro-alarms.service kalviro-sync.service kalviro-sync.timer; do
    [ -f "$work/stage/usr/lib/systemd/user/$unit" ] || fail "no /usr/lib/systemd/user/$unit under DESTDIR"
done
grep -qxF "ExecStart=/usr/bin/kalviro sync --all" "$work/stage/usr/lib/systemd/user/kalviro-sync.service" ||
    fail "ExecStart of the staged sync unit"

if command -v systemd-analyze >/dev/null; then
    listed=$(env -u XDG_DATA_HOME HOME=$work/home systemd-analyze --user unit-paths 2>/dev/null || true)
    if [ -n "$listed" ]; then
        grep -qxF "$work/home/.local/share/systemd/user" <<<"$listed" ||
            fail "the user manager does not list ~/.local/share/systemd/user"
    fi
    systemd-analyze verify --user "$units/kalviro-sync.timer" 2>&1 | grep -v 'Failed to\|not found\|Cannot\|No such' || true
fi
echo "ok: install_unit"
