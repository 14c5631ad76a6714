/*
 * Folds text so that strings differing only in case or accents become the same bytes, then finds
 * one folded text in another. The folding works in UTF-16, where ICU decomposes the text and folds
 * its case, and returns to UTF-8 at the end. One ICU status is handed from step to step, and a
 * failure found at a check gives back the input unchanged.
 */
#include "foundationStringFolding.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace {

// The first call only measures, so its overflow status is expected and cleared. Invalid UTF-8
// leaves a failed status, on which ICU's second call does nothing, and the result is empty.
std::vector<UChar> ToUTF16(const std::string &text, UErrorCode &status)
{
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), (int32_t)text.size(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
    }
    std::vector<UChar> out((size_t)length + 1);
    u_strFromUTF8(out.data(), (int32_t)out.size(), &length, text.data(), (int32_t)text.size(),
                  &status);
    out.resize(U_SUCCESS(status) ? (size_t)length : 0);
    return out;
}

}  // namespace

std::string NSStringFoldedForSearch(const std::string &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16 = ToUTF16(text, status);
    const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status) || text.size() > (size_t)INT32_MAX / 4) {
        return text;
    }
    std::vector<UChar> decomposed(utf16.size() * 4 + 1);
    const int32_t n = unorm2_normalize(nfd, utf16.data(), (int32_t)utf16.size(), decomposed.data(),
                                       (int32_t)decomposed.size(), &status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::vector<UChar> bare;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, n, c);
        // É arrives here as E and U+0301; the accent is a non-spacing mark and is dropped, and
        // folding later makes the E an e. Spacing marks stay.
        if (u_charType(c) != U_NON_SPACING_MARK) {
            UChar units[2];
            int32_t len = 0;
            UBool error = false;
            U16_APPEND(units, len, 2, c, error);
            if (!error) {
                bare.insert(bare.end(), units, units + len);
            }
        }
    }
    // Full folding: one character may fold to several (ß to ss).
    std::vector<UChar> foldedUTF16(bare.size() * 3 + 1);
    const int32_t m = u_strFoldCase(foldedUTF16.data(), (int32_t)foldedUTF16.size(), bare.data(),
                                    (int32_t)bare.size(), U_FOLD_CASE_DEFAULT, &status);
    // Three bytes per unit suffice: a surrogate pair takes four bytes for its two units.
    std::string folded((size_t)std::max(m, 0) * 3 + 1, '\0');
    int32_t bytes = 0;
    u_strToUTF8(folded.data(), (int32_t)folded.size(), &bytes, foldedUTF16.data(), m, &status);
    if (U_FAILURE(status)) {
        return text;
    }
    folded.resize((size_t)bytes);
    return folded;
}

bool NSStringContainsIgnoringCaseAndDiacritics(const std::string &text, const std::string &part)
{
    return NSStringFoldedForSearch(text).find(NSStringFoldedForSearch(part)) != std::string::npos;
}
