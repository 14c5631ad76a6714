// The sheet that edits a mapping's two sides, on a parent window with the scripted user: when
// OK may be pressed for each type, edits through the modifier segments, the key lists and keys
// typed into a key box, Clear, and what the target hears when the sheet ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitPopUpButton.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "foundationValues.h"
#include "keyboardLayouts.h"
#include "kxKeyboardEditKeysWindowController.h"
#include "scriptedUser.h"

namespace {

const unsigned short kKeyC = 8;

DUIKeyboardAndMouseMappingInfo *Side(const char *mapping, bool host)
{
    auto *side = DUIKeyboardAndMouseMappingInfo::infoWithMappingString(
        *mapping != 0 ? NSString::stringWithUTF8String(mapping) : nullptr, host);
    EXPECT_NE(nullptr, side) << mapping;
    return side;
}

std::string Mapping(DUIKeyboardAndMouseMappingInfo *side)
{
    return side != nullptr ? side->mappingString()->UTF8String() : "(nil)";
}

class Target : public NSObject, public KXKeyboardEditKeysSheetTarget {
public:
    void onKeyboardEditKeysSheetDone(KXKeyboardEditKeysWindowController *sheet, id context,
                                     int code) override
    {
        ends.push_back(code);
        this->context = context;
        host = Mapping(sheet->hostMapping());
        guest = Mapping(sheet->guestMapping());
    }
    std::vector<int> ends;
    id context = nullptr;
    std::string host, guest;
};

class KXKeyboardEditKeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        parent = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 600, 400), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        parent->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        if (sheet != nullptr && parent->attachedSheet() != nullptr) {
            sheet->onCancel(nullptr);
        }
        parent->close();
        parent->release();
    }
    KXKeyboardEditKeysWindowController *Open(const char *host, const char *guest, int type,
                                             id context = nullptr)
    {
        sheet = KXKeyboardEditKeysWindowController::beginSheetModalForWindow(
            parent, &target, context, Side(host, true), Side(guest, false), type);
        EXPECT_EQ(sheet->window(), parent->attachedSheet());
        return sheet;
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    Target target;
    NSWindow *parent = nullptr;
    KXKeyboardEditKeysWindowController *sheet = nullptr;
};

TEST_F(KXKeyboardEditKeysTest, WhenOKMayBePressed)
{
    const struct {
        int type;
        const char *host;
        const char *guest;
        bool ok;
    } cases[] = {
        // The same letter with Command and Windows is no mapping at all.
        {0, "GUI C", "GUI C", false},
        {0, "GUI 0x42", "GUI 0x42", true},
        {0, "GUI C", "CONTROL C", true},
        // One modifier alone to a key; two modifiers alone are refused.
        {0, "GUI", "0x153", true},
        {0, "GUI SHIFT", "0x153", false},
        {0, "GUI SHIFT", "CONTROL", false},
        // The guest side may not need more keys than the host side.
        {0, "0x64", "CONTROL ALT 0x153", false},
        {0, "CONTROL ALT 0x64", "CONTROL ALT 0x153", true},
        {0, "", "0x153", false},
        {0, "0x64", "", false},
        {1, "", "Mouse2", false},
        {1, "CONTROL Mouse1", "Mouse2", true},
        {1, "CONTROL", "Mouse2", true},
        {2, "0x42", "Fullscreen", false},
        {2, "GUI 0x42", "Fullscreen", true},
        {3, "GUI 0x42", "0x42", false},
    };
    for (const auto &c : cases) {
        Open(c.host, c.guest, c.type);
        ASSERT_NE(nullptr, sheet->okButton());
        EXPECT_EQ(c.ok, sheet->okButton()->isEnabled())
            << c.type << " " << c.host << " -> " << c.guest;
        // OK refused stays up; Cancel ends it.
        sheet->onOK(nullptr);
        EXPECT_EQ(c.ok, parent->attachedSheet() == nullptr) << c.host << " -> " << c.guest;
        if (parent->attachedSheet() != nullptr) {
            sheet->onCancel(nullptr);
        }
        EXPECT_EQ(nullptr, parent->attachedSheet());
    }
    EXPECT_EQ(std::size(cases), target.ends.size());
}

