// The day page and its page file: the header, reading and laying out.
//
// Every line of a loaded page is 78 characters wide: the page is blanked before a
// file is read into it, so a short file line ends in blanks and a character typed
// past its end simply becomes part of the line.
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "page.h"

namespace {

constexpr const char* model_page_name = "MODEL.APT";
// The copy that installing the program puts beside it, for folders without their own.
constexpr const char* installed_model_page = KALVIRO_MODEL_FOLDER "/MODEL.APT";

StoredText blank_page_text() {
    StoredText blank;
    blank_stored_text(page_file_kind, blank);
    return blank;
}

void blank_text_of(const std::tm&, StoredText& text) {
    blank_stored_text(page_file_kind, text);
}

const char* model_notice = nullptr;  // what the last reading of a model page has to say

// A model page builds a day's page only when it was read whole and each appointment
// line keeps the fixed characters the built-in model has before the text (the ":", the
// "m", the separators), so that times typed into a new page still read as times.
bool usable_model(const StoredText& model, bool whole) {
    if (!whole) return false;
    StoredText built_in;
    parse_stored(page_file_kind, built_in_model_page, built_in_model_page_size, blank_page_text(),
                 built_in);
    for (int n = first_appointment_line; n < page_lines; ++n)
        for (int column = 0; column < text_column; ++column)
            if (built_in.lines[n][column] != ' ' &&
                model.lines[n][column] != built_in.lines[n][column])
                return false;
    return true;
}

// The page of a day that has no page file yet: the folder's MODEL.APT, else the
// installed one, else the built-in model. A model page that is there but damaged,
// empty or cut short is passed over with a notice.
void read_model_page(const OpenFolder& folder, StoredText& text, const FileSystemCalls& calls) {
    const StoredText blank = blank_page_text();
    bool found = false;
    bool whole = false;
    char own_model[PATH_MAX];
    const bool own_named = path_in_folder(folder, model_page_name, own_model);
    const char* const paths[] = {own_named ? own_model : nullptr, installed_model_page};
    for (const char* path : paths) {
        if (path == nullptr) continue;
        read_stored_file(page_file_kind, path, blank, text, found, calls, &whole);
        if (!found) continue;
        if (usable_model(text, whole)) return;
        model_notice =
            path == installed_model_page ? damaged_installed_model_message : damaged_model_message;
        break;
    }
    parse_stored(page_file_kind, built_in_model_page, built_in_model_page_size, blank, text);
}

// The header as the file holds it: filled with blanks to the line's width.
void put_header(const std::tm& date, StoredText& text) {
    char header[page_width + 1];
    page_header(date, header);
    const std::size_t length = std::strlen(header);
    std::memcpy(text.lines[0], header, length);
    std::memset(text.lines[0] + length, ' ', page_width - length);
}

}  // namespace

const char* const day_names[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                  "THURSDAY", "FRIDAY", "SATURDAY"};

void page_header(const std::tm& date, char (&header)[page_width + 1]) {
    assert(date.tm_wday >= 0 && date.tm_wday < 7);
    // The field has two places: from 2000 on it shows the year's last two digits, as
    // the years of the 1900s always did.
    int two_digits = date.tm_year % 100;
    if (two_digits < 0) two_digits += 100;
    std::snprintf(header, sizeof header, "%s %2d-%2d-%2d", day_names[date.tm_wday], date.tm_mon + 1,
                  date.tm_mday, two_digits);
}

void parse_page_file(const char* bytes, std::size_t size, DayPage& page) {
    StoredText text;
    parse_stored(page_file_kind, bytes, size, blank_page_text(), text);
    std::memcpy(page.lines, text.lines, sizeof page.lines);
}

void format_page_file(const DayPage& page, char (&bytes)[page_file_size]) {
    StoredText text;
    page_to_text(page, text);
    format_stored(page_file_kind, text, bytes);
}

void page_to_text(const DayPage& page, StoredText& text) {
    std::memset(&text, 0, sizeof text);
    for (int n = 0; n < page_lines; ++n) {
        // Blanks past a line's zero byte are what the file holds there.
        const std::size_t length = strnlen(page.lines[n], page_width);
        std::memcpy(text.lines[n], page.lines[n], length);
        std::memset(text.lines[n] + length, ' ', page_width - length);
    }
}

void page_from_text(const std::tm& date, const StoredText& text, DayPage& page) {
    std::memcpy(page.lines, text.lines, sizeof page.lines);
    page_header(date, page.lines[0]);
}

const RecordKind<DayPage> page_record{page_file_kind, blank_text_of, page_to_text, page_from_text};

SaveOutcome save_page(const OpenFolder& folder, const std::tm& date, DayPage& page,
                      StoredFile& file, bool overwrite, const FileSystemCalls& calls) {
    return save_record(page_record, folder, date, page, file, overwrite, calls);
}

void read_page(const OpenFolder& folder, const std::tm& date, StoredFile& file,
               const FileSystemCalls& calls) {
    model_notice = nullptr;
    read_stored(page_file_kind, folder, date, blank_page_text(), file, calls);
    const int read_errno = errno;  // why reading failed, for the caller to name
    if (!file.found) read_model_page(folder, file.base, calls);
    put_header(date, file.base);
    errno = read_errno;
}

const char* take_model_page_notice() {
    const char* notice = model_notice;
    model_notice = nullptr;
    return notice;
}

void read_page(const OpenFolder& folder, const std::tm& date, DayPage& page,
               const FileSystemCalls& calls) {
    StoredFile file;
    read_page(folder, date, file, calls);
    page_from_text(date, file.base, page);
}
