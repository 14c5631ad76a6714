// "contains[cd]": case and diacritics ignored on both sides.
#include <gtest/gtest.h>

#include "foundationStringFolding.h"

TEST(NSStringContainsIgnoringCaseAndDiacritics, FoldsBothSides)
{
    const struct {
        const char *text, *part;
        bool found;
    } cases[] = {
        {"Notepad", "note", true},
        {"Notepad", "PAD", true},
        {"Caf\xC3\xA9 Menu", "cafe", true},     // é against e
        {"Cafe", "CAF\xC3\x89", true},          // É against e
        {"Cafe\xCC\x81", "caf\xC3\xA9", true},  // decomposed against composed
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", true},  // ß folds to ss
        {"Paint", "note", false},
        {"Paint", "", true},
        {"", "a", false},
        {"\xFF\xFE", "\xFF", true},  // no UTF-8: compared as it is
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.found, NSStringContainsIgnoringCaseAndDiacritics(c.text, c.part))
            << c.text << " / " << c.part;
    }
}