// Segments, the key list and a typed key build the mapping; OK hands the sides to the target
// with the context.
TEST_F(KXKeyboardEditKeysTest, AKeyMappingBuiltWithTheControls)
{
    auto *context = NSString::stringWithUTF8String("mapping 7");
    Open("", "", 0, context);
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_EQ(nullptr, sheet->dialogPrompt());
    EXPECT_EQ(nullptr, sheet->hostMouseButtonControl());

    // Host: Control (segment 1) and Command (segment 3), then F13 from the list.
    sheet->hostModifiersControl()->clickSegment(1);
    sheet->hostModifiersControl()->clickSegment(3);
    KXKeyboardShortcutComboBox *hostBox = sheet->hostKeyComboBox();
    ASSERT_EQ(13, hostBox->numberOfItems());
    EXPECT_EQ("Help", hostBox->itemObjectValueAtIndex(0)->UTF8String());
    EXPECT_EQ("F13", hostBox->itemObjectValueAtIndex(8)->UTF8String());
    hostBox->chooseItemAtIndex(8);
    EXPECT_EQ("CONTROL GUI 0x64", Mapping(sheet->hostMapping()));
    EXPECT_EQ("⌘ - Control - F13", sheet->hostTitleTextField()->stringValue());

    // Guest: Windows is segment 2 there; the letter is typed into the key box.
    KXKeyboardShortcutComboBox *guestBox = sheet->guestKeyComboBox();
    ASSERT_EQ(24, guestBox->numberOfItems());
    EXPECT_EQ("Insert", guestBox->itemObjectValueAtIndex(0)->UTF8String());
    EXPECT_EQ("Right Alt (AltGr)", guestBox->itemObjectValueAtIndex(11)->UTF8String());
    sheet->guestModifiersControl()->clickSegment(2);
    guestBox->selectText(nullptr);
    ASSERT_EQ(sheet->shortcutFieldEditor(), sheet->window()->firstResponder());
    user.sendEvent(
        NSEvent::keyEvent(NSEventTypeKeyDown, 0, sheet->window()->windowNumber(), "c", kKeyC));
    EXPECT_EQ("GUI C", Mapping(sheet->guestMapping()));
    EXPECT_EQ("C", guestBox->stringValue());
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    // Other fields get the window's own editor.
    EXPECT_EQ(nullptr, sheet->windowWillReturnFieldEditor(sheet->window(), sheet->okButton()));

    sheet->onOK(nullptr);
    EXPECT_EQ(nullptr, parent->attachedSheet());
    EXPECT_EQ(std::vector<int>{1}, target.ends);
    EXPECT_EQ(context, target.context);
    EXPECT_EQ("CONTROL GUI 0x64", target.host);
    EXPECT_EQ("GUI C", target.guest);
}

TEST_F(KXKeyboardEditKeysTest, AMouseShortcutAndClear)
{
    Open("CONTROL Mouse1", "Mouse2", 1);
    ASSERT_NE(nullptr, sheet->dialogPrompt());
    EXPECT_EQ("Choose a shortcut to send a Secondary Button.",
              sheet->dialogPrompt()->stringValue());
    NSPopUpButton *buttons = sheet->hostMouseButtonControl();
    ASSERT_NE(nullptr, buttons);
    ASSERT_EQ(3, buttons->cell()->numberOfItems());
    EXPECT_EQ("Button 3", buttons->cell()->itemAtIndex(2)->title());
    EXPECT_EQ(0, buttons->cell()->indexOfSelectedItem());
    EXPECT_TRUE(sheet->hostModifiersControl()->isSelectedForSegment(1));
    buttons->cell()->selectItemAtIndex(2);
    sheet->onHostMouseButtonChanged(buttons);
    EXPECT_EQ("Mouse3 CONTROL", Mapping(sheet->hostMapping()));
    sheet->onClear(nullptr);
    EXPECT_EQ("", Mapping(sheet->hostMapping()));
    EXPECT_EQ("", Mapping(sheet->guestMapping()));
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    sheet->onCancel(nullptr);
    EXPECT_EQ(std::vector<int>{0}, target.ends);

    Open("GUI 0x42", "Fullscreen", 2);
    EXPECT_EQ("Choose a shortcut for Full Screen.", sheet->dialogPrompt()->stringValue());
    sheet->onClear(nullptr);
    EXPECT_EQ("", Mapping(sheet->hostMapping()));
    EXPECT_EQ("Fullscreen", Mapping(sheet->guestMapping()));
    sheet->onCancel(nullptr);
}

}  // namespace
