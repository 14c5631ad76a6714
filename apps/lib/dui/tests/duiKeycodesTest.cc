// Key codes against the built-in US layout and the ISO and JIS fixture layouts: the key-code
// table with its ISO exchange, characters of keys, and the display texts of keys and modifiers.
#include <gtest/gtest.h>

#include <string>

#include "../../../../platform/carbon/tests/keyboardLayoutFixtures.h"
#include "duiKeycodes.h"
#include "logCapture.h"
#include "nsTextOrNil.h"
#include "quartzEventSource.h"
#include "unicode.h"

using ombrix::test::TextOrNil;

using ombrix::test::LogCapture;

namespace {

// The tests share one process-wide current layout, so the fixture goes back to the US layout
// before each of them; a test may then leave German or Japanese selected without cleaning up.
class DUIKeycodesTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        carbonTest::SelectLayout(kCarbonUSLayoutID);
    }
    // The last test turns the event source off. Turning it on again here, not at the end of that
    // test's body, also covers a body that stops early.
    void TearDown() override { QuartzEventSource_SetAvailable(TRUE); }
    NSAutoreleasePool pool;
};

TEST_F(DUIKeycodesTest, ScancodesOfKeyCodesFollowTheKeyboard)
{
    // Codes 10 and 50 trade places on the ISO layout: US gives 0x56 and 0x29, German 0x29 and
    // 0x56, while JIS keeps 0x56 for code 10. Codes 52 and 76 share 0x11c, so a scancode does not
    // name one key code. A result of 0 means no scancode, as for 127 and the far too large 500.
    const struct {
        const char *layout;
        uint16 keyCode;
        uint16 scancode;
    } cases[] = {
        {kCarbonUSLayoutID, 0, 0x1e},
        {kCarbonUSLayoutID, 10, 0x56},
        {kCarbonUSLayoutID, 50, 0x29},
        {kCarbonUSLayoutID, 52, 0x11c},
        {kCarbonUSLayoutID, 76, 0x11c},
        {kCarbonUSLayoutID, 55, 0x15b},
        {kCarbonUSLayoutID, 61, 0x138},
        {kCarbonUSLayoutID, 113, 0x100},
        {kCarbonUSLayoutID, 117, 0x153},
        {kCarbonUSLayoutID, 126, 0x148},
        {kCarbonUSLayoutID, 127, 0},
        {kCarbonUSLayoutID, 500, 0},
        {carbonTest::kGermanLayoutID, 10, 0x29},
        {carbonTest::kGermanLayoutID, 50, 0x56},
        {carbonTest::kGermanLayoutID, 0, 0x1e},
        {carbonTest::kJapaneseLayoutID, 10, 0x56},
        {carbonTest::kJapaneseLayoutID, 102, 0x3a},
        {carbonTest::kJapaneseLayoutID, 104, 0x70},
    };
    for (const auto &c : cases) {
        carbonTest::SelectLayout(c.layout);
        EXPECT_EQ(c.scancode, DUIKeycodesScancodeForMacKeyCode(c.keyCode))
            << c.layout << " " << c.keyCode;
    }
}

