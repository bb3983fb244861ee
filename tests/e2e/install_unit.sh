#!/usr/bin/env bash
# `cmake --install` puts the systemd user unit where systemd looks for user units,
# starting `kalviro alarms` from the installed program.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kalviro-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/user/kalviro-alarms.service"
[ -f "$unit" ] || { echo "FAIL: no $unit" >&2; exit 1; }
# The prefix given at install time, not the one the build was configured with.
grep -qxF "ExecStart=$prefix/bin/kalviro alarms" "$unit" || { echo "FAIL: ExecStart in $unit:" >&2; cat "$unit" >&2; exit 1; }
grep -qx 'WantedBy=default.target' "$unit" || { echo "FAIL: no WantedBy in $unit" >&2; exit 1; }
# The program the unit starts is the one installed beside it, with the ringer's helper.
[ -x "$prefix/bin/kalviro" ] || { echo "FAIL: no installed kalviro" >&2; exit 1; }
[ -x "$prefix/lib/kalviro/kalviro-alarms" ] || { echo "FAIL: no installed kalviro-alarms" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --user "$unit" 2>&1 | grep -v 'Failed to\|not found\|Cannot\|No such' || true
fi
echo "ok: install_unit"
