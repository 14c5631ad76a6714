// The controls that show and capture a mapping side: keys pressed into a key combo box through
// the window's field editor (a letter stored as the character, repeats ignored, Tab taken as a
// key rather than moving on), the field that shows the side, and the cell's row of pieces cut
// off with an ellipsis where the column ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "keyboardLayouts.h"
#include "kxShortcutTextField.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

// Mac virtual key codes.
const unsigned short kKeyA = 0;
const unsigned short kKeyC = 8;
const unsigned short kKeyTab = 48;
const unsigned short kKeyF8 = 100;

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

// The window's delegate lends the shortcut editor to the combo boxes; the controls' target
// counts actions.
class Host : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXShortcutTextFieldTestHost", &NSObject::Class(),
                                      {{"windowWillReturnFieldEditor:toObject:", "@@:@@",
                                        [](id self, NSInvocation &inv) {
                                            auto *host = static_cast<Host *>(self);
                                            bool box = dynamic_cast<KXKeyboardShortcutComboBox *>(
                                                           inv.arguments()[1].object) != nullptr;
                                            return NSArgument::Object(box ? host->editor : nullptr);
                                        }},
                                       {"onKey:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Host *>(self)->actions++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    KXShortcutFieldEditor *editor = nullptr;
    int actions = 0;
};

class KXShortcutTextFieldTest : public testing::Test {
protected:
    void SetUp() override
    {
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        host.editor = new KXShortcutFieldEditor;
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 200), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->setDelegate(&host);
        box = new KXKeyboardShortcutComboBox;
        box->setFrame(NSMakeRect(10, 10, 200, 24));
        box->setEditable(true);
        box->setTarget(&host);
        box->setAction(sel_registerName("onKey:"));
        other = new NSTextField;
        other->setFrame(NSMakeRect(10, 50, 200, 24));
        other->setEditable(true);
        window->contentView()->addSubview(box);
        window->contentView()->addSubview(other);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        window->setDelegate(nullptr);
        window->close();
        window->release();
        box->release();
        other->release();
        host.editor->release();
    }
    void Type(unsigned short keyCode, bool repeat = false)
    {
        user.sendEvent(
            NSEvent::keyEvent(NSEventTypeKeyDown, 0, window->windowNumber(), "", keyCode, repeat));
        user.sendEvent(
            NSEvent::keyEvent(NSEventTypeKeyUp, 0, window->windowNumber(), "", keyCode, repeat));
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    Host host;
    NSWindow *window = nullptr;
    KXKeyboardShortcutComboBox *box = nullptr;
    NSTextField *other = nullptr;
};

TEST_F(KXShortcutTextFieldTest, KeysPressedIntoTheComboBoxBecomeItsSidesKey)
{
    DUIKeyboardAndMouseMappingInfo *side = Side("CONTROL 0x42", true);
    box->setShortcut(side);
    box->selectItemAtIndex(-1);
    box->selectText(nullptr);
    ASSERT_EQ(host.editor, window->firstResponder());
    EXPECT_EQ(side, host.editor->shortcut());
    EXPECT_EQ("F8", host.editor->string());

    const struct {
        unsigned short keyCode;
        bool repeat;
        const char *mapping;
        const char *text;
        int actions;
    } steps[] = {
        {kKeyC, false, "CONTROL C", "C", 1},
        // Held down: the repeats change nothing.
        {kKeyA, true, "CONTROL C", "C", 1},
        {kKeyA, false, "CONTROL A", "A", 2},
        // Tab is a key like the others; the focus stays.
        {kKeyTab, false, "CONTROL 0xf", "Tab", 3},
        {kKeyF8, false, "CONTROL 0x42", "F8", 4},
    };
    for (const auto &s : steps) {
        Type(s.keyCode, s.repeat);
        EXPECT_EQ(s.mapping, Mapping(side)) << s.keyCode;
        EXPECT_EQ(s.text, box->stringValue()) << s.keyCode;
        EXPECT_EQ(s.actions, host.actions) << s.keyCode;
        EXPECT_EQ(host.editor, window->firstResponder()) << s.keyCode;
    }
    // The caller's side itself was edited.
    EXPECT_EQ(side, box->shortcut());
}

// A key typed over a chosen list entry deselects the entry: the list no longer claims the key.
TEST_F(KXShortcutTextFieldTest, TypingDeselectsTheChosenListEntry)
{
    struct Keys : KXShortcutComboBoxDataSource {
        long numberOfItemsInComboBox(KXKeyboardShortcutComboBox *) override { return 2; }
        NSString *comboBox(KXKeyboardShortcutComboBox *, long index) override
        {
            return NSString::stringWithUTF8String(index == 0 ? "F8" : "F9");
        }
    } keys;
    box->setDataSource(&keys);
    box->setShortcut(Side("", true));
    box->chooseItemAtIndex(1);
    EXPECT_EQ(1, box->indexOfSelectedItem());
    EXPECT_EQ(1, host.actions);
    box->chooseItemAtIndex(5);
    EXPECT_EQ(-1, box->indexOfSelectedItem());
    EXPECT_EQ(1, host.actions);
    box->chooseItemAtIndex(1);
    box->selectText(nullptr);
    Type(kKeyC);
    EXPECT_EQ(-1, box->indexOfSelectedItem());
    EXPECT_EQ("C", Mapping(box->shortcut()));
    box->setDataSource(nullptr);
}

// A field shown with the editor's side takes it and sends its action.
TEST_F(KXShortcutTextFieldTest, TheFieldShowsTheSide)
{
    auto *field = new KXKeyboardShortcutTextField;
    field->setTarget(&host);
    field->setAction(sel_registerName("onKey:"));
    field->setShortcut(Side("SHIFT GUI 0x42", true));
    EXPECT_EQ("⌘ - Shift - F8", field->stringValue());
    EXPECT_EQ("⌘ - Shift - F8", field->shortcutCell()->title());

    // From the interface file: a bezeled field's new cell shows plain text.
    auto *bezeled = new KXKeyboardShortcutTextField;
    bezeled->cell()->setBezeled(true);
    bezeled->setShortcut(Side("SHIFT GUI 0x42", true));
    bezeled->awakeFromNib();
    EXPECT_TRUE(bezeled->shortcutCell()->disableDrawingModifiers());
    EXPECT_TRUE(bezeled->shortcutCell()->isBezeled());
    EXPECT_EQ("F8", bezeled->shortcutCell()->title());

    DUIKeyboardAndMouseMappingInfo *typed = Side("ALT C", true);
    host.editor->setShortcut(typed);
    auto *note = new NSNotification("NSTextDidChangeNotification", host.editor, nullptr);
    field->textDidChange(note);
    note->release();
    EXPECT_EQ(typed, field->shortcut());
    EXPECT_EQ("Option - C", field->stringValue());
    EXPECT_EQ(1, host.actions);
    // Notifications from other editors are not the field's business.
    auto *stray = new NSNotification("NSTextDidChangeNotification", other, nullptr);
    field->textDidChange(stray);
    stray->release();
    EXPECT_EQ(1, host.actions);
    field->release();
    bezeled->release();
}

TEST_F(KXShortcutTextFieldTest, TheCellTakesSidesAsValuesAndCopiesThem)
{
    auto *cell = static_cast<KXKeyboardShortcutTextFieldCell *>(
        (new KXKeyboardShortcutTextFieldCell)->initTextCell(""));
    DUIKeyboardAndMouseMappingInfo *side = Side("CONTROL 0x153", false);
    cell->setObjectValue(side);
    EXPECT_EQ(side, cell->shortcut());
    EXPECT_EQ("Control - ⌦ (Forward Delete)", cell->title());
    auto *copy = static_cast<KXKeyboardShortcutTextFieldCell *>(cell->copyWithZone(nullptr));
    ASSERT_NE(nullptr, copy->shortcut());
    EXPECT_NE(side, copy->shortcut());
    EXPECT_EQ(Mapping(side), Mapping(copy->shortcut()));
    // A plain value is text.
    cell->setObjectValue(NSString::stringWithUTF8String("Language"));
    EXPECT_EQ("Language", cell->title());
    EXPECT_EQ(side, cell->shortcut());
    const NSRect none = cell->expansionFrameWithFrame(NSMakeRect(0, 0, 10, 10), nullptr);
    EXPECT_EQ(0, none.size.width);
    EXPECT_EQ(0, none.size.height);
    copy->release();
    cell->release();
}

std::vector<std::string> Drawn(KXKeyboardShortcutTextFieldCell *cell, CGFloat width)
{
    std::vector<std::string> out;
    CGFloat last = -1;
    for (const auto &d : cell->layoutInFrame(NSMakeRect(5, 0, width, 20))) {
        out.push_back(d.image != nullptr ? "[" + d.image->name() + "]" : d.text);
        EXPECT_GT(d.x, last);
        last = d.x;
    }
    return out;
}

// The row is cut at the first word, image or separator that does not fit, ending in "…".
TEST_F(KXShortcutTextFieldTest, ATooLongSideEndsInAnEllipsis)
{
    NSImage *logo = (new NSImage)->initWithSize(NSMakeSize(16, 16));
    logo->setName("windows_logo_small");
    auto *cell = static_cast<KXKeyboardShortcutTextFieldCell *>(
        (new KXKeyboardShortcutTextFieldCell)->initTextCell(""));
    cell->setShortcut(Side("GUI CONTROL 0x153", false));
    const std::vector<std::string> all = {
        "[windows_logo_small]", "-", "Control", "-", "⌦", "(Forward", "Delete)"};
    EXPECT_EQ(all, Drawn(cell, 1000));
    // Every narrower width draws a leading part of the row, then the ellipsis where it fits.
    size_t ellipses = 0;
    for (CGFloat width = 999; width > 0; width -= 1) {
        std::vector<std::string> drawn = Drawn(cell, width);
        if (drawn == all) {
            continue;
        }
        if (!drawn.empty() && drawn.back() == "…") {
            ellipses++;
            drawn.pop_back();
        }
        ASSERT_LT(drawn.size(), all.size()) << width;
        EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), all.begin())) << width;
    }
    EXPECT_GT(ellipses, 10u);
    // Narrower than the logo: the ellipsis alone.
    EXPECT_EQ(std::vector<std::string>{"…"}, Drawn(cell, 15));
    // The host side's Command key is a name, not the logo.
    cell->setShortcut(Side("GUI C", true));
    EXPECT_EQ((std::vector<std::string>{"⌘", "-", "C"}), Drawn(cell, 1000));
    cell->release();
    logo->release();
}

