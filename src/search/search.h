// `kalviro search`: every note line and page line of the folder whose text holds a
// text, case and accents folded, or matches a POSIX regular expression, newest day
// first, read in one pass over the folder's file names.
//
// Folding is ICU's: a character is decomposed (NFD), its combining marks dropped, and
// its case folded in full ("ß" folds to "ss"), so "CAFE", "café" and "Café" are one.
// The files' code page 437 text folds through a table of the 256 bytes made once at
// the start; the query folds the same way from UTF-8. Both are then UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "files.h"

// The folded UTF-8 of each code page 437 byte.
struct TextFold {
    char folded[256][12];  // zero-terminated; at most three characters of UTF-8
    uint8_t length[256];   // of each, in bytes
};

// Fills fold from ICU. False when ICU cannot (its data missing).
bool make_text_fold(TextFold& fold);

// Folds count code page 437 bytes into out (capacity bytes, zero-terminated); returns
// the length.
std::size_t fold_cp437(const TextFold& fold, const char* bytes, std::size_t count, char* out,
                       std::size_t capacity);

// Folds UTF-8 text into out (capacity bytes, zero-terminated), leaving the character
// after each backslash as it is when keep_escapes (a regular expression's \W stays
// \W). False for text that is no UTF-8 or does not fit.
bool fold_utf8(const char* text, bool keep_escapes, char* out, std::size_t capacity);

// The search command on arguments (argv[0] "search") in the calendar folder, with now
// as the clock's time (for the words today and tomorrow): one line a match to out,
// errors to err. Returns 0 (matches or none), 1 when a file could not be read (each
// named on err; the rest is searched), 2 for bad arguments. Files are read through
// calls.
int search_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                   std::FILE* out, std::FILE* err,
                   const FileSystemCalls& calls = posix_file_system_calls);

// `kalviro search`, as kalviro-exchange runs it.
int run_search(int argc, char** argv, const OpenFolder& calendar);
