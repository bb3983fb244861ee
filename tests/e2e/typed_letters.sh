#!/usr/bin/env bash
# Letters typed on a UTF-8 terminal under a locale that is not UTF-8 (LANG=C, POSIX, no
# LANG at all, as ssh to a host without the client's locale gives) are stored as the
# letters typed; a character code page 437 lacks rings and types nothing.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"

# The bytes of a file from offset, count of them, as od prints them in hex.
bytes_at() { od -An -tx1 -j "$2" -N "$3" "$E2E_DIR/$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

# 15 March 1990 is cell 18: week 2, weekday 4. Its first note line is file line 9 of
# 79 bytes (77 and CR LF), its note places from column 4 x 11 + 1.
note_offset=$((9 * 79 + 4 * 11 + 1))
# "Müller" in code page 437, then blanks.
mueller='4d 81 6c 6c 65 72 20 20 20 20'
# Page line 4 is at 4 x 80 bytes (78 and CR LF); its text from column 11.
text_offset=$((4 * 80 + 11))
# "Café Zoë 5€ niño" typed: the euro sign is not in code page 437 and typed nothing.
cafe='43 61 66 82 20 5a 6f 89 20 35 20 6e 69 a4 6f 20'

for locale in "LANG=C" "LC_ALL=POSIX" "no LANG"; do
    rm -f "$E2E_DIR"/CAL3.90 "$E2E_DIR"/app03-15.90
    case $locale in
        "no LANG") E2E_PREFIX='unset LANG;' E2E_ENV= ;;
        *) E2E_PREFIX= E2E_ENV=$locale ;;
    esac
    E2E_PREFIX=$E2E_PREFIX E2E_ENV=$E2E_ENV e2e_start "$KALVIRO" '1990-03-15 11:00:00'
    # The program sees the locale the test meant.
    pid=$(program_pid)
    tr '\0' '\n' < "/proc/$pid/environ" | grep -q '^LANG=' && [ "$locale" = "no LANG" ] &&
        fail "$locale: the program has LANG"

    type_text 'Müller'
    settle
    expect_row 10 '│          │          │          │          │Müller    │          │'
    keys F3
    settle
    [ "$(bytes_at CAL3.90 $note_offset 10)" = "$mueller" ] ||
        fail "$locale: the note is stored as $(bytes_at CAL3.90 $note_offset 10)"

    keys NPage
    wait_for '^THURSDAY  3-15-90' 3
    keys Right Right Right Right Right Right
    type_text 'Café Zoë 5€ niño'
    settle
    row 4 | grep -q '^  :    m│ │Café Zoë 5 niño *$' || fail "$locale: line 4 reads '$(row 4)'"
    keys F3
    wait_for '^MARCH 1990' 3
    [ "$(bytes_at app03-15.90 $text_offset 16)" = "$cafe" ] ||
        fail "$locale: the page line is stored as $(bytes_at app03-15.90 $text_offset 16)"
    keys Escape
    expect_exit 0
    echo "ok: $locale"
done

e2e_finish
