// Imported text as the files hold it: code page 437, with ICU's transliteration for
// the characters it lacks, cut and broken at words.
//
// The text is composed first (NFC), as a Mac writes "é" as "e" and a combining
// accent. A word of a script code page 437 lacks is transliterated whole: the code
// page holds a few Greek letters, and a Greek word kept partly in them and partly in
// Latin reads as neither. Other words keep what the code page has and transliterate
// only the rest.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "import_internal.h"

namespace {

constexpr int longest_run = 64;  // characters transliterated at once

// The transliterator, opened at the first character that needs it and kept for the
// rest of the run: opening it compiles its rules, far dearer than using it, and one
// import may need it for thousands of events.
UTransliterator* transliterator() {
    static UTransliterator* opened = [] {
        UErrorCode status = U_ZERO_ERROR;
        // ICU's standard transliteration, and signs its Latin-ASCII leaves as they are
        // although calendars hold them: the euro of prices all over Europe, the per
        // mille, the trade mark, and the narrow blank that French puts before a colon.
        static const UChar rules[] =
            u"::Any-Latin; ::Latin-ASCII; \u20AC > EUR; \u2030 > '0/00'; \u2122 > TM; "
            u"\u202F > ' ';";
        UParseError where{};
        UTransliterator* made =
            utrans_openU(u"kalviro-import", -1, UTRANS_FORWARD, rules, -1, &where, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return opened;
}

// The byte code page 437 shows code_point with, or -1. Of the glyphs of its control
// bytes only the section, paragraph and bullet signs are taken: the others are
// pictures no calendar text means.
int cp437_byte(UChar32 code_point) {
    if (code_point == '\t' || code_point == '\r' || code_point == '\n') return ' ';
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
    if (code_point == 0x00A7) return 0x15;
    if (code_point == 0x00B6) return 0x14;
    if (code_point == 0x2022) return 0x07;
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

// Transliterates a run of characters (at most longest_run UTF-16 units) into buffer,
// which holds longest_run * 8 units; the run itself when that fails. Returns the length.
int32_t transliterate(const UChar* run, int32_t length, UChar* buffer) {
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
    return text_length;
}

// Transliterates a run of characters code page 437 lacks and puts what comes out,
// "?" for what still has no byte.
void put_transliterated(const UChar* run, int32_t length, Output& output) {
    UChar buffer[longest_run * 8];
    const int32_t text_length = transliterate(run, length, buffer);
    for (int32_t at = 0; at < text_length;) {
        UChar32 code_point = 0;
        U16_NEXT(buffer, at, text_length, code_point);
        const int byte = cp437_byte(code_point);
        put(output, byte >= 0 ? byte : '?');
    }
}

// Puts characters as the code page holds them, transliterating each run of those it
// lacks; sets transliterated when any was.
void put_characters(const UChar* text, int32_t length, Output& output, bool& transliterated) {
    UChar run[longest_run * 2];
    int32_t run_length = 0;
    for (int32_t at = 0; at < length && output.length < output.capacity;) {
        UChar32 code_point = 0;
        U16_NEXT(text, at, length, code_point);
        const int byte = cp437_byte(code_point);
        if (byte < 0) {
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
        put(output, byte);
    }
    if (run_length > 0) put_transliterated(run, run_length, output);
}

bool blank(UChar unit) {
    return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n';
}

// Whether a word holds a character of a script other than Latin that the code page
// lacks: then the whole word is that script's, and goes to Latin whole.
bool foreign_word(const UChar* word, int32_t length) {
    for (int32_t at = 0; at < length;) {
        UChar32 code_point = 0;
        U16_NEXT(word, at, length, code_point);
        if (cp437_byte(code_point) >= 0) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(code_point, &status);
        if (U_SUCCESS(status) && script != USCRIPT_LATIN && script != USCRIPT_COMMON &&
            script != USCRIPT_INHERITED)
            return true;
    }
    return false;
}

// Puts a word: a foreign one transliterated to Latin as a whole (in pieces of
// longest_run, a longer word being no word of any language), then as any other.
void put_word(const UChar* word, int32_t length, Output& output, bool& transliterated) {
    if (!foreign_word(word, length)) {
        put_characters(word, length, output, transliterated);
        return;
    }
    transliterated = true;
    for (int32_t at = 0; at < length;) {
        int32_t piece = std::min<int32_t>(length - at, longest_run);
        if (piece < length - at && U16_IS_LEAD(word[at + piece - 1])) --piece;
        UChar latin[longest_run * 8];
        const int32_t latin_length = transliterate(word + at, piece, latin);
        bool ignored = false;
        put_characters(latin, latin_length, output, ignored);
        at += piece;
    }
}

}  // namespace

std::size_t import_text(const char* utf8, std::size_t size, char* out, std::size_t capacity,
                        bool& transliterated) {
    // As UTF-16, bytes that are no UTF-8 as "?"; only as much as can fill out, each
    // character giving at least one byte.
    std::u16string text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8);
    const auto total = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
    for (int32_t at = 0; at < total && text.size() < capacity * 2;) {
        UChar32 code_point = 0;
        U8_NEXT(bytes, at, total, code_point);
        if (code_point < 0) code_point = '?';
        if (U_IS_BMP(code_point)) {
            text.push_back(static_cast<char16_t>(code_point));
        } else {
            text.push_back(static_cast<char16_t>(U16_LEAD(code_point)));
            text.push_back(static_cast<char16_t>(U16_TRAIL(code_point)));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* composing = unorm2_getNFCInstance(&status);
    if (U_SUCCESS(status)) {
        const auto length = static_cast<int32_t>(text.size());
        // Composing lengthens a text only where a character decomposes for good (a
        // few of Devanagari's), at most threefold; a failure keeps it as it came.
        std::u16string composed(text.size() * 3, u'\0');
        const int32_t composed_length =
            unorm2_normalize(composing, reinterpret_cast<const UChar*>(text.data()), length,
                             reinterpret_cast<UChar*>(composed.data()), length * 3, &status);
        if (U_SUCCESS(status)) {
            composed.resize(static_cast<std::size_t>(composed_length));
            text.swap(composed);
        }
    }

    Output output{out, capacity, 0};
    const auto* units = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length && output.length < capacity;) {
        if (blank(units[at])) {
            put(output, ' ');
            ++at;
            continue;
        }
        int32_t end = at;
        while (end < length && !blank(units[end])) ++end;
        put_word(units + at, end - at, output, transliterated);
        at = end;
    }
    out[output.length] = '\0';
    return output.length;
}
