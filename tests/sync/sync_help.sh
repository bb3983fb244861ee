#!/usr/bin/env bash
# `kalviro sync --help` is the sync's own usage, not the program's: every option of
# the sync, --ca-file among them, on standard output, status 0, nothing set up.
set -u
KALVIRO=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
for flag in --help -h; do
    out=$(XDG_STATE_HOME="$folder/state" "$KALVIRO" sync "$flag" 2>&1)
    code=$?
    [ "$code" -eq 0 ] || { echo "sync $flag: status $code: $out"; exit 1; }
    for option in --url --user --list --ca-file --dry-run --force-delete --from --to \
                  --report --forget --all; do
        grep -q -- "$option" <<<"$out" || { echo "sync $flag lacks $option: $out"; exit 1; }
    done
done
[ ! -e "$folder/state" ] || { echo "sync --help made a state folder"; exit 1; }
echo "1 passed, 0 failed"
