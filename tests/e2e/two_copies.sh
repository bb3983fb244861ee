#!/usr/bin/env bash
# Two copies of the program in one folder saving the same month: every save is whole, so
# the month file is always one copy's version, never a mix.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
tm new-session -d -s other -x 80 -y 25 \
    "cd '$E2E_DIR' && env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' TERM=tmux-256color '$KALVIRO'"
for _ in $(seq 1 50); do tm capture-pane -p -t other | grep -q 'F1 Help' && break; sleep 0.1; done

# Reads the month file as fast as it can while the copies save, and checks every read.
python3 - "$E2E_DIR/CAL3.90" "$E2E_DIR/checked" <<'PY' &
import os, sys, time
path, report = sys.argv[1], sys.argv[2]
reads, bad = 0, []
deadline = time.time() + 8
while time.time() < deadline:
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        continue
    reads += 1
    # The 15th is cell 18: week 2, weekday 4; its first note line is text line 9 of the
    # file, characters 44-54 (B3h and the ten note places).
    line = data[9 * 79 + 44: 9 * 79 + 55]
    if len(data) != 1896 or line not in (b"\xb3" + b"A" * 10, b"\xb3" + b"B" * 10):
        bad.append((len(data), line))
open(report, "w").write(f"reads={reads} bad={len(bad)} {bad[:3]}\n")
PY
checker=$!

for round in $(seq 1 30); do
    tm send-keys -t e2e -l 'AAAAAAAAAA'; tm send-keys -t e2e F3
    tm send-keys -t other -l 'BBBBBBBBBB'; tm send-keys -t other F3
    sleep 0.1
done
wait "$checker"
cat "$E2E_DIR/checked"
grep -q ' bad=0 ' "$E2E_DIR/checked" || fail "a read found a mixed or partial month: $(cat "$E2E_DIR/checked")"
grep -qv 'reads=0 ' "$E2E_DIR/checked" || fail "the checker never read the file"
keys Escape
expect_exit 0
e2e_finish
