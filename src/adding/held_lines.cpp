// The lines other copies of the program are typing in, read off their recovery
// copies, so that add leaves them be: that copy's F3 then merges our line with its own
// instead of asking whose line wins.
#include <dirent.h>

#include <cstring>

#include "adding.h"
#include "recovery.h"

namespace {

// The owner a recovery file's name gives (16 hex digits, or "" for a copy named
// without one) when it is a copy of the file the prefix names.
bool copy_owner(const char* name, const char* prefix, char (&owner)[recovery_owner_digits + 1]) {
    const std::size_t prefix_length = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefix_length) != 0) return false;
    const char* rest = name + prefix_length;
    owner[0] = '\0';
    if (std::strcmp(rest, ".rec") == 0) return true;
    if (rest[0] != '.' || std::strlen(rest) != 1 + recovery_owner_digits + 4 ||
        std::strcmp(rest + 1 + recovery_owner_digits, ".rec") != 0)
        return false;
    std::memcpy(owner, rest + 1, recovery_owner_digits);
    owner[recovery_owner_digits] = '\0';
    return true;
}

void hold_page_lines(const RecoveryCopy& copy, HeldLines& held) {
    DayPage base;
    DayPage edited;
    parse_page_file(copy.base, copy.content_size, base);
    parse_page_file(copy.edited, copy.content_size, edited);
    for (int n = first_appointment_line; n < page_lines; ++n)
        if (std::strcmp(base.lines[n], edited.lines[n]) != 0) held.page[n] = true;
}

void hold_block_lines(const RecoveryCopy& copy, const Day& date, HeldLines& held) {
    const std::tm month = noon_of(date);
    MonthGrid base;
    MonthGrid edited;
    parse_month_file(month, copy.base, copy.content_size, base);
    parse_month_file(month, copy.edited, copy.content_size, edited);
    for (int cell = 0; cell < grid_cells; ++cell) {
        if (cell_day_number(edited.cells[cell]) != date.day) continue;
        for (int line = 1; line <= note_lines; ++line)
            if (std::strcmp(base.cells[cell].lines[line], edited.cells[cell].lines[line]) != 0)
                held.block[line] = true;
    }
}

void hold_from_copies(const char* recovery_folder, const char* calendar_folder, RecoveryKind kind,
                      const Day& date, HeldLines& held) {
    const std::tm day = noon_of(date);
    char file_name[32];
    if (kind == RecoveryKind::page)
        page_file_name(day, file_name);
    else
        calendar_file_name(day, file_name);
    char prefix[recovery_file_name_size];
    if (!recovery_file_name(calendar_folder, file_name, "", prefix)) return;
    prefix[std::strlen(prefix) - 4] = '\0';  // "<hash>-<file name>", without ".rec"
    DIR* listing = opendir(recovery_folder);
    if (listing == nullptr) return;
    RecoveryCopy copy;
    while (const dirent* entry = readdir(listing)) {
        char owner[recovery_owner_digits + 1];
        if (!copy_owner(entry->d_name, prefix, owner) ||
            !read_recovery_file(recovery_folder, calendar_folder, kind, file_name, owner, copy))
            continue;
        if (kind == RecoveryKind::page)
            hold_page_lines(copy, held);
        else
            hold_block_lines(copy, date, held);
    }
    closedir(listing);
}

}  // namespace

void find_held_lines(const char* recovery_folder, const char* calendar_folder, const Day& date,
                     HeldLines& held) {
    held = {};
    hold_from_copies(recovery_folder, calendar_folder, RecoveryKind::page, date, held);
    hold_from_copies(recovery_folder, calendar_folder, RecoveryKind::month, date, held);
}