TEST_F(DUIKeycodesTest, CharactersOfKeysOnTheCurrentLayout)
{
    EXPECT_EQ("a", TextOrNil(DUIKeycodesStringForMacKeyCode(0, false)));
    EXPECT_EQ("A", TextOrNil(DUIKeycodesStringForMacKeyCode(0, true)));
    EXPECT_EQ("\n", TextOrNil(DUIKeycodesStringForMacKeyCode(36, false)));
    // An empty string and nil differ: key 56 is Shift, a key that types nothing, whereas nothing
    // is known of 200.
    EXPECT_EQ("", TextOrNil(DUIKeycodesStringForMacKeyCode(56, false)));
    EXPECT_EQ("(nil)", TextOrNil(DUIKeycodesStringForMacKeyCode(200, false)));

    // Letters are looked up by their capital: 'A' gives 0x1e but 'a' gives 0, and the German
    // capital 0xd6 is found where its small form 0xf6 is not.
    const struct {
        const char *layout;
        UniChar character;
        uint16 scancode;
    } cases[] = {
        {kCarbonUSLayoutID, 'A', 0x1e},
        {kCarbonUSLayoutID, 'a', 0},
        {kCarbonUSLayoutID, 'Z', 0x2c},
        {kCarbonUSLayoutID, '5', 0x6},
        {kCarbonUSLayoutID, '`', 0x29},
        {carbonTest::kGermanLayoutID, 'Z', 0x15},
        {carbonTest::kGermanLayoutID, 'Y', 0x2c},
        {carbonTest::kGermanLayoutID, 0xd6, 0x27},  // the O with diaeresis
        {carbonTest::kGermanLayoutID, 0xf6, 0},
        {kCarbonUSLayoutID, 'Z', 0x2c},  // back: the cache follows the layout
    };
    // Row order matters. 'Z' is 0x2c on US, then 0x15 on German; a cache left over from German
    // would answer 0x15 in the last row as well.
    for (const auto &c : cases) {
        carbonTest::SelectLayout(c.layout);
        EXPECT_EQ(c.scancode, DUIKeycodesScancodeForCharacter(c.character))
            << c.layout << " " << c.character;
    }
    carbonTest::SelectLayout(kCarbonUSLayoutID);
    EXPECT_EQ('1', DUIKeycodesCharacterForScancode(0x2, false));
    EXPECT_EQ('!', DUIKeycodesCharacterForScancode(0x2, true));
    // Without Shift a letter still comes back as its capital, while the digit key gives '1' and
    // needs Shift for '!'.
    EXPECT_EQ('Q', DUIKeycodesCharacterForScancode(0x10, false));
    EXPECT_EQ(0, DUIKeycodesCharacterForScancode(0x2a, false));  // Shift
    EXPECT_EQ(0, DUIKeycodesCharacterForScancode(0x1ff, false));
}

TEST_F(DUIKeycodesTest, DisplayTextsOfKeysAndModifiers)
{
    // The flag picks the wording for one and the same key, as with 0x15b. Scancode 0 means no key
    // and has an empty text, unlike the unknown 0x1ff, which is shown as a placeholder.
    const struct {
        uint16 scancode;
        bool mac;
        const char *text;
    } keys[] = {
        {0, false, ""},
        {0, true, ""},
        {0x15b, false, "Left Windows"},
        {0x15b, true, "Left \u2318"},
        {0x138, true, "Right Option"},
        {0x138, false, "Right Alt (AltGr)"},
        {0x45, true, "Clear (Num Lock)"},
        {0x2b, false, "\\"},
        {0x49, false, "Num Pad Page Up  (9)"},
        {0x70, false, "\u3072\u3089\u304c\u306a (Hiragana)"},
        {0x1e, false, "A"},  // from the layout
        {0x2, true, "1"},
        {0x1ff, false, "<?>"},
    };
    for (const auto &c : keys) {
        EXPECT_EQ(c.text, TextOrNil(DUIKeyCodeDisplayString(c.scancode, c.mac))) << c.scancode;
    }
    // One name is given even when several bits are set. PC order is Control (0x2), Alt (0x1),
    // Windows (0x8): 0xd lacks 0x2, so Alt wins over Windows. On the Mac 0x8 comes first, then
    // 0x2, then 0x1. Bits outside these give nil.
    const struct {
        int mask;
        bool mac;
        const char *text;
    } modifiers[] = {
        {0xf, false, "Control"}, {0xd, false, "Alt"},    {0x8, false, "Windows"},
        {0xf, true, "\u2318"},   {0x3, true, "Control"}, {0x1, true, "Option"},
        {0x0, false, "(nil)"},   {0x10, true, "(nil)"},
    };
    for (const auto &c : modifiers) {
        EXPECT_EQ(c.text, TextOrNil(DUIKeycodesModifierDisplayString(c.mask, c.mac))) << c.mask;
    }
}

TEST_F(DUIKeycodesTest, KeyboardTypeFromTheEventSourceAndItsFailure)
{
    carbonTest::SelectLayout(carbonTest::kJapaneseLayoutID);
    EXPECT_EQ((uint32)kKeyboardTypeJIS, DUIKeycodesGetKeyboardType());
    // The capture has to exist before the failing call, or the message would be gone by the time
    // it is searched for.
    LogCapture log;
    QuartzEventSource_SetAvailable(FALSE);
    EXPECT_EQ(0u, DUIKeycodesGetKeyboardType());
    EXPECT_NE(std::string::npos,
              log.text().find("DUIKeycodesGetKeyboardType: CGEventSourceCreate failed.\n"));
    // The translation goes on with keyboard type 0.
    EXPECT_EQ("a", TextOrNil(DUIKeycodesStringForMacKeyCode(0, false)));
}

}  // namespace
