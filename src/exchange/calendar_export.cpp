// Export: the days of the folder's month and page files as one iCalendar stream.
//
// Events are written one at a time between the calendar's opening and closing lines,
// so a folder of many years costs the memory of one event.
#include <dirent.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange_internal.h"
#include "files.h"
#include "import_internal.h"
#include "state.h"

namespace {

constexpr const char* usage = "usage: kalviro export [FROM [TO]] [-o FILE]";
constexpr const char* product = "-//KALVIRO//kalviro " KALVIRO_VERSION "//EN";
// An array rather than a pointer, so that sizeof gives the length put_calendar_start cuts off.
constexpr char end_line[] = "END:VCALENDAR\r\n";

// Every day that a file of the folder may hold something for, in order.
bool folder_days(const OpenFolder& calendar, std::vector<int32_t>& days) {
    DIR* folder = list_folder(calendar);
    if (folder == nullptr) return false;
    while (const dirent* entry = readdir(folder)) {
        const CalendarFileName file = calendar_file_of_name(entry->d_name);
        // Other entries of the folder, "." and ".." among them, add no days.
        if (file.kind == CalendarFileKind::neither) continue;
        const int32_t first = day_number(file.date);
        if (file.kind == CalendarFileKind::page) {
            days.push_back(first);
            continue;
        }
        // A month file may hold something for any of its days, so each goes in: 29 numbers for
        // February 2024.
        const int length = month_length(file.date.year, file.date.month);
        for (int n = 0; n < length; ++n) days.push_back(first + n);
    }
    closedir(folder);
    // readdir promises no order, and a day can come from both its month file and its page file.
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return true;
}

bool put_component(icalcomponent* component, std::FILE* out) {
    // The _r form hands over a buffer of its own, which is freed here; the component stays the
    // caller's to free.
    char* text = icalcomponent_as_ical_string_r(component);
    const std::size_t size = std::strlen(text);
    const bool written = std::fwrite(text, 1, size, out) == size;
    std::free(text);
    return written;
}

// The calendar's opening lines, as libical lays them out, and its closing line.
bool put_calendar_start(std::FILE* out, const char*& closing) {
    // The calendar takes over the properties made here, so freeing it frees them too. The nullptr
    // ends the argument list.
    icalcomponent* calendar = icalcomponent_vanew(
        ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"), icalproperty_new_prodid(product),
        icalproperty_new_calscale("GREGORIAN"), nullptr);
    char* text = icalcomponent_as_ical_string_r(calendar);
    icalcomponent_free(calendar);
    const std::size_t size = std::strlen(text);
    const std::size_t end_size = sizeof end_line - 1;
    // The closing line is cut off only after checking that the text really ends with it, so that
    // the events can be written in between. Any other ending counts as a failed write.
    bool written = size >= end_size && std::strcmp(text + size - end_size, end_line) == 0 &&
                   std::fwrite(text, 1, size - end_size, out) == size - end_size;
    std::free(text);
    // Set even when the write failed, since write_days puts the closing line out in either case.
    closing = end_line;
    return written;
}

bool read_range(int argc, char** argv, const std::tm& today, int32_t& from, int32_t& to,
                const char*& output, std::FILE* err) {
    // Without dates the range takes in all days; with FROM alone it stays open at the end.
    from = INT32_MIN;
    to = INT32_MAX;
    output = nullptr;
    int dates = 0;
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        if (std::strcmp(argument, "-o") == 0 || std::strcmp(argument, "--output") == 0) {
            // An empty name is refused here as well, so export_command can look at the last
            // character of the path.
            if (n + 1 == argc || argv[n + 1][0] == '\0') {
                std::fprintf(err, "kalviro export: %s needs a FILE\n%s\n", argument, usage);
                return false;
            }
            output = argv[++n];
            continue;
        }
        // A lone "-" is not taken for an option; it goes on to the date reading, which refuses it.
        if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "kalviro export: unknown option %s\n%s\n", argument, usage);
            return false;
        }
        if (dates == 2) {
            std::fprintf(err, "kalviro export: at most two dates, FROM and TO\n%s\n", usage);
            return false;
        }
        Day date{};
        if (!parse_date_argument(argument, day_of(today), date)) {
            std::fprintf(err, "kalviro export: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                         argument);
            return false;
        }
        (dates++ == 0 ? from : to) = day_number(date);
    }
    // FROM and TO may be equal, which exports that one day.
    if (from > to) {
        std::fprintf(err, "kalviro export: FROM is after TO\n");
        return false;
    }
    return true;
}

}  // namespace

