// Taking a left copy in: the copy's text is merged onto what the screen holds with the
// merging saves' own merge, and where the two changed one line differently neither
// text is lost: the newer keeps the line, the other moves to a blank line near it.
#include <cstring>

#include "recovery_internal.h"

namespace {

bool same_unit(const char* a, const char* b, int width) {
    return std::memcmp(a, b, static_cast<std::size_t>(width)) == 0;
}

// Whether the three versions of a unit changed it differently on both sides.
bool conflicting(const char* base, const char* theirs, const char* ours, int width) {
    return !same_unit(ours, base, width) && !same_unit(theirs, base, width) &&
           !same_unit(ours, theirs, width);
}

// How a kind's units take part in taking a copy in: which of them a clash is looked at
// in, which may take a moved text, which of those are one group (a text moves only
// within its own), and when one holds nothing.
struct TakeInRule {
    const StoredKind* kind;
    bool (*looked_at)(int line);
    bool (*movable)(int line);
    int (*group)(int line, int column);
    bool (*blank)(const char* unit);
};

// A month: the note lines of a day block; a text moves within its block. Line 0 of a
// block is its day number, no unit a user writes.
bool month_note_line(int line) {
    return line % cell_lines != 0;
}

int month_block(int line, int column) {
    return line / cell_lines * 7 + column / cell_width;
}

bool blank_note_unit(const char* unit) {
    for (int place = 1; place < cell_width; ++place)
        if (unit[place] != ' ') return false;
    return true;
}

// A page: lines 1-24; the heading lines (1-3) have no blank line to move to, so a
// clashing text there stays back; the appointment lines are one group.
bool page_unit_line(int line) {
    return line >= 1;
}

bool page_appointment_line(int line) {
    return line >= first_appointment_line;
}

int whole_page(int, int) {
    return 0;
}

bool blank_page_unit(const char* unit) {
    return appointment_line_blank(unit);
}

const TakeInRule month_rule = {&month_file_kind, month_note_line, month_note_line, month_block,
                               blank_note_unit};
const TakeInRule page_rule = {&page_file_kind, page_unit_line, page_appointment_line, whole_page,
                              blank_page_unit};

struct Unit {
    int16_t line;
    int16_t column;
};

// At most a page's 21 appointment lines, or a block's three note lines, are one group.
constexpr int group_limit = page_lines - first_appointment_line;

// Where base, theirs (what the screen held) and ours (the copy's text) changed one unit
// differently, merged (the merge that kept ours there) gets the newer text on the unit
// and the other on the next blank unit of its group, coming round; where one side
// blanked the unit, the other's text keeps it. A text that finds no blank unit is
// counted: in gave_way when the copy's is newer and the screen's is not the file's
// (file, where given), so an earlier copy holds it and the newer goes on the unit; in
// the result otherwise, the screen's text staying.
int take_in_units(const TakeInRule& rule, const StoredText& base, const StoredText& theirs,
                  const StoredText& ours, bool copy_newer, const StoredText* file,
                  StoredText& merged, int& gave_way) {
    const StoredKind& kind = *rule.kind;
    const int width = kind.unit_width;
    bool conflict[stored_line_limit][stored_width_limit] = {};
    for (int line = kind.first_unit_line; line < kind.lines; ++line)
        for (int column = 0; column < kind.width; column += width)
            conflict[line][column] =
                rule.looked_at(line) &&
                conflicting(base.lines[line] + column, theirs.lines[line] + column,
                            ours.lines[line] + column, width);
    int kept_back = 0;
    for (int line = kind.first_unit_line; line < kind.lines; ++line) {
        for (int column = 0; column < kind.width; column += width) {
            if (!conflict[line][column]) continue;
            const char* their_unit = theirs.lines[line] + column;
            const char* our_unit = ours.lines[line] + column;
            char* merged_unit = merged.lines[line] + column;
            const bool movable = rule.movable(line);
            if (movable && (rule.blank(their_unit) || rule.blank(our_unit))) {
                std::memcpy(merged_unit, rule.blank(our_unit) ? their_unit : our_unit,
                            static_cast<std::size_t>(width));
                continue;
            }
            // The group's units in order, and where this one stands among them.
            Unit members[group_limit];
            int count = 0;
            int self = -1;
            const int group = rule.group(line, column);
            for (int l = kind.first_unit_line; movable && l < kind.lines; ++l)
                for (int c = 0; c < kind.width && count < group_limit; c += width) {
                    if (!rule.movable(l) || rule.group(l, c) != group) continue;
                    if (l == line && c == column) self = count;
                    members[count++] = {static_cast<int16_t>(l), static_cast<int16_t>(c)};
                }
            // A unit that clashes itself is no place for another's text, blank or not.
            char* spot = nullptr;
            for (int step = 1; self >= 0 && step < count && spot == nullptr; ++step) {
                const Unit& candidate = members[(self + step) % count];
                char* unit = merged.lines[candidate.line] + candidate.column;
                if (!conflict[candidate.line][candidate.column] && rule.blank(unit)) spot = unit;
            }
            if (spot == nullptr) {
                const bool screen_from_copy =
                    file != nullptr && !same_unit(their_unit, file->lines[line] + column, width);
                if (copy_newer && screen_from_copy) {
                    std::memcpy(merged_unit, our_unit, static_cast<std::size_t>(width));
                    ++gave_way;
                } else {
                    std::memcpy(merged_unit, their_unit, static_cast<std::size_t>(width));
                    ++kept_back;
                }
                continue;
            }
            std::memcpy(merged_unit, copy_newer ? our_unit : their_unit,
                        static_cast<std::size_t>(width));
            std::memcpy(spot, copy_newer ? their_unit : our_unit, static_cast<std::size_t>(width));
        }
    }
    return kept_back;
}

// What taking in did, judged as the file would hold it.
TakenIn taken_in(const StoredKind& kind, const StoredText& before, const StoredText& after,
                 int kept_back, int gave_way) {
    char now[stored_size_limit];
    char taken[stored_size_limit];
    format_stored(kind, before, now);
    format_stored(kind, after, taken);
    if (std::memcmp(now, taken, kind.size) == 0) return {Recovered::nothing, kept_back, gave_way};
    return {Recovered::merged, kept_back, gave_way};
}

// take_in_month and take_in_page, one walk over the kind: copy_kind is the kind of
// copy that holds its text, rule how its units take part.
template <typename Record>
TakenIn take_in(const RecordKind<Record>& kind, RecoveryKind copy_kind, const TakeInRule& rule,
                const std::tm& date, const RecoveryCopy& copy, bool file_exists, bool copy_newer,
                Record& record, const char* file) {
    StoredText theirs;
    kind.to_text(record, theirs);
    const Recovered recovered =
        recovery_internal::recover_record(kind, copy_kind, date, copy, file_exists, record);
    if (recovered != Recovered::conflicts) return {recovered, 0, 0};

    const StoredKind& stored = kind.stored;
    StoredText fresh;
    kind.fresh_text(date, fresh);
    StoredText base;
    StoredText ours;
    parse_stored(stored, copy.base, stored.size, fresh, base);
    parse_stored(stored, copy.edited, stored.size, fresh, ours);
    StoredText merged;
    kind.to_text(record, merged);
    StoredText file_text;
    if (file != nullptr) parse_stored(stored, file, stored.size, fresh, file_text);
    int gave_way = 0;
    const int kept_back = take_in_units(rule, base, theirs, ours, copy_newer,
                                        file != nullptr ? &file_text : nullptr, merged, gave_way);
    kind.from_text(date, merged, record);
    return taken_in(stored, theirs, merged, kept_back, gave_way);
}

}  // namespace

TakenIn take_in_month(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                      bool copy_newer, MonthGrid& grid, const char* file) {
    return take_in(month_record, RecoveryKind::month, month_rule, date, copy, file_exists,
                   copy_newer, grid, file);
}

TakenIn take_in_page(const std::tm& date, const RecoveryCopy& copy, bool file_exists,
                     bool copy_newer, DayPage& page, const char* file) {
    return take_in(page_record, RecoveryKind::page, page_rule, date, copy, file_exists, copy_newer,
                   page, file);
}
