// The text fields: growth of left-aligned and centred fields within their default frame,
// clearing in and out of editing, the roll-over rule, the shadow fields' geometry, the
// pop-up's click and its empty and menu-less forms, the fixed multi-line frame, links in the
// linking field and which of them a click opens, and text of any bytes typed into each.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "appKitRecorder.h"
#include "scriptedUser.h"
#include "vmTextFields.h"

namespace {

CGFloat TextWidth(const std::string &text)
{
    return NSTextMeasure(
               text,
               NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize)),
               1e9)
               .width +
           NSTextField::kTextPadding;
}

class VMTextFieldsTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        for (NSView *view : views) {
            view->removeFromSuperview();
            view->release();
        }
        window->close();
        window->release();
    }
    template <class T>
    T *Add(T *view)
    {
        window->contentView()->addSubview(view);
        views.push_back(view);
        return view;
    }
    VMGrowingTextField *Growing(NSRect frame, int alignment)
    {
        auto *f = Add((new VMGrowingTextField)->initWithFrame(frame));
        f->setAlignment(alignment);
        f->setEditable(true);
        return f;
    }

    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    ScriptedUser user;
    NSWindow *window = nullptr;
    std::vector<NSView *> views;
};

// A left-aligned field keeps its left edge as it grows; a centred one grows to both sides,
// centred in its default frame; typing past the room stops at the default width.
TEST_F(VMTextFieldsTest, FieldsGrowWithinTheirDefaultFrame)
{
    VMGrowingTextField *left = Growing(NSMakeRect(20, 10, 100, 22), NSLeftTextAlignment);
    VMGrowingTextField *centred = Growing(NSMakeRect(150, 40, 100, 22), NSCenterTextAlignment);
    EXPECT_EQ(20, left->initialLeftMargin());
    EXPECT_EQ(180, left->initialRightMargin());
    const struct {
        const char *text;
        CGFloat leftWidth, centredX, centredWidth;
    } cases[] = {
        {"ab", TextWidth("ab"), 150 + roundf((100 - TextWidth("ab")) / 2), TextWidth("ab")},
        {"abcdef", TextWidth("abcdef"), 150 + roundf((100 - TextWidth("abcdef")) / 2),
         TextWidth("abcdef")},
        {"a text far longer than the room of the field", 100, 150, 100},
    };
    for (const auto &c : cases) {
        left->setStringValue(c.text);
        centred->setStringValue(c.text);
        EXPECT_EQ(NSMakeRect(20, 10, c.leftWidth, 22), left->frame()) << c.text;
        EXPECT_EQ(NSMakeRect(c.centredX, 40, c.centredWidth, 22), centred->frame()) << c.text;
    }

    // Typing while editing grows the field up to the default width.
    left->setStringValue("");
    left->selectText(nullptr);
    ASSERT_NE(nullptr, left->currentEditor());
    for (int i = 0; i < 40; i++) {
        left->insertText("w");
        EXPECT_LE(left->frame().size.width, 100);
    }
    EXPECT_EQ(100, left->frame().size.width);
    left->endEditing();
    EXPECT_EQ(nullptr, left->currentEditor());

    // A field that may grow with its superview follows its margins.
    VMGrowingTextField *wide = Growing(NSMakeRect(10, 70, 100, 22), NSLeftTextAlignment);
    wide->setAutoresizingMask(NSViewWidthSizable);
    EXPECT_EQ(NSMakeRect(10, 70, 100, 22), wide->defaultFrame());
    wide->setAutoresizingMask(NSViewMinXMargin);
    EXPECT_EQ(NSMakeRect(10, 70, 100, 22), wide->defaultFrame());
}

// Clearing a field not being edited returns it to its default frame; clearing a centred one
// while editing leaves 8 points for the caret, a left-aligned one fits its empty text.
TEST_F(VMTextFieldsTest, ClearingInAndOutOfEditing)
{
    VMGrowingTextField *centred = Growing(NSMakeRect(150, 40, 100, 22), NSCenterTextAlignment);
    centred->setStringValue("abc");
    centred->setStringValue("");
    EXPECT_EQ(NSMakeRect(150, 40, 100, 22), centred->frame());

    centred->setStringValue("abc");
    centred->selectText(nullptr);
    centred->clearText();
    EXPECT_EQ(8, centred->frame().size.width);
    EXPECT_EQ(150 + roundf((100 - 8) / 2.0f), centred->frame().origin.x);
    centred->endEditing();
    EXPECT_EQ(NSMakeRect(150, 40, 100, 22), centred->frame());

    VMGrowingTextField *left = Growing(NSMakeRect(20, 10, 100, 22), NSLeftTextAlignment);
    left->setStringValue("abc");
    left->selectText(nullptr);
    left->clearText();
    EXPECT_EQ(TextWidth(""), left->frame().size.width);
}

