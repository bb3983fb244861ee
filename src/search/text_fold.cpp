// Case and accents folded by ICU: decomposed, combining marks dropped, case folded.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>

#include "cp437.h"
#include "search.h"

namespace {

// Folds length UTF-16 units of text into folded (capacity units); returns the length,
// or -1 when ICU fails or it does not fit.
int32_t fold_units(const UChar* text, int32_t length, UChar* folded, int32_t capacity) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return -1;
    // The steps pass explicit lengths and never rely on a terminator, so a result that exactly
    // fills a buffer is fine. A decomposition over 1024 units sets a failing status and ends in
    // -1.
    UChar decomposed[1024];
    const int32_t decomposed_length =
        unorm2_normalize(nfd, text, length, decomposed, 1024, &status);
    if (U_FAILURE(status)) return -1;
    // Needs no bounds check of its own, since it receives at most the units of decomposed.
    UChar bare[1024];
    int32_t bare_length = 0;
    for (int32_t at = 0; at < decomposed_length;) {
        UChar32 c = 0;
        const int32_t start = at;
        U16_NEXT(decomposed, at, decomposed_length, c);
        // Only non-spacing marks go; spacing and enclosing marks stay. Decomposing first is what
        // splits "é" into "e" and a mark that can be dropped here.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        for (int32_t n = start; n < at; ++n) bare[bare_length++] = decomposed[n];
    }
    // Folding can lengthen the text ("ß" becomes two units), so the result is checked against
    // capacity even though the input fitted.
    const int32_t folded_length =
        u_strFoldCase(folded, capacity, bare, bare_length, U_FOLD_CASE_DEFAULT, &status);
    return U_FAILURE(status) || folded_length > capacity ? -1 : folded_length;
}

}  // namespace

bool make_text_fold(TextFold& fold) {
    for (int byte = 0; byte < 256; ++byte) {
        // 00h is a blank on screen and in the files alike.
        const char32_t code_point = byte == 0 ? U' ' : cp437_unicode[byte];
        UChar unit[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(unit, length, static_cast<UChar32>(code_point));
        UChar folded[8];
        const int32_t folded_length = fold_units(unit, length, folded, 8);
        if (folded_length < 0) return false;
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = 0;
        // One byte is held back for the terminator: 11 bytes of UTF-8 still fit, 12 make the call
        // fail.
        u_strToUTF8(fold.folded[byte], sizeof fold.folded[byte] - 1, &written, folded,
                    folded_length, &status);
        if (U_FAILURE(status) || written >= static_cast<int32_t>(sizeof fold.folded[byte]))
            return false;
        fold.folded[byte][written] = '\0';
        fold.length[byte] = static_cast<uint8_t>(written);
    }
    return true;
}

std::size_t fold_cp437(const TextFold& fold, const char* bytes, std::size_t count, char* out,
                       std::size_t capacity) {
    std::size_t length = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const auto byte = static_cast<unsigned char>(bytes[n]);
        const char* folded = fold.folded[byte];
        const std::size_t size = fold.length[byte];
        // A byte's folding goes in whole or not at all, so no UTF-8 sequence is split. Text that
        // does not fit is cut without notice: with capacity 4, "ßß" gives "ss", as 2 + 2 + 1
        // exceeds 4. Capacity must be at least 1, for the terminator.
        if (length + size + 1 > capacity) break;
        std::memcpy(out + length, folded, size);
        length += size;
    }
    out[length] = '\0';
    return length;
}

bool fold_utf8(const char* text, bool keep_escapes, char* out, std::size_t capacity) {
    UChar units[512];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(units, 512, &length, text, -1, &status);
    // Exactly 512 units is only a warning to ICU, so the length test turns it down; 511 is the
    // most accepted.
    if (U_FAILURE(status) || length >= 512) return false;
    // Folded a run at a time between escapes, each escape as it stands.
    UChar folded[1024];
    int32_t folded_length = 0;
    int32_t run = 0;
    // Appends the folding of the units from run up to end. It leaves run alone: the caller moves
    // it past the escape.
    auto fold_run = [&](int32_t end) {
        if (end <= run) return true;
        const int32_t made =
            fold_units(units + run, end - run, folded + folded_length, 1024 - folded_length);
        if (made < 0) return false;
        folded_length += made;
        return true;
    };
    for (int32_t at = 0; at < length; ++at) {
        // A backslash that ends the text escapes nothing and is folded with the last run.
        if (!keep_escapes || units[at] != u'\\' || at + 1 == length) continue;
        if (!fold_run(at)) return false;
        // The escaped character whole, a surrogate pair too.
        const int32_t escaped = U16_IS_LEAD(units[at + 1]) && at + 2 < length ? 2 : 1;
        if (folded_length + 1 + escaped > 1024) return false;
        for (int32_t n = 0; n <= escaped; ++n) folded[folded_length++] = units[at + n];
        run = at + 1 + escaped;
        // With the loop's own step this lands on run, so an escaped backslash starts no new
        // escape: in \\W the W is folded. For É\Wa, the escape at 1 sets run to 3, and the result
        // is e\Wa.
        at += escaped;
    }
    if (!fold_run(length)) return false;
    int32_t written = 0;
    u_strToUTF8(out, static_cast<int32_t>(capacity) - 1, &written, folded, folded_length, &status);
    if (U_FAILURE(status) || written >= static_cast<int32_t>(capacity)) return false;
    out[written] = '\0';
    return true;
}
