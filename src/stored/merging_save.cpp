// The merging save: reading a file again under the folder lock, merging it unit by
// unit with what this copy holds, and writing the result whole.
#include <cerrno>
#include <climits>
#include <cstring>

#include "stored.h"

namespace {

// Read-only view of one unit. The address points into a line of the image, so only the unit's
// width bounds it, not a closing zero.
const char* unit_at(const StoredText& text, int line, int column) {
    return text.lines[line] + column;
}

// Whether a unit on line takes typed text a merge may move.
bool takes_text(const StoredKind& kind, int line) {
    const UnitGroups& groups = kind.groups;
    if (line < groups.first_line) return false;
    return groups.group_lines == 0 || groups.fixed_line < 0 ||
           line % groups.group_lines != groups.fixed_line;
}

bool unit_blank(const StoredKind& kind, const char* unit) {
    for (int range = 0; range < kind.groups.typed_count; ++range)
        for (int column = kind.groups.typed[range].first; column <= kind.groups.typed[range].last;
             ++column)
            if (unit[column] != ' ' && unit[column] != '\0') return false;
    return true;
}

int group_of(const StoredKind& kind, int line, int column) {
    const int lines = kind.groups.group_lines;
    if (lines == 0) return 0;
    return line / lines * (kind.width / kind.unit_width) + column / kind.unit_width;
}

// The next unit of the group of the unit at line and column, in file order and coming
// round, that takes text and is blank in text; nullptr when there is none.
char* blank_unit_after(const StoredKind& kind, int line, int column, StoredText& text) {
    const int per_line = kind.width / kind.unit_width;
    const int units = kind.lines * per_line;
    const int self = line * per_line + column / kind.unit_width;
    const int group = group_of(kind, line, column);
    for (int step = 1; step < units; ++step) {
        const int at = (self + step) % units;
        const int l = at / per_line;
        const int c = at % per_line * kind.unit_width;
        if (l < kind.first_unit_line || !takes_text(kind, l) || group_of(kind, l, c) != group)
            continue;
        if (unit_blank(kind, text.lines[l] + c)) return text.lines[l] + c;
    }
    return nullptr;
}

}  // namespace

const char* overwrite_question(SaveOutcome outcome) {
    switch (outcome) {
        case SaveOutcome::conflict:
            return changed_elsewhere_question;
        case SaveOutcome::not_read_whole:
            return not_read_whole_question;
        case SaveOutcome::saved:
        case SaveOutcome::failed:
            break;
    }
    return nullptr;
}

bool lock_for_save(const char* path, FolderLock& lock) {
    lock.fd = -1;
    char target[PATH_MAX];
    if (!resolve_save_target(path, target)) return false;
    return lock_folder_of(target, lock, save_lock_timeout_ms) != LockResult::busy;
}

bool merge_units(const StoredKind& kind, const StoredText& base, const StoredText& theirs,
                 StoredText& ours, bool move_filled) {
    const auto width = static_cast<std::size_t>(kind.unit_width);
    // Units both filled from blank, whose text of theirs waits for a place.
    bool both_filled[stored_line_limit][stored_width_limit] = {};
    bool conflict = false;
    for (int line = kind.first_unit_line; line < kind.lines; ++line) {
        for (int column = 0; column < kind.width; column += kind.unit_width) {
            const char* was = unit_at(base, line, column);
            const char* other = unit_at(theirs, line, column);
            char* mine = ours.lines[line] + column;
            if (std::memcmp(mine, was, width) == 0) {
                std::memcpy(mine, other, width);
                continue;
            }
            if (std::memcmp(other, was, width) == 0 || std::memcmp(other, mine, width) == 0)
                continue;
            if (move_filled && takes_text(kind, line) && unit_blank(kind, was) &&
                !unit_blank(kind, other) && !unit_blank(kind, mine))
                both_filled[line][column] = true;
            else
                conflict = true;
        }
    }
    for (int line = kind.first_unit_line; line < kind.lines; ++line)
        for (int column = 0; column < kind.width; column += kind.unit_width) {
            if (!both_filled[line][column]) continue;
            char* place = blank_unit_after(kind, line, column, ours);
            if (place == nullptr)
                conflict = true;
            else
                std::memcpy(place, unit_at(theirs, line, column), width);
        }
    return conflict;
}

bool merge_stored(const StoredKind& kind, const StoredFile& base, const StoredText& ours,
                  const StoredFile& theirs, StoredText& merged) {
    merged = ours;
    if (!theirs.found) return base.found;
    // Writing over a file that holds more than its image would lose the rest.
    if (!theirs.whole) return true;
    return merge_units(kind, base.base, theirs.base, merged);
}

SaveOutcome save_stored(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                        const StoredText& fresh, StoredText& text, StoredFile& file, bool overwrite,
                        const FileSystemCalls& calls) {
    if (!file.whole && !overwrite) return SaveOutcome::not_read_whole;
    char name[PATH_MAX];
    if (!stored_file_path(kind, folder, date, name)) return SaveOutcome::failed;
    FolderLock lock;
    if (!lock_for_save(name, lock)) return SaveOutcome::failed;

    StoredFile now;
    now.end = read_stored_file(kind, name, fresh, now.base, now.found, calls, &now.whole);
    StoredText merged;
    if (merge_stored(kind, file, text, now, merged) && !overwrite) {
        unlock_folder(lock);
        return SaveOutcome::conflict;
    }
    char bytes[stored_size_limit];
    format_stored(kind, merged, bytes);
    const bool written = replace_file(name, bytes, kind.size, calls);
    const int write_error = errno;  // why, and letting go of the lock must not change it
    unlock_folder(lock);
    if (!written) {
        errno = write_error;
        return SaveOutcome::failed;
    }

    // What the file now holds, as the next read would find it.
    parse_stored(kind, bytes, kind.size, fresh, text);
    file.base = text;
    file.found = true;
    file.end = TextEnd::enough;
    file.whole = true;
    return SaveOutcome::saved;
}

const char* save_failure_reason(SaveOutcome outcome, int error) {
    switch (outcome) {
        case SaveOutcome::saved:
            return nullptr;
        case SaveOutcome::conflict:
            return "changed elsewhere since it was read";
        case SaveOutcome::not_read_whole:
            return "it could not be read whole";
        case SaveOutcome::failed:
            break;
    }
    return error != 0 ? std::strerror(error) : "another copy holds the folder";
}
