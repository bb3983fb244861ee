# khal beside kalviro in a test: sourced after lib.sh by the tests that check what
# khal makes of the files kalviro writes, or what kalviro makes of khal's.

# khal_setup NAME FOLDER: one khal calendar NAME on FOLDER, times and dates in ISO form
# and UTC, so that what `khal list` prints can be matched exactly.
khal_setup() {
    command -v khal >/dev/null || { echo "khal is not installed" >&2; exit 1; }
    mkdir -p "$E2E_DIR/.config/khal"
    cat > "$E2E_DIR/.config/khal/config" <<CONFIG
[calendars]
[[$1]]
path = $2
type = calendar
[locale]
timeformat = %H:%M
dateformat = %Y-%m-%d
longdateformat = %Y-%m-%d
datetimeformat = %Y-%m-%d %H:%M
longdatetimeformat = %Y-%m-%d %H:%M
local_timezone = UTC
default_timezone = UTC
CONFIG
}

# khal with the test's home and config, never the user's.
khal_in() {
    env HOME="$E2E_DIR" XDG_CONFIG_HOME="$E2E_DIR/.config" XDG_DATA_HOME="$E2E_DIR/.data" \
        TZ=UTC khal "$@"
}
