// Localised text: lookups, mnemonic marks, formatting, and the first-sentence split.
#include <gtest/gtest.h>

#include <string>

#include "duiLocalized.h"
#include "nsTextOrNil.h"
#include "testSupport.h"
#include "unicode.h"

using ombrix::test::TextOrNil;

namespace {

class DUILocalizedTest : public testing::Test {
protected:
    // The expected texts include French catalogue entries and raw UTF-8 bytes, so the Unicode
    // layer is set up before a test converts one.
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    NSAutoreleasePool pool;
};

// Each text through both lookups, with a catalogue that marks mnemonics.
TEST_F(DUILocalizedTest, LooksUpButtonsAndPlainIds)
{
    ombrix::test::MessageCatalogue catalogue("fr",
                                             "button.cancel = \"_Annuler\"\n"
                                             "button.save = \"En__registrer\"\n"
                                             "buttonish.x = \"_Garder\"\n"
                                             "msg.percent = \"100 %s _x\"\n");
    catalogue.Use();
    // The formatting lookup drops mnemonic marks for ids that begin with "button.": "_Annuler"
    // loses its mark and "En__registrer" keeps one literal underscore. This holds for the default
    // text too, when the catalogue lacks the id ("_Other"). The plain lookup returns the marks
    // untouched.
    struct Case {
        const char *id;
        const char *formatted;
        const char *plain;
    } cases[] = {
        {"@&!*@*@(button.cancel)Cancel", "Annuler", "_Annuler"},
        {"@&!*@*@(button.save)Save", "En_registrer", "En__registrer"},
        {"@&!*@*@(button.missing)_Other", "Other", "_Other"},
        // "button" not followed by "." is an ordinary id.
        {"@&!*@*@(buttonish.x)Keep", "_Garder", "_Garder"},
        {"", "", ""},
        {"@&!*@*@(msg.empty)", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextOrNil(DUILocalizedFormat(c.id, 0)), c.formatted) << c.id;
        EXPECT_EQ(TextOrNil(DUILocalizedString(c.id)), c.plain) << c.id;
    }
    // This translation contains a "%s", so it goes through the plain lookup alone; formatting it
    // with the loop's 0 would read that as a string pointer.
    EXPECT_EQ(TextOrNil(DUILocalizedString("@&!*@*@(msg.percent)x")), "100 %s _x");
}

TEST_F(DUILocalizedTest, FormatsTheDefaultTextButNotThePlainLookup)
{
    const char *format = "@&!*@*@(msg.dui.sharedFolders.ufm.format2)%s On My Mac";
    EXPECT_EQ(TextOrNil(DUILocalizedFormat(format, "Documents")), "Documents On My Mac");
    EXPECT_EQ(TextOrNil(DUILocalizedString(format)), "%s On My Mac");
    EXPECT_EQ(TextOrNil(DUILocalizedFormat("@&!*@*@(msg.n)%d of %u", -3, 7u)), "-3 of 7");
}

// A model message has no marker: shown as it is, its "%" never read as a conversion.
TEST_F(DUILocalizedTest, TextWithoutMarkerIsNotAFormat)
{
    // No arguments are passed, so treating this text as a format would read missing ones, and "%n"
    // would even write through one.
    const char *message = "Disk 100% full: %s %n %d";
    EXPECT_EQ(TextOrNil(DUILocalizedFormat(message)), message);
    EXPECT_EQ(TextOrNil(DUILocalizedFormat(NULL)), "");
    EXPECT_EQ(TextOrNil(DUILocalizedString(message)), message);
}

TEST_F(DUILocalizedTest, BadUTF8AfterFormattingGivesNil)
{
    // The format itself is valid; the argument brings in 0xC3, a lead byte with no continuation
    // byte after it. The result is checked as a whole, so the good "Name: " part is not returned
    // either.
    EXPECT_EQ(DUILocalizedFormat("@&!*@*@(msg.x)Name: %s", "\xC3("), nullptr);
    EXPECT_EQ(DUILocalizedString("@&!*@*@(msg.x)\xFF"), nullptr);
}

TEST_F(DUILocalizedTest, SplitsTheFirstSentence)
{
    // A stop, "?" or "!" ends the sentence when white space follows, so "1.5" and "a.b.c" stay
    // whole. Runs such as "..." and "?!" do not end it. A newline does, and so does the
    // ideographic full stop with no space after it; U+2028 does not. Both parts are trimmed.
    struct Case {
        const char *text;
        const char *first;
        const char *rest;
    } cases[] = {
        {"The disk is full. Free some space.", "The disk is full.", "Free some space."},
        {"Version 1.5 is needed. Update it.", "Version 1.5 is needed.", "Update it."},
        {"Wait... then go... on", "Wait... then go... on", ""},
        {"Really?! Yes?! ", "Really?! Yes?!", ""},
        {"First line\nsecond line. Third.", "First line", "second line. Third."},
        {"No end at all", "No end at all", ""},
        {"Why? Because.", "Why?", "Because."},
        {"Stop!\n\n  Then more", "Stop!", "Then more"},
        {"Ends with a stop.", "Ends with a stop.", ""},
        {"  padded .  rest  ", "padded .", "rest"},
        {"a.b.c", "a.b.c", ""},
        {"\xE7\xB5\x82\xE3\x80\x82\xE6\xAC\xA1", "\xE7\xB5\x82\xE3\x80\x82", "\xE6\xAC\xA1"},
        {"Line\xE2\x80\xA8next. x", "Line\xE2\x80\xA8next.", "x"},
        {"", "", ""},
        {"\n", "", ""},
        {".", ".", ""},
    };
    for (const Case &c : cases) {
        // Starting from null makes an output that was not written show up as "(nil)", which no row
        // expects.
        NSString *first = nullptr;
        NSString *rest = nullptr;
        DUISplitMessageText(NSString::stringWithUTF8String(c.text), &first, &rest);
        EXPECT_EQ(TextOrNil(first), c.first) << c.text;
        EXPECT_EQ(TextOrNil(rest), c.rest) << c.text;
    }
}

TEST_F(DUILocalizedTest, SplitOfNilIsEmpty)
{
    NSString *first = nullptr;
    NSString *rest = nullptr;
    DUISplitMessageText(nullptr, &first, &rest);
    EXPECT_EQ(TextOrNil(first), "");
    EXPECT_EQ(TextOrNil(rest), "");
    // A caller that wants one part may pass NULL for the other.
    DUISplitMessageText(NSString::stringWithUTF8String("A. B"), NULL, &rest);
    EXPECT_EQ(TextOrNil(rest), "B");
}

}  // namespace