// The shipped logo decodes and is drawn 4 points above the frame's bottom at the row's start;
// a cell that draws plain text draws no logo.
TEST_F(KXShortcutTextFieldTest, TheGuestsWindowsKeyIsDrawnAsTheLogo)
{
    const std::string png = ombrix::test::ReadFile(KX_RESOURCE_DIR "/windows_logo_small.png");
    auto *logo = (new NSImage)->initWithData(png.data(), png.size());
    ASSERT_NE(nullptr, logo);
    ASSERT_EQ(16, logo->size().width);
    logo->setName("windows_logo_small");
    auto *cell = static_cast<KXKeyboardShortcutTextFieldCell *>(
        (new KXKeyboardShortcutTextFieldCell)->initTextCell(""));
    cell->setShortcut(Side("GUI 0x42", false));
    // The colour at (x, y) counted from the bottom left.
    auto draw = [&](int x, int y) {
        NSBitmapImageRep *bitmap =
            NSBitmapImageRep::imageRepWithPixels(200, 30, std::vector<unsigned char>(200 * 30 * 4));
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        cell->drawWithFrame(NSMakeRect(10, 2, 180, 24), nullptr);
        NSGraphicsContext::setCurrentContext(nullptr);
        const unsigned char *p =
            bitmap->bitmapBytes() + (bitmap->pixelsHigh() - 1 - y) * bitmap->bytesPerRow() + x * 4;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
               "," + std::to_string(p[3]);
    };
    const std::vector<std::string> quarters = {"242,80,34,255", "127,186,0,255", "0,164,239,255",
                                               "255,185,0,255"};
    auto isLogo = [&](const std::string &pixel) {
        return std::find(quarters.begin(), quarters.end(), pixel) != quarters.end();
    };
    EXPECT_TRUE(isLogo(draw(13, 9))) << draw(13, 9);
    EXPECT_TRUE(isLogo(draw(22, 18))) << draw(22, 18);
    EXPECT_FALSE(isLogo(draw(13, 4))) << "below the logo";
    cell->setDisableDrawingModifiers(true);
    EXPECT_FALSE(isLogo(draw(13, 9))) << draw(13, 9);
    cell->release();
    logo->release();
}

}  // namespace
