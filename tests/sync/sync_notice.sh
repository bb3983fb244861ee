#!/usr/bin/env bash
# The full screen says once, on row 24 at its start, what the last sync left to look
# at (kept both or failed): the notice the sync leaves in the folder's sync state.
source "$(dirname "$0")/../e2e/lib.sh"
KALVIRO=$1

folder=$(realpath "$E2E_DIR")
key=$(python3 -c '
import sys
h = 0xcbf29ce484222325
for b in sys.argv[1].encode():
    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
print("%016x" % h)' "$folder")
mkdir -p "$E2E_STATE/kalviro/sync/$key"
notice="Last sync: 0 up, 1 down, 1 conflict kept both, 0 failed (kalviro sync --report)"
echo "$notice" > "$E2E_STATE/kalviro/sync/$key/notice"

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_row 24 "$notice"
[ ! -e "$E2E_STATE/kalviro/sync/$key/notice" ] || fail "the notice is kept after it was shown"
keys Escape
wait_for 'status=0' 5

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_screen_lacks 'Last sync'
keys Escape
wait_for 'status=0' 5
e2e_finish