// The roll-over frame shows with the mouse over an enabled field in the main window that is
// not being edited.
TEST_F(VMTextFieldsTest, NoRolloverWhenDisabledInactiveOrEditing)
{
    auto *field = Add((new VMShadowTextField)->initWithFrame(NSMakeRect(20, 10, 100, 32)));
    field->setEditable(true);
    window->setMouseLocation(NSMakePoint(60, 20));
    field->updateTrackingRect(nullptr);
    EXPECT_NE(0, field->trackingRectTag());
    ASSERT_TRUE(field->hasMouseOver());
    EXPECT_TRUE(field->shouldDrawRolloverEffect());

    field->setEnabled(false);
    EXPECT_FALSE(field->shouldDrawRolloverEffect());
    field->setEnabled(true);
    field->selectText(nullptr);
    EXPECT_TRUE(field->isEditing());
    EXPECT_FALSE(field->shouldDrawRolloverEffect());
    field->cancelOperation(nullptr);
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(field->hasMouseOver());

    // Outside the box (its lower 10 points) the mouse is not over it.
    window->setMouseLocation(NSMakePoint(60, 37));
    field->updateTrackingRect(nullptr);
    EXPECT_FALSE(field->hasMouseOver());
    // In a window that is not main, entering does nothing.
    auto *other = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 50, 50), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
    other->makeKeyAndOrderFront(nullptr);
    other->makeMainWindow();
    ASSERT_FALSE(window->isMainWindow());
    field->mouseEntered(nullptr);
    EXPECT_FALSE(field->hasMouseOver());
    other->close();
    other->release();
}

// The shadow fields keep a margin around their text: the box 5 points in and 10 lower, the
// text 2 and 1 points inside it; the frame is 14 points wider than the text (27 for the
// pop-up), a centred field moving left by 7.
TEST_F(VMTextFieldsTest, TheShadowFieldsGeometry)
{
    auto *field = Add((new VMShadowTextField)->initWithFrame(NSMakeRect(20, 10, 100, 32)));
    field->setGrowingEnabled(false);
    EXPECT_EQ(NSMakeRect(5, 0, 90, 22), field->innerBounds());
    EXPECT_EQ(NSMakeRect(27, 12, 86, 20), field->textFrame());
    EXPECT_EQ(NSMakeRect(7, 2, 86, 20), field->textBounds());
    field->setTextFrame(NSMakeRect(40, 99, 50, 5));
    EXPECT_EQ(NSMakeRect(20, 10, 64, 32), field->frame());
    field->setAlignment(NSCenterTextAlignment);
    field->setTextFrame(NSMakeRect(40, 99, 50, 5));
    EXPECT_EQ(NSMakeRect(33, 10, 64, 32), field->frame());

    auto *popup = Add((new VMShadowPopup)->initWithFrame(NSMakeRect(20, 50, 100, 32)));
    popup->setGrowingEnabled(false);
    popup->setTextFrame(NSMakeRect(0, 0, 50, 5));
    EXPECT_EQ(50 + 27, popup->frame().size.width);
    EXPECT_EQ(50, popup->textFrame().size.width);
    EXPECT_EQ(50, field->textFrame().size.width);

    auto *multi = Add((new VMMultiLineShadowTextField)->initWithFrame(NSMakeRect(20, 10, 100, 60)));
    EXPECT_TRUE(multi->cell()->wraps());
    multi->setStringValue("a long text that would make any growing field change its frame");
    multi->setStringValue("");
    EXPECT_EQ(NSMakeRect(20, 10, 100, 60), multi->frame());
}

// An empty pop-up shows no roll-over; one without a menu ignores clicks; one with a menu
// pops it up below its box, and is editing only while it is open.
TEST_F(VMTextFieldsTest, ThePopupShowsItsMenuOnAClick)
{
    auto *popup = Add((new VMShadowPopup)->initWithFrame(NSMakeRect(20, 10, 100, 32)));
    window->setMouseLocation(NSMakePoint(60, 20));
    popup->updateTrackingRect(nullptr);
    ASSERT_TRUE(popup->hasMouseOver());
    EXPECT_FALSE(popup->shouldDrawRolloverEffect());
    popup->setStringValue("Bridged");
    EXPECT_TRUE(popup->shouldDrawRolloverEffect());

    const NSMenu::ContextMenuShown before = NSMenu::lastContextMenu();
    user.click(window, NSMakePoint(30, 20));
    EXPECT_EQ(before.menu, NSMenu::lastContextMenu().menu);

    auto *menu = (new NSMenu)->initWithTitle("");
    popup->setMenu(menu);
    menu->release();
    user.click(window, NSMakePoint(30, 20));
    EXPECT_EQ(menu, NSMenu::lastContextMenu().menu);
    EXPECT_EQ(popup, NSMenu::lastContextMenu().view);
    EXPECT_EQ(popup->convertPointToBase(popup->innerBounds().origin),
              NSMenu::lastContextMenu().location);
    EXPECT_FALSE(popup->isEditing());
    EXPECT_EQ(nullptr, popup->menuForEvent(nullptr));

    popup->setEnabled(false);
    popup->setMenu(nullptr);
    user.click(window, NSMakePoint(30, 20));
    EXPECT_EQ(menu, NSMenu::lastContextMenu().menu);
}

