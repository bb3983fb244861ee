// Imported text as the files hold it: code page 437, with ICU's transliteration for
// the characters it lacks, cut and broken at words.
#include <unicode/utf8.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "import_internal.h"

namespace {

constexpr int longest_run = 64;  // characters transliterated at once

// The transliterator, opened at the first character that needs it and kept for the
// rest of the run: opening it compiles its rules, far dearer than using it, and one
// import may need it for thousands of events.
UTransliterator* transliterator() {
    static UTransliterator* opened = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU's standard transliteration, and the euro sign, which its Latin-ASCII
        // leaves as it is although calendars from all over Europe hold prices.
        static const UChar rules[] = u"::Any-Latin; ::Latin-ASCII; \u20AC > EUR;";
        UParseError where{};
        UTransliterator* made =
            utrans_openU(u"kalviro-import", -1, UTRANS_FORWARD, rules, -1, &where, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return opened;
}

// The byte code page 437 shows code_point with, or -1.
int cp437_byte(UChar32 code_point) {
    if (code_point == '\t' || code_point == '\r' || code_point == '\n') return ' ';
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
    if (code_point < 0x80) return -1;
    return cp437_from_unicode(static_cast<char32_t>(code_point));
}

struct Output {
    char* out;
    std::size_t capacity;
    std::size_t length;
};

void put(Output& output, int byte) {
    if (output.length < output.capacity) output.out[output.length++] = static_cast<char>(byte);
}

// Transliterates a run of characters code page 437 lacks and puts what comes out,
// "?" for what still has no byte.
void put_transliterated(const UChar* run, int32_t length, Output& output) {
    UChar buffer[longest_run * 8];
    std::memcpy(buffer, run, static_cast<std::size_t>(length) * sizeof(UChar));
    int32_t text_length = length;
    int32_t limit = length;
    UErrorCode status = U_ZERO_ERROR;
    if (UTransliterator* trans = transliterator())
        utrans_transUChars(trans, buffer, &text_length, longest_run * 8, 0, &limit, &status);
    if (!U_SUCCESS(status) || text_length == 0) {
        text_length = length;
        std::memcpy(buffer, run, static_cast<std::size_t>(length) * sizeof(UChar));
    }
    for (int32_t at = 0; at < text_length;) {
        UChar32 code_point = 0;
        U16_NEXT(buffer, at, text_length, code_point);
        const int byte = cp437_byte(code_point);
        put(output, byte >= 0 ? byte : '?');
    }
}

}  // namespace

std::size_t import_text(const char* utf8, std::size_t size, char* out, std::size_t capacity,
                        bool& transliterated) {
    Output output{out, capacity, 0};
    UChar run[longest_run * 2];
    int32_t run_length = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8);
    const auto total = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
    for (int32_t at = 0; at < total && output.length < capacity;) {
        UChar32 code_point = 0;
        U8_NEXT(bytes, at, total, code_point);
        const int byte = code_point < 0 ? '?' : cp437_byte(code_point);
        if (byte < 0 && code_point >= 0) {
            if (run_length + 2 > longest_run * 2) {
                put_transliterated(run, run_length, output);
                run_length = 0;
            }
            U16_APPEND_UNSAFE(run, run_length, code_point);
            transliterated = true;
            continue;
        }
        if (run_length > 0) {
            put_transliterated(run, run_length, output);
            run_length = 0;
        }
        put(output, byte >= 0 ? byte : '?');
    }
    if (run_length > 0) put_transliterated(run, run_length, output);
    out[output.length] = '\0';
    return output.length;
}

bool cut_at_word(char* text, int width) {
    std::size_t length = std::strlen(text);
    const auto wide = static_cast<std::size_t>(width);
    bool cut = false;
    if (length > wide) {
        std::size_t end = wide;
        // The text goes on inside a word: end before that word where a blank is.
        if (text[wide] != ' ') {
            std::size_t blank = wide;
            while (blank > 0 && text[blank - 1] != ' ') --blank;
            if (blank > 0) end = blank;
        }
        for (std::size_t n = end; n < length; ++n) cut = cut || text[n] != ' ';
        text[end] = '\0';
        length = end;
    }
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
    return cut;
}

int wrap_at_words(const char* text, char (&notes)[note_lines][note_width + 1]) {
    int count = 0;
    const char* at = text;
    for (;;) {
        while (*at == ' ') ++at;
        if (*at == '\0') break;
        const std::size_t length = std::strlen(at);
        std::size_t take = std::min<std::size_t>(length, note_width);
        if (take < length && at[take] != ' ') {
            std::size_t blank = take;
            while (blank > 0 && at[blank] != ' ') --blank;
            if (blank > 0) take = blank;
        }
        if (count < note_lines) {
            std::memcpy(notes[count], at, take);
            notes[count][take] = '\0';
            std::size_t end = take;
            while (end > 0 && notes[count][end - 1] == ' ') notes[count][--end] = '\0';
        }
        ++count;
        at += take;
    }
    return count;
}
