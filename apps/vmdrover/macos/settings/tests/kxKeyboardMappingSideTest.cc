// One side of a key mapping as the preferences judge and show it: emptiness, modifiers only,
// the key count, setting a key (a letter becomes the character), the display pieces of each
// side, and the send-key menu against the list of keys a guest can be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "foundationValues.h"
#include "keyboardLayouts.h"
#include "kxKeyboardMappingSide.h"
#include "nsTextOrNil.h"

using ombrix::test::TextOrNil;

namespace {

DUIKeyboardAndMouseMappingInfo *Side(const char *mapping, bool host)
{
    // An empty string is passed as a null mapping, which gives an empty side. The check here does
    // not stop the test, so callers that go on to use the side assert it again.
    auto *side = DUIKeyboardAndMouseMappingInfo::infoWithMappingString(
        *mapping != 0 ? NSString::stringWithUTF8String(mapping) : nullptr, host);
    EXPECT_NE(nullptr, side) << mapping;
    return side;
}

class KXKeyboardMappingSideTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Letters depend on the keyboard layout: under the US one key code 0x2E becomes C and 0x10
        // becomes Q, as the cases below expect.
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        logo = (new NSImage)->initWithSize(NSMakeSize(16, 16));
        // Naming the image registers it, so the guest's Windows key can be found and shown as a
        // logo without the application's resources.
        logo->setName("windows_logo_small");
    }
    void TearDown() override { NSRelease(logo); }
    NSAutoreleasePool pool;
    NSImage *logo = nullptr;
};

// Each modifier and each key or letter counts as one, so "CONTROL ALT 0x153" is three. Mouse
// buttons and commands add nothing to the count, yet they make a side neither empty nor modifiers
// only: "CONTROL Mouse1" counts one and "Fullscreen" none. An empty side is not modifiers only
// either.
TEST_F(KXKeyboardMappingSideTest, StateOfASide)
{
    const struct {
        const char *mapping;
        bool host;
        bool empty;
        bool modifiersOnly;
        int keyCount;
    } cases[] = {
        {"", true, true, false, 0},
        {"GUI", true, false, true, 1},
        {"CONTROL ALT", true, false, true, 2},
        {"GUI C", true, false, false, 2},
        {"0x64", true, false, false, 1},
        {"CONTROL ALT 0x153", false, false, false, 3},
        {"SHIFT CONTROL ALT GUI 0x42 0x43", false, false, false, 6},
        {"Mouse2", false, false, false, 0},
        {"CONTROL Mouse1", true, false, false, 1},
        {"Fullscreen", false, false, false, 0},
    };
    for (const auto &c : cases) {
        DUIKeyboardAndMouseMappingInfo *side = Side(c.mapping, c.host);
        ASSERT_NE(nullptr, side);
        EXPECT_EQ(c.empty, KXMappingIsEmpty(side)) << c.mapping;
        EXPECT_EQ(c.modifiersOnly, KXMappingIsModifiersOnly(side)) << c.mapping;
        EXPECT_EQ(c.keyCount, KXMappingKeyCount(side)) << c.mapping;
    }
}

// A side holds one key besides its modifiers: a letter as its character, any other key as its
// only key code.
TEST_F(KXKeyboardMappingSideTest, SettingAKeyReplacesTheOldOne)
{
    // Modifiers, a mouse button and a command survive the change, while all earlier keys and
    // letters go: "SHIFT 0x42 0x43" given 0x153 keeps only SHIFT and the new key. 0x0F has no
    // letter, so it stays a key code.
    const struct {
        const char *before;
        uint16 key;
        const char *after;
    } cases[] = {
        {"", 0x2E, "C"},
        {"GUI 0x42", 0x2E, "GUI C"},
        {"CONTROL C", 0x42, "CONTROL 0x42"},
        {"SHIFT 0x42 0x43", 0x153, "SHIFT 0x153"},
        {"Mouse2 ALT", 0x0F, "Mouse2 ALT 0xf"},
        {"Quit GUI", 0x10, "Quit GUI Q"},
    };
    for (const auto &c : cases) {
        DUIKeyboardAndMouseMappingInfo *side = Side(c.before, true);
        ASSERT_NE(nullptr, side);
        KXMappingSetKey(side, c.key);
        // The expected text is parsed into a side as well, so both strings come from the same
        // formatter and the order of words in the table does not matter.
        DUIKeyboardAndMouseMappingInfo *expected = Side(c.after, true);
        EXPECT_EQ(TextOrNil(expected->mappingString()), TextOrNil(side->mappingString()))
            << c.before;
    }
}

TEST_F(KXKeyboardMappingSideTest, ClearingLeavesAnEmptySide)
{
    // The side starts with a command, a mouse button, two modifiers, a key code and a letter, so a
    // kind that clearing forgot would show up in the mapping string.
    DUIKeyboardAndMouseMappingInfo *side = Side("Settings Mouse3 SHIFT GUI 0x42 X", true);
    ASSERT_NE(nullptr, side);
    KXMappingClear(side);
    EXPECT_TRUE(KXMappingIsEmpty(side));
    EXPECT_EQ("", TextOrNil(side->mappingString()));
}