// A web address in the text is a link; the rest keeps the field's own colour; a click opens
// http, https and mailto links only.
TEST_F(VMTextFieldsTest, TheLinkingFieldLinksAddressesAndOpensOnlyWebAndMail)
{
    auto *field = Add(static_cast<VMLinkingTextField *>(
        (new VMLinkingTextField)->initWithFrame(NSMakeRect(0, 0, 300, 40))));
    auto *red = (new NSAttributedString)->initWithString("old");
    red->addAttribute(NSForegroundColorAttributeName, NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                      0, 3);
    field->setAttributedStringValue(red);
    red->release();
    EXPECT_TRUE(field->allowsEditingTextAttributes());
    EXPECT_TRUE(field->isSelectable());

    field->setStringValue("see https://a.example/x and file:///etc/passwd now");
    NSAttributedString *shown = field->attributedStringValue();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ("see https://a.example/x and file:///etc/passwd now", field->stringValue());
    ASSERT_NE(nullptr, shown->attribute(NSLinkAttributeName, 4));
    EXPECT_EQ("https://a.example/x", shown->attribute(NSLinkAttributeName, 4)->description());
    EXPECT_EQ(nullptr, shown->attribute(NSLinkAttributeName, 0));
    EXPECT_TRUE(shown->attribute(NSForegroundColorAttributeName, 0)
                    ->isEqual(NSColor::colorWithCalibratedRed(1, 0, 0, 1)));
    EXPECT_TRUE(shown->attribute(NSForegroundColorAttributeName, 4)->isEqual(NSColor::blueColor()));
    // What the cell draws is the linked text, the link underlined.
    NSAttributedString *drawn = field->cell()->attributedStringValue();
    EXPECT_EQ(shown->string(), drawn->string());
    EXPECT_TRUE(drawn->attribute(NSForegroundColorAttributeName, 4)->isEqual(NSColor::blueColor()));
    EXPECT_NE(nullptr, drawn->attribute(NSUnderlineStyleAttributeName, 4));

    field->clickedOnLinkAtIndex(4);
    const size_t file = field->stringValue().find("file:");
    ASSERT_NE(nullptr, shown->attribute(NSLinkAttributeName, file));
    EXPECT_FALSE(field->clickedOnLinkAtIndex(file));
    EXPECT_FALSE(field->clickedOnLinkAtIndex(0));
    EXPECT_EQ(std::vector<std::string>{"https://a.example/x"}, recorder.openedURLs());
}

// Text of any bytes typed, pasted or set into each field leaves it with that text and a
// finite frame.
TEST_F(VMTextFieldsTest, TextOfAnyBytesIsTakenAsItIs)
{
    std::vector<VMGrowingTextField *> fields = {
        Growing(NSMakeRect(20, 10, 100, 22), NSCenterTextAlignment),
        Add((new VMShadowTextField)->initWithFrame(NSMakeRect(20, 10, 100, 32))),
        Add((new VMMultiLineShadowTextField)->initWithFrame(NSMakeRect(20, 10, 100, 60))),
        Add((new VMShadowPopup)->initWithFrame(NSMakeRect(20, 10, 100, 32))),
    };
    auto *linking = Add(static_cast<VMLinkingTextField *>(
        (new VMLinkingTextField)->initWithFrame(NSMakeRect(0, 0, 300, 40))));
    const std::string texts[] = {std::string("a\0b", 3),
                                 "\xff\xfe\x80",
                                 std::string(5000, 'x'),
                                 "\n\r\t",
                                 "http://\xff@",
                                 "mailto:@",
                                 "www.",
                                 "://"};
    for (const std::string &text : texts) {
        for (VMGrowingTextField *field : fields) {
            field->setEditable(true);
            field->setStringValue("");
            field->selectText(nullptr);
            field->insertText(text);
            EXPECT_EQ(text, field->stringValue());
            field->endEditing();
            field->setStringValue(text);
            EXPECT_TRUE(std::isfinite(field->frame().size.width));
            EXPECT_LE(field->frame().size.width, 300);
        }
        linking->setStringValue(text);
        for (size_t i = 0; i < linking->attributedStringValue()->length(); i++) {
            linking->clickedOnLinkAtIndex(i);
        }
    }
}

}  // namespace
