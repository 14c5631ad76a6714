// The IP address field: typing through the field editor's filter, Tab and Shift-Tab within
// the control and out to its neighbours, the end-of-editing notice, and the text and number
// forms of the address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitTextView.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "scriptedUser.h"
#include "vmIPTextField.h"

namespace {

// Receives the field's end-of-editing message and counts it, so tests can tell a committed number
// from a refused one.
class Observer : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The selector table is built once, on first use, and is found through classInfo(). The
        // type string says that the method returns nothing and takes one object after self and the
        // selector.
        static const NSClassInfo info(
            "VMIPTextFieldTestObserver", &NSObject::Class(),
            {{"controlTextDidEndEditing:", "v@:@", [](id self, NSInvocation &) {
                  ++static_cast<Observer *>(self)->notices;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int notices = 0;
};

// A plain NSView declines to be first responder, so without this override Tab could not leave the
// field for a neighbour.
class Neighbour : public NSView {
public:
    bool acceptsFirstResponder() override { return true; }
};

// Puts the field between two neighbours in a closed key view loop, before → field → after →
// before, so that both directions of tabbing have somewhere to go.
class VMIPTextFieldTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 100), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
        before = (new Neighbour)->initWithFrame(NSMakeRect(0, 60, 50, 20));
        field = (new VMIPTextField)->initWithFrame(NSMakeRect(60, 10, 160, 22));
        after = (new Neighbour)->initWithFrame(NSMakeRect(300, 60, 50, 20));
        for (NSView *v : {before, static_cast<NSView *>(field), after}) {
            window->contentView()->addSubview(v);
        }
        before->setNextKeyView(field);
        field->setNextKeyView(after);
        after->setNextKeyView(before);
        field->setDelegate(&observer);
    }
    void TearDown() override
    {
        // The delegate goes first, so that an edit ended by the teardown sends no notice to the
        // observer.
        field->setDelegate(nullptr);
        for (NSView *v : {before, static_cast<NSView *>(field), after}) {
            // Removal drops the superview's reference and the release drops the one from `new` in
            // SetUp.
            v->removeFromSuperview();
            v->release();
        }
        window->close();
        window->release();
    }
    // False asks for the existing editor without making one, so a number must have been opened for
    // editing before this is used.
    NSTextView *editor() const { return window->fieldEditor(false, nullptr); }
    void Type(const std::string &text) { user.pressKey(text, 0); }
    void Tab() { user.pressKey("\t", 48); }
    void BackTab() { user.pressKey("\t", 48, NSEventModifierFlagShift); }
    // Aims at the middle of the number's width, 2 points above its lower edge, and converts to
    // window coordinates, which the scripted click expects.
    void ClickNumber(int i)
    {
        NSRect r = field->cellRect(i);
        user.click(window, field->convertPointToBase(
                               NSPoint{r.origin.x + r.size.width / 2, r.origin.y + 2}));
    }

    // Members are destroyed in reverse order, so the pool, declared first, outlives the observer
    // and the scripted user.
    NSAutoreleasePool pool;
    ScriptedUser user;
    NSWindow *window = nullptr;
    NSView *before = nullptr;
    VMIPTextField *field = nullptr;
    NSView *after = nullptr;
    Observer observer;
};

TEST_F(VMIPTextFieldTest, LayoutOfNumbersAndDots)
{
    // (160 - 12.5) / 4 = 36.875 wide, 16 high, at y 3.
    for (int i = 0; i < 4; ++i) {
        // The numbers start at 3.5, 42.375, 81.25 and 120.125. The last ends at 157, so the 12.5
        // points not given to numbers are 3.5 on the left, three gaps of 2 and 3 on the right.
        NSRect r = field->cellRect(i);
        EXPECT_DOUBLE_EQ(r.origin.x, 3.5 + i * (36.875 + 2));
        EXPECT_DOUBLE_EQ(r.size.width, 36.875);
        EXPECT_DOUBLE_EQ(r.origin.y, 3);
        EXPECT_DOUBLE_EQ(r.size.height, 16);
        EXPECT_EQ(field->numberCell(i)->title(), "0");
    }
    for (int j = 0; j < 3; ++j) {
        NSRect p = field->pointRect(j);
        NSRect r = field->cellRect(j);
        // A dot overlaps its number: the first spans 37.375 to 41.375, while the number ends at
        // 40.375 and the next begins at 42.375.
        EXPECT_DOUBLE_EQ(p.origin.x, r.origin.x + r.size.width - 3);
        EXPECT_DOUBLE_EQ(p.size.width, 4);
    }
}

// The filter lets 300 be typed, as it has three digits. The limit of 255 is applied when editing
// ends: the old 10 returns, the selection still moves on and no notice is sent. The valid 7 is
// stored and sends one.
TEST_F(VMIPTextFieldTest, NumberAboveLargestKeepsOldOneAndMovesOnWithoutNotice)
{
    field->setStringValue("10.20.30.40");
    ClickNumber(0);
    ASSERT_TRUE(field->isUsingFieldEditor());
    Type("3");
    Type("0");
    Type("0");
    EXPECT_EQ(editor()->string(), "300");
    Tab();
    EXPECT_EQ(field->valueForClass(0), 10u);
    EXPECT_EQ(field->numberCell(0)->title(), "10");
    EXPECT_EQ(field->selected(), 1);
    EXPECT_TRUE(field->isUsingFieldEditor());
    EXPECT_EQ(observer.notices, 0);

    Type("7");
    Tab();
    EXPECT_EQ(field->stringValue(), "10.7.30.40");
    EXPECT_EQ(observer.notices, 1);
}

TEST_F(VMIPTextFieldTest, TypingFilter)
{
    ClickNumber(2);
    ASSERT_EQ(editor()->delegate(), field);
    // The whole "0" is selected: typing replaces it.
    struct Case {
        std::string typed;
        std::string shown;
    } cases[] = {
        {"1", "1"},  {"2", "12"}, {"5", "125"}, {"9", "125"},  // a fourth digit refused
        {"a", "125"}, {"-", "125"}, {"+", "125"}, {" ", "125"}, {"\xc3\xa9", "125"},
    };
    // The cases build on each other: each row starts from the text the previous one left.
    for (const Case &c : cases) {
        Type(c.typed);
        EXPECT_EQ(editor()->string(), c.shown) << c.typed;
    }
    // The limit of three digits applies to the text after the replacement. With all of "125"
    // selected, two new digits fit; counted on top of the old ones they would not.
    editor()->setSelectedRange(NSRange{0, 3});
    editor()->insertText("42");  // pasted over the whole selection
    EXPECT_EQ(editor()->string(), "42");
    user.pressKey("\x7f", 51);  // deletions are always allowed
    EXPECT_EQ(editor()->string(), "4");
    Tab();
    EXPECT_EQ(field->valueForClass(2), 4u);
}

// Coming in forwards opens the first number and coming in backwards opens the last. While a number
// is edited the window's first responder is the field editor, not the field itself.
TEST_F(VMIPTextFieldTest, TabAndShiftTabLeaveAndEnterAtTheEnds)
{
    window->makeFirstResponder(before);
    window->selectKeyViewFollowingView(before);
    EXPECT_EQ(field->selected(), 0);
    EXPECT_EQ(window->firstResponder(), editor());
    BackTab();
    EXPECT_EQ(window->firstResponder(), before);
    EXPECT_FALSE(field->isUsingFieldEditor());

    window->makeFirstResponder(after);
    window->selectKeyViewPrecedingView(after);
    EXPECT_EQ(field->selected(), 3);
    EXPECT_TRUE(field->isUsingFieldEditor());
    Tab();
    EXPECT_EQ(window->firstResponder(), after);

    window->makeFirstResponder(field);  // a direct selection edits no number
    EXPECT_FALSE(field->isUsingFieldEditor());
}

TEST_F(VMIPTextFieldTest, StringAndIntValue)
{
    struct Case {
        const char *text;
        std::string expected;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3", "1.2.3.4"},            // three parts: nothing
        {nullptr, "1.2.3.4"},            // nil: nothing
        {"1.2.3.300", "1.2.3.4"},        // a part above 255: nothing
        {"1.2.3.4.5", "1.2.3.4"},        // five parts
        {"1.2..4", "1.2.3.4"},           // an empty part
        {"1.2.3.-4", "1.2.3.4"},         // a sign
        {"1.2.3.4x", "1.2.3.4"},         // trailing text
        {"255.0.255.0", "255.0.255.0"},
    };
    for (const Case &c : cases) {
        field->setStringValue(c.text);
        EXPECT_EQ(field->stringValue(), c.expected) << (c.text ? c.text : "nil");
    }
    // The first part is the highest byte: 255 << 24 | 255 << 8 = 0xFF00FF00.
    EXPECT_EQ(field->intValue(), 0xFF00FF00u);

    field->setIntValue((192u << 24) | (168u << 16) | (1u << 8) | 10u);
    const char *shown[] = {"192", "168", "1", "10"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(field->numberCell(i)->title(), shown[i]);
    }
    EXPECT_EQ(field->stringValue(), "192.168.1.10");
    field->setStringValue("192.168.1.10");
    EXPECT_EQ(field->intValue(), 0xC0A8010Au);
}

TEST_F(VMIPTextFieldTest, ValueForClassRefusesOutOfRange)
{
    field->setStringValue("1.2.3.4");
    // The value comes first and the index second: 256 is above a byte, index 4 is past the last
    // number and -1 is negative. Each call is ignored, and reading index 4 gives 0.
    field->setValueForClass(256, 1);
    field->setValueForClass(9, 4);
    field->setValueForClass(-1, 0);
    EXPECT_EQ(field->stringValue(), "1.2.3.4");
    EXPECT_EQ(field->valueForClass(4), 0u);
    field->setValueForClass(99, 1);
    EXPECT_EQ(field->stringValue(), "1.99.3.4");
    EXPECT_EQ(field->numberCell(1)->title(), "99");
}

TEST_F(VMIPTextFieldTest, ClicksMoveBetweenNumbers)
{
    ClickNumber(1);
    EXPECT_EQ(field->selected(), 1);
    Type("5");
    ClickNumber(3);  // ends the editing of the second number
    EXPECT_EQ(field->selected(), 3);
    EXPECT_EQ(editor()->delegate(), field);
    ClickNumber(3);  // the caret only
    EXPECT_TRUE(field->isUsingFieldEditor());
    EXPECT_EQ(field->selected(), 3);
    // The control's cell is the cell of the selected number, so it changes with the selection.
    EXPECT_EQ(field->cell(), field->numberCell(3));

    field->setEnabled(false);
    EXPECT_FALSE(field->acceptsFirstResponder());
    EXPECT_FALSE(field->numberCell(0)->isEnabled());
}

TEST_F(VMIPTextFieldTest, AnyBytesTypedChangeNoNumber)
{
    field->setStringValue("1.2.3.4");
    ClickNumber(0);
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        // Digits are skipped because the filter would accept them. The other bytes go straight to
        // the editor and not through key presses, so a tab or newline is tested as text and does
        // not move the focus. Bytes from 128 up are not valid UTF-8 on their own.
        if (b >= '0' && b <= '9') {
            continue;
        }
        bytes = std::string(1, static_cast<char>(b));
        editor()->insertText(bytes);
    }
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and be empty.
    editor()->insertText(std::string("\0", 1));
    EXPECT_EQ(editor()->string(), "1");
    // Moving the focus away ends the editing, so the untouched "1" is also read back into the
    // address.
    window->makeFirstResponder(after);
    EXPECT_EQ(field->stringValue(), "1.2.3.4");
}

}  // namespace