// Pieces in order: command, modifiers (Command Shift Control Option), mouse button, keys, the
// letter; the guest's Windows key is the logo image.
TEST_F(KXKeyboardMappingSideTest, DisplayPiecesOfEachSide)
{
    // The same mapping reads differently on each side: 0x152 is Help on the host and Insert on the
    // guest, and ALT is Option or Alt. Modifiers come out in display order, however the mapping
    // lists them. With withModifiers false only the key remains, as in the second 0x153 case.
    const struct {
        const char *mapping;
        bool host;
        bool withModifiers;
        std::vector<std::string> pieces;  // "[image]" for an image
        const char *text;
    } cases[] = {
        {"GUI C", true, true, {"⌘", "C"}, "⌘ - C"},
        {"GUI C", false, true, {"[windows_logo_small]", "C"}, "Windows - C"},
        {"ALT CONTROL SHIFT GUI 0x42",
         true,
         true,
         {"⌘", "Shift", "Control", "Option", "F8"},
         "⌘ - Shift - Control - Option - F8"},
        {"ALT CONTROL 0x153",
         false,
         true,
         {"Control", "Alt", "⌦ (Forward Delete)"},
         "Control - Alt - ⌦ (Forward Delete)"},
        {"ALT CONTROL 0x153", false, false, {"⌦ (Forward Delete)"}, "⌦ (Forward Delete)"},
        {"0x152", true, true, {"Help"}, "Help"},
        {"0x152", false, true, {"Insert"}, "Insert"},
        {"CONTROL Mouse1", true, true, {"Control", "Primary Button"}, "Control - Primary Button"},
        {"Mouse2", false, true, {"Secondary Button"}, "Secondary Button"},
        {"Mouse5", false, true, {"Button 5"}, "Button 5"},
        {"CycleWindowReverse",
         false,
         true,
         {"Cycle Through Windows, Reverse"},
         "Cycle Through Windows, Reverse"},
        {"", true, true, {}, ""},
    };
    for (const auto &c : cases) {
        DUIKeyboardAndMouseMappingInfo *side = Side(c.mapping, c.host);
        ASSERT_NE(nullptr, side);
        std::vector<std::string> pieces;
        NSArray *array = KXMappingDisplayComponents(side, c.withModifiers);
        for (CFIndex i = 0; i < array->count(); i++) {
            id piece = array->objectAtIndex(i);
            // A piece is either an image or a string, so the image is reduced to its name in
            // brackets to compare both kinds in one list of strings.
            if (auto *image = dynamic_cast<NSImage *>(piece)) {
                pieces.push_back("[" + image->name() + "]");
            } else {
                pieces.push_back(TextOrNil(dynamic_cast<NSString *>(piece)));
            }
        }
        EXPECT_EQ(c.pieces, pieces) << c.mapping << (c.host ? " host" : " guest");
        // The text joins the pieces with " - " and needs a word where the list has an image, so
        // the guest's "GUI C" becomes "Windows - C".
        EXPECT_EQ(c.text, TextOrNil(KXMappingDisplayString(side, c.withModifiers))) << c.mapping;
    }
}

// A null command name still yields a text. Only buttons 1 and 2 have names of their own in these
// tests; the others, 0 included, are shown by number.
TEST_F(KXKeyboardMappingSideTest, UnknownCommandsAndMouseButtonsHaveTexts)
{
    EXPECT_EQ("Unknown Command", TextOrNil(KXApplicationCommandDisplayName(nullptr)));
    EXPECT_EQ("Grab Mouse and Keyboard",
              TextOrNil(KXApplicationCommandDisplayName(NSString::stringWithUTF8String("Grab"))));
    EXPECT_EQ("Button 0", TextOrNil(KXMouseButtonDisplayName(0)));
    EXPECT_EQ("Button 3", TextOrNil(KXMouseButtonDisplayName(3)));
}

// The 27 entries and their key codes as the keys a guest can be sent are listed, with the
// host's names.
TEST_F(KXKeyboardMappingSideTest, TheSendKeyMenu)
{
    // The tag carries the key code to send. No key here has code 0, which leaves 0 free to mark
    // the separators in this table.
    const struct {
        int tag;  // 0: a separator
        const char *title;
    } expected[] = {
        {0x152, "Help"},
        {0x147, "Home"},
        {0x14F, "End"},
        {0x153, "⌦ (Forward Delete)"},
        {0, ""},
        {0x3A, "Caps Lock"},
        {0x45, "Clear (Num Lock)"},
        {0x46, "Scroll Lock"},
        {0x137, "Print Scrn"},
        {0x100, "Pause"},
        {0x146, "Break"},
        {0x15D, "Menu"},
        {0, ""},
        {0x42, "F8"},
        {0x43, "F9"},
        {0x44, "F10"},
        {0x57, "F11"},
        {0x58, "F12"},
        {0, ""},
        {0x64, "F13"},
        {0x65, "F14"},
        {0x66, "F15"},
        {0x67, "F16"},
        {0, ""},
        {0x79, "変換 (Henkan)"},
        {0x7B, "無変換 (Muhenkan)"},
        {0x70, "ひらがな (Hiragana)"},
    };
    // The caller owns the returned menu and releases it at the end.
    NSMenu *menu = KXCreateSendKeyMenu();
    EXPECT_EQ("", menu->title());
    const auto &items = menu->itemArray();
    // The sizes must match before the loop, which uses the menu's index to read the table.
    ASSERT_EQ(std::size(expected), items.size());
    for (size_t i = 0; i < items.size(); i++) {
        NSMenuItem *item = items[i];
        if (expected[i].tag == 0) {
            EXPECT_TRUE(item->isSeparatorItem()) << i;
            continue;
        }
        EXPECT_FALSE(item->isSeparatorItem()) << i;
        EXPECT_EQ(expected[i].title, item->title()) << i;
        EXPECT_EQ(expected[i].tag, item->tag()) << i;
        // All keys share one action, so the handler can tell them apart only by the tag.
        EXPECT_EQ(sel_registerName("onSendKey:"), item->action()) << i;
        // With a nil target the action travels the responder chain to whichever object handles it.
        EXPECT_EQ(nullptr, item->target()) << i;
        // An equivalent here would make the menu react to key presses on the host.
        EXPECT_EQ("", item->keyEquivalent()) << i;
    }
    menu->release();
}

}  // namespace
