// Editable text fields edited from the keyboard and the mouse: typing over the selection,
// deleting, moving and extending the selection, cutting, copying and pasting through the
// general pasteboard; Return ends the editing and sends the action, or is left to the default
// button, and Escape to Cancel. And pop-up buttons: a
// click opens the menu through the window server, whose answer selects the item and sends
// the actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPasteboard.h"
#include "appKitPopUpButton.h"
#include "appKitWindow.h"
#include "foundationValues.h"
#include "scriptedUser.h"

namespace {

// The tests press keys and click through a ScriptedUser and then read back the field's text, its
// selection and the count of actions sent. The fixture puts one editable field in a key window and
// makes a counter its target, so each field test starts from the same state. The pop-up test
// stands apart: it installs a backend table of its own whose menu entry records the request in a
// global. It then plays the window server's part by calling AppKit_PopUpMenuEnded with a window
// number and an item index.
class Sent : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The action is found by its selector name in this table, so the string must match the
        // sel_registerName("sent:") given to setAction. The type string says void, with one object
        // argument after self and the selector.
        static const NSClassInfo info("AppKitTestTextFieldSent", &NSObject::Class(),
                                      {{"sent:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Sent *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

// Keys that print nothing reach the field as characters too, by the same path as typed text, so
// the field has to tell them apart. The last case of the first test presses one that is not in
// this list.
constexpr const char kLeft[] = "\xEF\x9C\x82";
constexpr const char kRight[] = "\xEF\x9C\x83";
constexpr const char kForwardDelete[] = "\xEF\x9C\xA8";
constexpr const char kHome[] = "\xEF\x9C\xA9";
constexpr const char kEnd[] = "\xEF\x9C\xAB";
constexpr unsigned kShift = NSEventModifierFlagShift;
constexpr unsigned kCommand = NSEventModifierFlagCommand;

// A plain key needs only its characters, as in {"x"}; a chord adds its modifiers, as in {"a",
// kCommand}.
struct Key {
    std::string characters;
    unsigned flags = 0;
};

class TextFieldTest : public ::testing::Test {
protected:
    NSAutoreleasePool pool_;  // what the clicks and the measures autorelease
    void SetUp() override
    {
        window_ = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
        // In the content view the field covers x 20 to 220 and y 40 to 64; the clicking test
        // relies on these numbers.
        field_ = static_cast<NSTextField *>(
            (new NSTextField)->initWithFrame(NSMakeRect(20, 40, 200, 24)));
        field_->setEditable(true);
        window_->contentView()->addSubview(field_);
        sent_ = new Sent;
        field_->setTarget(sent_);
        field_->setAction(sel_registerName("sent:"));
        // A key press names no window, unlike a click, so the window has to be key before anything
        // is typed.
        window_->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        // The target is released last, so it is still alive while the field and the window that
        // refer to it go away.
        window_->close();
        field_->release();
        window_->release();
        sent_->release();
    }
    void type(const std::vector<Key> &keys)
    {
        for (const Key &key : keys) {
            // Each press gets its own pool, so what one key autoreleases is gone before the next;
            // pool_ would keep it all until the test is over.
            NSAutoreleasePool pool;
            user_.pressKey(key.characters, 0, key.flags);
        }
    }
    // The selection's ends serve as byte offsets into the UTF-8 text: in "abcdef", 3 and 5 give
    // "de". A bare caret, with both ends equal, gives an empty string. The start must not lie past
    // the end of the text, or substr throws.
    std::string selected() const
    {
        return field_->stringValue().substr(field_->selectionStart(),
                                            field_->selectionEnd() - field_->selectionStart());
    }
    NSWindow *window_ = nullptr;
    NSTextField *field_ = nullptr;
    Sent *sent_ = nullptr;
    ScriptedUser user_;
};

TEST_F(TextFieldTest, KeysEditTheTextAtTheSelection)
{
    // Each row starts with the caret after the text. In the Shift row the caret goes from 6 to 5,
    // then two extending steps move the free end to 3, so 3 to 5 is selected, "de". In the Delete
    // row the caret steps from 3 to 2 and the "b" before it goes, leaving "ac".
    const struct Case {
        const char *what;
        std::string start;
        std::vector<Key> keys;
        std::string text;
        std::string selected;
    } kCases[] = {
        {"typing goes at the caret, the end at first", "New", {{" "}, {"VM"}}, "New VM", ""},
        {"Command-A selects all, typing replaces it", "New Snapshot", {{"a", kCommand}, {"Base"}},
         "Base", ""},
        {"Delete takes the character before the caret", "abc", {{kLeft}, {"\x7f"}}, "ac", ""},
        {"forward delete takes the one after", "abc", {{kHome}, {kForwardDelete}}, "bc", ""},
        {"Shift and the arrows extend the selection", "abcdef",
         {{kLeft}, {kLeft, kShift}, {kLeft, kShift}}, "abcdef", "de"},
        {"an arrow collapses a selection to its edge", "abcdef",
         {{"a", kCommand}, {kRight}, {"!"}}, "abcdef!", ""},
        {"Home and End go to the ends", "bc", {{kHome}, {"a"}, {kEnd}, {"d"}}, "abcd", ""},
        {"a character of several bytes is one step", "a\xC3\xA9", {{"\x7f"}}, "a", ""},
        {"function keys type nothing", "a", {{"\xEF\x9C\x80"}}, "a", ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        field_->setStringValue(c.start);
        // This has to follow setStringValue, as the caret is placed by the new text. It goes to
        // the end and does not select everything: typing after "New" appends to it, which is why
        // replacing needs Command-A first.
        field_->selectText(nullptr);
        type(c.keys);
        EXPECT_EQ(c.text, field_->stringValue());
        EXPECT_EQ(c.selected, selected());
        // Editing is ended here so that the next row begins its own, with no caret or selection
        // carried over.
        field_->endEditing();
    }
}

TEST_F(TextFieldTest, CutCopyAndPasteGoThroughTheGeneralPasteboard)
{
    // The text is 14 bytes long, so eight steps left from the end select bytes 6 to 14, the space
    // and the seven letters after it.
    field_->setStringValue("Before upgrade");
    field_->selectText(nullptr);
    // " upgrade" selected from the end, copied, then pasted at the start.
    type({{kLeft, kShift}, {kLeft, kShift}, {kLeft, kShift}, {kLeft, kShift}, {kLeft, kShift},
          {kLeft, kShift}, {kLeft, kShift}, {kLeft, kShift}, {"c", kCommand}});
    NSString *copied = NSPasteboard::generalPasteboard()->stringForType(NSStringPboardType);
    // The pasteboard may hold no string, so this stops the test before the pointer is used.
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(" upgrade", copied->UTF8String());
    // Copying left the selection in place, so the cut takes the same eight characters and needs no
    // new selection.
    type({{"x", kCommand}});
    EXPECT_EQ("Before", field_->stringValue());
    type({{kHome}, {"v", kCommand}});
    EXPECT_EQ(" upgradeBefore", field_->stringValue());
    // Lines pasted into a field become one.
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    // Declaring the types drops the earlier contents and has to come before setString, which fills
    // in a declared type.
    general->declareTypes({NSStringPboardType}, nullptr);
    general->setString(NSString::stringWithUTF8String("one\ntwo"), NSStringPboardType);
    type({{"a", kCommand}, {"v", kCommand}});
    EXPECT_EQ("one two", field_->stringValue());
}

TEST_F(TextFieldTest, ReturnEndsTheEditingAndSendsTheAction)
{
    field_->setStringValue("");
    field_->selectText(nullptr);
    type({{"Demo"}, {"\r"}});
    EXPECT_EQ("Demo", field_->stringValue());
    EXPECT_EQ(nullptr, field_->currentEditor());
    // Exactly one: ending the editing must not send the action a second time.
    EXPECT_EQ(1, sent_->count);
    // No longer edited, the field takes no typing.
    type({{"x"}});
    EXPECT_EQ("Demo", field_->stringValue());
}

// A dialog's buttons answer their keys, Return the default one and Escape Cancel, when no
// responder takes the key: a field that sends no action of its own leaves Return to them.
TEST_F(TextFieldTest, ReturnAndEscapeThatNoResponderTakesClickTheButtonsOfThoseKeys)
{
    // Each button has a counter of its own, so a test can tell which of the two was clicked.
    struct Button {
        NSButton *button;
        Sent *sent;
    };
    // At x 200 and 110 and 80 wide, the buttons cover 200 to 280 and 110 to 190, side by side
    // below the field. The caller owns both returned objects and releases them at the end of the
    // test.
    auto make = [&](const char *key, CGFloat x) {
        auto *button =
            static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(x, 4, 80, 28)));
        button->setKeyEquivalent(key);
        auto *sent = new Sent;
        button->setTarget(sent);
        button->setAction(sel_registerName("sent:"));
        window_->contentView()->addSubview(button);
        return Button{button, sent};
    };
    const Button take = make("\r", 200), cancel = make("\x1b", 110);
    const struct Case {
        const char *what;
        bool fieldSends;  // the field has an action of its own
        bool editing;     // the field has the keyboard; else the window has it
        bool cancelHidden;
        Key key;
        // How many times the field's target, the default button and Cancel are expected to hear
        // "sent:" for this one key.
        int fieldActions, takes, cancels;
    } kCases[] = {
        {"Return in a field without an action is the default button's", false, true, false,
         {"\r"}, 0, 1, 0},
        {"Return in a field with an action sends that only", true, true, false, {"\r"}, 1, 0, 0},
        {"Escape in a field is Cancel's", true, true, false, {"\x1b"}, 0, 0, 1},
        {"Return the window has is the default button's", true, false, false, {"\r"}, 0, 1, 0},
        {"a chord is not the key", false, true, false, {"\r", kCommand}, 0, 0, 0},
        {"a hidden button takes no key", false, false, true, {"\x1b"}, 0, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        sent_->count = take.sent->count = cancel.sent->count = 0;
        // The fixture gave the field an action, so a row without one has to take it away, and a
        // later row puts it back.
        field_->setAction(c.fieldSends ? sel_registerName("sent:") : nullptr);
        cancel.button->setHidden(c.cancelHidden);
        // This ends the editing left from the row before and gives the keyboard to the window
        // itself; rows that edit then hand it to the field.
        window_->makeFirstResponder(nullptr);
        if (c.editing) {
            field_->selectText(nullptr);
        }
        type({c.key});
        EXPECT_EQ(c.fieldActions, sent_->count);
        EXPECT_EQ(c.takes, take.sent->count);
        EXPECT_EQ(c.cancels, cancel.sent->count);
    }
    for (const Button &b : {take, cancel}) {
        // The superview lets go of the button first, then the reference from make is given up, and
        // the button's target goes after it.
        b.button->removeFromSuperview();
        b.button->release();
        b.sent->release();
    }
}

TEST_F(TextFieldTest, AClickBeginsTheEditingAndPlacesTheCaret)
{
    field_->setStringValue("abcdef");
    // The headless metric: 8 points a character from the text's left edge.
    const CGFloat left = 20 + field_->cell()->drawingRectForBounds(field_->bounds()).origin.x;
    const CGFloat advance = field_->font()->advance();
    // One point past two advances, 17 points at 8 each, is just inside the "c" and nearer its left
    // edge, so the caret lands between "b" and "c". The y of 52 is the middle of the field.
    user_.click(window_, NSMakePoint(left + 2 * advance + 1, 52));
    ASSERT_NE(nullptr, field_->currentEditor());
    EXPECT_EQ(window_->firstResponder(), field_);
    type({{"X"}});
    EXPECT_EQ("abXcdef", field_->stringValue());
}

// A window server that shows pop-up menus: it keeps what it was asked to show.
struct PopUpShown {
    int window = 0;
    NSRect rect;
    std::vector<std::string> titles;
    std::vector<bool> enabled;
    // Starts at -2, which is neither an item index nor the -1 used for no choice, so a record that
    // was never filled in stands out.
    long selected = -2;
    int calls = 0;
};
// The backend's menu entry gets no context pointer, so what it records has to live in a global.
PopUpShown shown;

void RecordPopUp(int window, NSRect rect, const AppKitMenuChoice *items, size_t count,
                 long selected, CGFloat)
{
    // The old count is read before the assignment replaces the record, so calls keeps growing
    // while the lists start empty again.
    shown = PopUpShown{window, rect, {}, {}, selected, shown.calls + 1};
    for (size_t i = 0; i < count; i++) {
        shown.titles.push_back(items[i].separator ? "-" : items[i].title);
        shown.enabled.push_back(items[i].enabled);
    }
}

TEST(PopUpButtonTest, AClickOpensTheMenuAndTheAnswerChoosesTheItem)
{
    // A copy of the headless table with one entry replaced; every other operation stays headless.
    AppKitBackendOps table = *AppKit_HeadlessBackend();
    table.name = "headless with pop-up menus";
    table.PopUpMenu = RecordPopUp;
    // The table is a local, so the one that was installed before is kept and put back after the
    // inner block has released the window and its controls.
    const AppKitBackendOps *below = AppKit_InstallBackend(&table);
    {
        NSAutoreleasePool pool;
        ScriptedUser user;
        auto *window = (new NSWindow)
                           ->initWithContentRect(NSMakeRect(0, 0, 300, 100),
                                                 NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                 false);
        auto *popUp = static_cast<NSPopUpButton *>(
            (new NSPopUpButton)->initWithFrame(NSMakeRect(20, 40, 200, 26)));
        window->contentView()->addSubview(popUp);
        for (const char *title : {"1 processor core", "2 processor cores", "4 processor cores"}) {
            popUp->addItemWithTitle(title);
        }
        popUp->itemAtIndex(2)->setEnabled(false);
        auto *sent = new Sent;
        popUp->setTarget(sent);
        popUp->setAction(sel_registerName("sent:"));
        window->makeKeyAndOrderFront(nullptr);
        // Clears whatever the setup may have recorded, so the count of one below belongs to the
        // click.
        shown = PopUpShown();
        user.click(window, NSMakePoint(100, 50));
        ASSERT_EQ(1, shown.calls);
        EXPECT_EQ(window->windowNumber(), shown.window);
        EXPECT_EQ(NSMakeRect(20, 40, 200, 26), shown.rect);
        EXPECT_EQ((std::vector<std::string>{"1 processor core", "2 processor cores",
                                            "4 processor cores"}),
                  shown.titles);
        EXPECT_EQ((std::vector<bool>{true, true, false}), shown.enabled);
        // Nothing was selected by hand: the first item added became the selection.
        EXPECT_EQ(0, shown.selected);
        EXPECT_EQ(0, sent->count) << "nothing is sent while the menu is open";
        // Another window's answer, and a disabled item, change nothing.
        AppKit_PopUpMenuEnded(window->windowNumber() + 1, 1);
        EXPECT_EQ(0, popUp->indexOfSelectedItem());
        // The answer for the wrong window did not use up the open menu, so this one still counts.
        AppKit_PopUpMenuEnded(window->windowNumber(), 1);
        EXPECT_EQ(1, popUp->indexOfSelectedItem());
        EXPECT_EQ(1, sent->count);
        // Answered once: a second answer is no longer for an open menu.
        AppKit_PopUpMenuEnded(window->windowNumber(), 0);
        EXPECT_EQ(1, popUp->indexOfSelectedItem());
        // Closed with no choice: nothing changes.
        EXPECT_TRUE(popUp->performClick());
        // The menu opens at the present choice, now item 1.
        EXPECT_EQ(1, shown.selected);
        AppKit_PopUpMenuEnded(window->windowNumber(), -1);
        EXPECT_EQ(1, popUp->indexOfSelectedItem());
        EXPECT_EQ(1, sent->count);
        // A disabled item cannot be chosen.
        EXPECT_TRUE(popUp->performClick());
        AppKit_PopUpMenuEnded(window->windowNumber(), 2);
        EXPECT_EQ(1, popUp->indexOfSelectedItem());
        window->close();
        popUp->release();
        window->release();
        sent->release();
    }
    AppKit_InstallBackend(below);
}

}  // namespace
