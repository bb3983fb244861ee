# Helpers for the ringer's end-to-end tests, on top of lib.sh: `kalviro alarms` in the
# pane with a running fake clock, page and setting files written directly, waits on
# files with deadlines.
TODAY_PAGE=app03-15.126  # 2026-03-15
# A sanitizer build must accept libfaketime loaded ahead of its runtime.
E2E_ENV=${E2E_ENV:-ASAN_OPTIONS=verify_asan_link_order=0}
ALARM="$E2E_STATE/kalviro/alarm"
CHECKED="$E2E_STATE/kalviro/checked"  # the ringer's last check
FOLDERS="$E2E_STATE/kalviro/folders"  # the calendar folders in use
BAR=$'\xb3'

# Writes a page file: each argument is one appointment line from line 4 on. A line
# rings late only when its page was written before its time: the file's time is set to
# $PAGE_WRITTEN, the morning of 2026-03-15 unless set (the ringer's fake clock does not
# reach the times the kernel gives files).
write_page() {
    local file=$1 n
    shift
    {
        for n in $(seq 0 24); do
            local line=""
            if [ "$n" -ge 4 ] && [ $((n - 4)) -lt $# ]; then line=${*:$((n - 3)):1}; fi
            LC_ALL=C printf '%-78s\r\n' "$line"
        done
        printf '\x1a'
    } > "$E2E_DIR/$file"
    touch -d "${PAGE_WRITTEN:-2026-03-15 06:00:00}" "$E2E_DIR/$file"
}

# Writes the alarm setting armed for HH:MM:SS of 2026-03-15 from the test's folder.
write_setting() {
    mkdir -p "$E2E_STATE/kalviro"
    printf '%s\n2026-03-15\n%s\n' "$1" "$E2E_DIR" > "$ALARM.new"
    mv "$ALARM.new" "$ALARM"
}

# Starts `kalviro alarms ARGS` in the pane, its clock running from the given time;
# its exit status is printed as "status=N".
run_ringer() {
    local when=$1
    shift
    tm has-session -t e2e 2>/dev/null || e2e_shell
    cat > "$E2E_STATE/ring" <<RUN
trap : INT QUIT
( exec env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' ${E2E_ENV:-} '$KALVIRO' alarms $* )
echo "status=\$?"
RUN
    run_in_shell "clear; bash '$E2E_STATE/ring'"
}

# The screen's lines that are rings, in order.
ring_lines() { screen | grep -E '^2026-03-15 ' || true; }