// The key depends on the path alone, so the same path gives the same key on each run. It is the
// start of the path's SHA-256 digest in lowercase hex, two digits to a byte.
void folder_key(const char* real_path, char (&key)[folder_key_digits + 1]) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, std::strlen(real_path), reinterpret_cast<const uint8_t*>(real_path));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    // Each turn writes two digits and a null, which the next turn overwrites; the last null ends
    // the key, which is why key has room for one character more than its digits.
    for (int n = 0; n < folder_key_digits / 2; ++n)
        std::snprintf(key + 2 * n, 3, "%02x", digest[n]);
}

namespace {

// The whole stream of the days from..to, to out, the files read through calls. False
// when out could not be written; all_read false when a file could not be read (named
// on err).
bool write_days(const OpenFolder& calendar, int32_t from, int32_t to,
                const std::vector<int32_t>& days, const char* key, icaltimetype stamp,
                std::FILE* out, std::FILE* err, const FileSystemCalls& calls, bool& all_read) {
    all_read = true;
    const char* closing = nullptr;
    bool written = put_calendar_start(out, closing);
    MonthCache cache;
    // No calendar file has this year, so the cache starts out matching no month. It lives across
    // the whole loop, shared by the reads of successive days.
    cache.year = -1;
    DayAgenda day;
    for (const int32_t number : days) {
        if (number < from || number > to) continue;
        read_day(calendar, day_of_number(number), cache, day, calls);
        // An unread file doesn't stop the export: the remaining days are still written, and
        // all_read tells the caller that something is absent.
        if (!report_unread_files(calendar, day, "export", err)) all_read = false;
        if (icalcomponent* event = note_event(day, key, stamp)) {
            // put_component stands first so that it runs even after an earlier failure; written
            // stays false once it has been false.
            written = put_component(event, out) && written;
            icalcomponent_free(event);
        }
        for (int n = 0; n < day.line_count; ++n) {
            icalcomponent* event = appointment_event(day.date, day.lines[n], key, stamp);
            if (event == nullptr) continue;
            written = put_component(event, out) && written;
            icalcomponent_free(event);
        }
    }
    written = std::fputs(closing, out) >= 0 && written;
    // Buffered output may fail only when it is flushed, so success is not reported before that.
    return std::fflush(out) == 0 && written;
}

}  // namespace

int export_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& today,
                   std::FILE* out, std::FILE* err, const FileSystemCalls& calls) {
    // mktime may adjust the record it is given, so it works on a copy.
    std::tm local = today;
    const time_t now = std::mktime(&local);
    int32_t from = 0;
    int32_t to = 0;
    const char* output = nullptr;
    // Exit status 2 means the arguments were wrong, 1 that the export failed or fell short, 0 that
    // it is complete.
    if (!read_range(argc, argv, today, from, to, output, err)) return 2;

    std::vector<int32_t> days;
    if (!folder_days(calendar, days)) {
        std::fprintf(err, "kalviro export: cannot read the calendar folder\n");
        return 1;
    }
    char key[folder_key_digits + 1];
    folder_key(calendar.path, key);
    // Taken once, so all events of one export carry the same UTC time.
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());

    bool all_read = true;
    if (output == nullptr) {
        // Output already sent can't be taken back, so an unread file leaves a shorter calendar
        // there and shows in the exit status.
        if (write_days(calendar, from, to, days, key, stamp, out, err, calls, all_read))
            return all_read ? 0 : 1;
        std::fprintf(err, "kalviro export: cannot write the calendar out\n");
        return 1;
    }
    // Into a file: the whole stream first, then one whole-file save.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&bytes, &size);
    // A file that could not be read leaves the export short: FILE stays as it was.
    bool made = stream != nullptr &&
                write_days(calendar, from, to, days, key, stamp, stream, err, calls, all_read) &&
                all_read;
    // The stream is closed whether or not the writing went well. bytes and size can be relied on
    // only after a flush or close, and the buffer remains to be freed here.
    if (stream != nullptr) made = std::fclose(stream) == 0 && made;
    const std::string path = output;
    bool saved = made;
    struct stat status {};
    // A name ending in a slash means a folder even if none exists there, so it is caught without
    // asking stat.
    if (saved &&
        (path.back() == '/' || (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))) {
        // The save would only say the name is taken; what the user needs is to name a file.
        std::free(bytes);
        std::fprintf(err, "kalviro export: %s is a folder: -o names the file to write\n", output);
        return 1;
    }
    if (saved) saved = replace_file(path.c_str(), bytes, size);
    // Kept before free and fprintf, which may change errno. It is shown only when the calendar was
    // made and the save itself failed.
    const int error_number = errno;
    std::free(bytes);
    if (saved) return 0;
    std::fprintf(err, "kalviro export: %s: %s (left as it was)\n", output,
                 made ? std::strerror(error_number) : "the calendar could not be made");
    return 1;
}

// The clock is read once, so "today", "tomorrow" and the events' stamp all come from the same
// moment.
int run_export(int argc, char** argv, const OpenFolder& calendar) {
    return export_command(argc, argv, calendar, system_wall_clock.local_time(), stdout, stderr);
}
