#!/usr/bin/env bash
# `cmake --install` puts the sync's timer and service beside the ringer's unit, the
# service running `kalviro sync --all`, and the sync helper where kalviro finds it.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kalviro-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
units="$prefix/share/systemd/user"
service="$units/kalviro-sync.service"
timer="$units/kalviro-sync.timer"
for unit in "$service" "$timer" "$units/kalviro-alarms.service"; do
    [ -f "$unit" ] || { echo "FAIL: no $unit" >&2; exit 1; }
done
grep -qxF "ExecStart=$prefix/bin/kalviro sync --all" "$service" || { echo "FAIL: ExecStart in $service" >&2; cat "$service" >&2; exit 1; }
grep -qx 'Type=oneshot' "$service" || { echo "FAIL: $service is no oneshot" >&2; exit 1; }
grep -qx 'OnCalendar=\*:0/15' "$timer" || { echo "FAIL: $timer is not every 15 minutes" >&2; exit 1; }
grep -qx 'WantedBy=timers.target' "$timer" || { echo "FAIL: no WantedBy in $timer" >&2; exit 1; }
[ -x "$prefix/lib/kalviro/kalviro-sync" ] ||
    { echo "FAIL: no installed kalviro-sync" >&2; find "$prefix" -name 'kalviro-sync*' >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --user "$timer" 2>&1 | grep -v 'Failed to\|not found\|Cannot\|No such' || true
fi
echo "ok: install_units"
