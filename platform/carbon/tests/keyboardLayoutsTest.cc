/*
 * Checks what keys type under the US, German and Japanese layouts, and how bad arguments are
 * refused. Typed translates one key press through the current layout, so each case selects its
 * layout first. The selection is shared by the process and stays in force after a test, which is
 * why both tests select a layout before they look at anything.
 */
#include <gtest/gtest.h>

#include <string>

#include "keyboardLayoutFixtures.h"

namespace {

// The characters of one key of the current layout, "" when it types none.
std::u16string Typed(uint16 keyCode, bool shift)
{
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    UniChar chars[4] = {};
    // The length and the dead key state start at values no key here should yield, so a translation
    // that leaves them unwritten shows up in the result.
    UniCharCount length = 9;
    uint32 dead = 5;
    OSStatus status = UCKeyTranslate(TISGetUnicodeKeyLayoutData(source), keyCode, kUCKeyActionDown,
                                     shift ? kUCKeyModifierShift : 0, LMGetKbdType(), 0, &dead, 4,
                                     &length, chars);
    TISInputSourceRelease(source);
    EXPECT_EQ(noErr, status);
    EXPECT_EQ(0u, dead);
    // The length bounds the string, so a key that types nothing gives "" with a length of 0.
    return std::u16string((const char16_t *)chars, length);
}

TEST(KeyboardLayouts, EachLayoutTypesItsCharactersAndReportsItsKeyboard)
{
    const struct {
        const char *id;
        uint16 keyCode;
        bool shift;
        std::u16string typed;
        uint32 layoutType;
    } cases[] = {
        {kCarbonUSLayoutID, 0, false, u"a", kKeyboardANSI},
        {kCarbonUSLayoutID, 0, true, u"A", kKeyboardANSI},
        {kCarbonUSLayoutID, 18, true, u"!", kKeyboardANSI},
        {kCarbonUSLayoutID, 36, false, u"\r", kKeyboardANSI},
        {kCarbonUSLayoutID, 56, false, u"", kKeyboardANSI},  // Shift types nothing
        {carbonTest::kGermanLayoutID, 6, false, u"y", kKeyboardISO},
        {carbonTest::kGermanLayoutID, 41, true, u"\u00d6", kKeyboardISO},
        {carbonTest::kJapaneseLayoutID, 93, false, u"\u00a5", kKeyboardJIS},
    };
    for (const auto &c : cases) {
        // Registers the layouts before selecting, so the cases can run in any order.
        carbonTest::SelectLayout(c.id);
        TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
        ASSERT_NE(nullptr, source);
        EXPECT_STREQ(c.id, TISGetInputSourceID(source));
        TISInputSourceRelease(source);
        EXPECT_EQ(c.typed, Typed(c.keyCode, c.shift)) << c.id << " " << c.keyCode;
        EXPECT_EQ(c.layoutType, KBGetLayoutType(LMGetKbdType())) << c.id;
    }
}

TEST(KeyboardLayouts, BadArgumentsAreRefused)
{
    carbonTest::SelectLayout(kCarbonUSLayoutID);
    // A failed selection must keep the current layout, which the identifier read below confirms is
    // still the US one.
    EXPECT_FALSE(CarbonKeyboardLayout_Select("com.example.none"));
    EXPECT_FALSE(CarbonKeyboardLayout_Select(nullptr));
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    EXPECT_STREQ(kCarbonUSLayoutID, TISGetInputSourceID(source));
    UniChar c[1];
    UniCharCount length = 7;
    uint32 dead = 0;
    const UCKeyboardLayout *layout = TISGetUnicodeKeyLayoutData(source);
    // Key code 128 is out of range; the length must drop from 7 to 0 so a caller does not read
    // characters that were never written.
    EXPECT_EQ(kUCInvalidKeyCode, UCKeyTranslate(layout, 128, 0, 0, 0, 0, &dead, 1, &length, c));
    EXPECT_EQ(0u, length);
    // Key 0 types one character, which a capacity of 0 cannot hold.
    EXPECT_EQ(kUCOutputBufferTooSmall, UCKeyTranslate(layout, 0, 0, 0, 0, 0, &dead, 0, &length, c));
    EXPECT_EQ(paramErr, UCKeyTranslate(nullptr, 0, 0, 0, 0, 0, &dead, 1, &length, c));
    TISInputSourceRelease(source);
    EXPECT_EQ(kKeyboardUnknown, KBGetLayoutType(7));
    // A layout without an input source identifier could not be selected later, so registering it
    // fails.
    UCKeyboardLayout unnamed = {};
    EXPECT_FALSE(CarbonKeyboardLayout_Register(&unnamed));
}

}  // namespace
