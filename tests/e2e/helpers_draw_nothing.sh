#!/usr/bin/env bash
# The helpers never draw or ask on the screen: their commands print and exit. A symbol
# of the screen's drawing or its questions in one of them means a room that never
# draws has come to link an editor again, and the next change to the screen would
# rebuild and ship it in every helper. Each argument is a helper executable.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 HELPER..." >&2; exit 2; }

# Whole function names, as nm -C prints them before their parameter list: the page
# and month drawing, the row-24 questions and messages, and the console's output.
pattern='(^|[ :])(draw_page|draw_month|draw_cell|draw_day_marks|edit_page|edit_calendar|show_title|show_page_help|show_calendar_help|show_message|show_row_message|hide_message|wait_for_yes_or_no|wait_for_answer|wait_for_key|poll_key|put_string|set_attribute|set_cursor|clear_screen)\('

failed=0
for helper in "$@"; do
    [ -x "$helper" ] || { echo "not an executable: $helper" >&2; exit 2; }
    symbols=$(nm -C --defined-only "$helper") || { echo "nm failed on $helper" >&2; exit 2; }
    # A stripped or empty listing would pass any pattern: a helper holds main at least.
    grep -q ' main$' <<<"$symbols" || { echo "no symbols in $helper" >&2; exit 2; }
    found=$(grep -E "$pattern" <<<"$symbols" | sed -E 's/^[0-9a-f]+ . //' | sort -u || true)
    if [ -n "$found" ]; then
        echo "$(basename "$helper") holds drawing or question code:"
        sed 's/^/    /' <<<"$found"
        failed=1
    else
        echo "$(basename "$helper"): no drawing or question code"
    fi
done
exit $failed
