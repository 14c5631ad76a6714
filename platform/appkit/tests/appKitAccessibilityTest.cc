// A window's accessible elements as the window server reads them: each control's role, name
// and states, the rows of a table and the tabs of a tab view under their element, plain
// views passed over; the press does what a click does; the window server hears the changes
// of the tree and of the first responder.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitPopUpButton.h"
#include "appKitRecorder.h"
#include "appKitSlider.h"
#include "appKitTabView.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "foundationValues.h"

namespace {

// Serves as both a table's data source and an action's target. Its methods are looked up by
// selector through the class info, so the selector strings and type encodings must match what the
// table and the controls send.
class Rows : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitAccessibilityTestRows", &NSObject::Class(),
            {{"numberOfRowsInTableView:", "q@:@",
              [](id self, NSInvocation &) {
                  // The table asks for the count through this selector, so a test gives the table
                  // its contents just by filling the vector.
                  return NSArgument::Integer((int64) static_cast<Rows *>(self)->rows.size());
              }},
             {"tableView:objectValueForTableColumn:row:", "@@:@@q",
              [](id self, NSInvocation &inv) {
                  // The arguments leave out self and the selector: of the encoding's "@@q", 0 is
                  // the table, 1 the column and 2 the row. A row outside the vector makes at()
                  // throw rather than read past the end.
                  return NSArgument::Object(NSString::stringWithUTF8String(
                      static_cast<Rows *>(self)
                          ->rows.at((size_t)inv.arguments()[2].integer)
                          .c_str()));
              }},
             {"clicked:", "v@:@", [](id self, NSInvocation &) {
                  // Counting the sends, not just flagging one, lets a test show that a refused
                  // press sent nothing and that an accepted press sent the action once.
                  static_cast<Rows *>(self)->clicks++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> rows;
    int clicks = 0;
};
NS_REGISTER_CLASS(Rows);

template <class T>
T *Add(NSView *parent, NSRect frame)
{
    // The reference from new is dropped once the parent has the view, so the pointer returned is
    // borrowed. It must not be used after the view leaves its parent, unless the caller has
    // retained it.
    auto *view = static_cast<T *>((new T)->initWithFrame(frame));
    parent->addSubview(view);
    view->release();
    return view;
}

// No tab is selected here, yet the tests expect "Hardware" to be the selected one: the first item
// added becomes the selection. The order of the labels therefore matters.
void AddTabs(NSTabView *tabs)
{
    for (const char *label : {"Hardware", "Options"}) {
        auto *item = (new NSTabViewItem)->initWithIdentifier(label);
        item->setLabel(label);
        tabs->addTabViewItem(item);
        item->release();
    }
}

// With this single column, a row's accessible name is that one cell's text, such as "Demo".
void AddColumn(NSTableView *table)
{
    auto *column = (new NSTableColumn)->initWithIdentifier("name");
    table->addTableColumn(column);
    column->release();
}

// An element as a line: role, name, the parent's name, and the states named.
std::string Line(const AppKitAccessible &e, const std::vector<AppKitAccessible> &all)
{
    // The dash stays when no listed element has the parent's id, which is how the window's
    // top-level elements print. A row whose parent is the table labelled "Library" prints "in
    // Library".
    std::string parent = "-";
    for (const AppKitAccessible &p : all) {
        if (p.id == e.parent) {
            parent = p.name;
        }
    }
    // The order of this list sets the order of the words in a line, whatever the bits' values are.
    // The expected strings below depend on it, so a reordering here changes them too.
    static const struct {
        unsigned bit;
        const char *name;
    } states[] = {{AppKitAccessibleEnabled, "enabled"},     {AppKitAccessibleShowing, "showing"},
                  {AppKitAccessibleFocusable, "focusable"}, {AppKitAccessibleFocused, "focused"},
                  {AppKitAccessibleChecked, "checked"},     {AppKitAccessibleSelected, "selected"},
                  {AppKitAccessibleEditable, "editable"},   {AppKitAccessiblePressable, "press"}};
    std::string line = std::to_string(e.role) + " \"" + e.name + "\" in " + parent;
    for (const auto &s : states) {
        if (e.states & s.bit) {
            line += std::string(" ") + s.name;
        }
    }
    return line;
}

// Copies the records out of the array handed back, so that callers iterate over a vector of their
// own. When nothing is found the pointer may stay null with a count of 0, which gives an empty
// vector.
std::vector<AppKitAccessible> Elements(NSWindow *window)
{
    const AppKitAccessible *elements = nullptr;
    const size_t count = AppKit_AccessibleElements(window->windowNumber(), &elements);
    return std::vector<AppKitAccessible>(elements, elements + count);
}

// Takes one snapshot and hands all of it to Line for each element, because a parent can be named
// only by finding its id in the same list.
std::vector<std::string> Lines(NSWindow *window)
{
    const std::vector<AppKitAccessible> all = Elements(window);
    std::vector<std::string> lines;
    for (const AppKitAccessible &e : all) {
        lines.push_back(Line(e, all));
    }
    return lines;
}

// Gives the first element of that name, so a test that looks up by name needs distinct names. 0
// means there is none, and the press test checks that pressing 0 is refused.
uint64 IdNamed(NSWindow *window, const std::string &name)
{
    for (const AppKitAccessible &e : Elements(window)) {
        if (name == e.name) {
            return e.id;
        }
    }
    return 0;
}

// The recorder is a member, so it is in place before SetUp makes the window and stays until
// TearDown has closed it. The window's whole life is thus seen by the recorder.
class AppKitAccessibilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        window_ = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
        // Keeps close() from giving up the window's reference; TearDown's own release() then
        // balances the new.
        window_->setReleasedWhenClosed(false);
        window_->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        window_->close();
        window_->release();
    }
    // Declared first, so destroyed last: the pool outlives the recorder, and objects autoreleased
    // in the test body live on until after TearDown.
    NSAutoreleasePool pool_;
    AppKitRecorder recorder_;
    NSWindow *window_ = nullptr;
};

TEST_F(AppKitAccessibilityTest, EachControlIsAnElementWithItsRoleNameAndStates)
{
    NSView *content = window_->contentView();
    // A plain view between: its controls are the content's.
    NSView *group = Add<NSView>(content, NSMakeRect(0, 0, 400, 300));
    auto *popUp = Add<NSPopUpButton>(group, NSMakeRect(10, 260, 120, 24));
    popUp->addItemWithTitle("2 processors");
    popUp->addItemWithTitle("4 processors");
    // The pop-up has no label or title of its own here; its expected name is the selected item's
    // title, index 1 being "4 processors".
    popUp->selectItemAtIndex(1);
    auto *secret = Add<NSTextField>(group, NSMakeRect(10, 230, 120, 22));
    secret->setEditable(true);
    // The password role comes from the cell, not from the field's class. The field was made
    // editable before the swap, and the expected line still says "editable".
    auto *cell = new NSSecureTextFieldCell;
    secret->setCell(cell);
    cell->release();
    secret->setAccessibilityLabel("Password");
    auto *slider = Add<NSSlider>(group, NSMakeRect(10, 200, 120, 20));
    // With no accessibility label set, the tool tip becomes the name.
    slider->setToolTip("Memory");
    auto *radio = Add<NSButton>(group, NSMakeRect(10, 170, 120, 20));
    radio->setTitle("Bridged");
    radio->cell()->setButtonType(NSRadioButton);
    radio->setState(NSOnState);
    auto *hidden = Add<NSButton>(group, NSMakeRect(10, 140, 120, 20));
    hidden->setTitle("Hidden");
    // This button must leave no line at all in the expected list, rather than a line without
    // "showing".
    hidden->setHidden(true);
    auto *empty = Add<NSTextField>(group, NSMakeRect(10, 110, 120, 20));
    (void)empty;  // a label showing nothing is no element
    Rows rows;
    rows.rows = {"Demo", "Other"};
    auto *table = Add<NSTableView>(group, NSMakeRect(150, 150, 200, 100));
    AddColumn(table);
    table->setDataSource(&rows);
    table->setAccessibilityLabel("Library");
    // Rows count from zero, so this selects "Other", and only that row's line says "selected".
    table->selectRowIndexes({1}, false);
    auto *tabs = Add<NSTabView>(group, NSMakeRect(150, 10, 200, 100));
    AddTabs(tabs);
    tabs->setAccessibilityLabel("Settings");
    // Puts "focused" on the table's line alone; its rows carry neither "focusable" nor "focused".
    window_->makeFirstResponder(table);

    // The list is in the order the views were added, with rows and tabs directly after their own
    // table or tab view. The group has no line, and its controls print "in -". Roles are written
    // from the enumerators, so the test does not depend on their numbers.
    EXPECT_EQ(
        (std::vector<std::string>{
            std::to_string(AppKitAccessiblePopUp) + " \"4 processors\" in - enabled showing "
                                                    "focusable press",
            std::to_string(AppKitAccessiblePasswordText) +
                " \"Password\" in - enabled showing focusable editable press",
            std::to_string(AppKitAccessibleSlider) + " \"Memory\" in - enabled showing",
            std::to_string(AppKitAccessibleRadioButton) +
                " \"Bridged\" in - enabled showing focusable checked press",
            std::to_string(AppKitAccessibleTable) +
                " \"Library\" in - enabled showing focusable focused",
            std::to_string(AppKitAccessibleRow) + " \"Demo\" in Library enabled showing press",
            std::to_string(AppKitAccessibleRow) +
                " \"Other\" in Library enabled showing selected press",
            std::to_string(AppKitAccessibleTabList) + " \"Settings\" in - enabled showing",
            std::to_string(AppKitAccessibleTab) +
                " \"Hardware\" in Settings enabled showing selected press",
            std::to_string(AppKitAccessibleTab) + " \"Options\" in Settings enabled showing press",
        }),
        Lines(window_));
    // Off the screen nothing shows.
    window_->orderOut(nullptr);
    for (const AppKitAccessible &e : Elements(window_)) {
        EXPECT_FALSE(e.states & AppKitAccessibleShowing) << e.name;
    }
    const AppKitAccessible *none = nullptr;
    // The offset gives a number that no window of this test has; the answer is then a count of 0.
    EXPECT_EQ(0u, AppKit_AccessibleElements(window_->windowNumber() + 1000, &none));
}

// The press is the click's path: a button's action (not when disabled or hidden), a check
// box's state, a row's selection and the table's action, a tab's selection.
TEST_F(AppKitAccessibilityTest, ThePressDoesWhatAClickDoes)
{
    NSView *content = window_->contentView();
    Rows target;
    target.rows = {"Demo", "Other"};
    auto *box = Add<NSButton>(content, NSMakeRect(10, 260, 120, 20));
    box->setTitle("Shared");
    box->cell()->setButtonType(NSSwitchButton);
    auto *off = Add<NSButton>(content, NSMakeRect(10, 230, 120, 20));
    off->setTitle("Delete");
    off->setTarget(&target);
    off->setAction(sel_registerName("clicked:"));
    // Target and action are both set, so being disabled is the only thing that can stop this
    // button from sending.
    off->setEnabled(false);
    auto *table = Add<NSTableView>(content, NSMakeRect(150, 150, 200, 100));
    AddColumn(table);
    table->setDataSource(&target);
    table->setTarget(&target);
    table->setAction(sel_registerName("clicked:"));
    auto *tabs = Add<NSTabView>(content, NSMakeRect(150, 10, 200, 100));
    AddTabs(tabs);
    const int w = window_->windowNumber();

    // The id is looked up for each press rather than kept, so it belongs to the tree as it is at
    // that moment.
    EXPECT_TRUE(AppKit_AccessiblePress(w, IdNamed(window_, "Shared")));
    EXPECT_EQ(NSOnState, box->state());
    EXPECT_FALSE(AppKit_AccessiblePress(w, IdNamed(window_, "Delete")));
    EXPECT_EQ(0, target.clicks);
    EXPECT_TRUE(AppKit_AccessiblePress(w, IdNamed(window_, "Other")));
    EXPECT_EQ(std::set<long>{1}, table->selectedRowIndexes());
    // "Delete" shares this target, so a count of exactly 1 shows both that the row's press sent
    // the table's action and that the disabled button sent nothing.
    EXPECT_EQ(1, target.clicks);
    EXPECT_TRUE(AppKit_AccessiblePress(w, IdNamed(window_, "Options")));
    EXPECT_EQ("Options", tabs->selectedTabViewItem()->label());
    // An element gone, hidden with its group, or never there, is pressed in vain.
    NSView *group = Add<NSView>(content, NSMakeRect(0, 0, 100, 100));
    auto *inGroup = Add<NSButton>(group, NSMakeRect(10, 10, 80, 20));
    inGroup->setTitle("Grouped");
    inGroup->setTarget(&target);
    inGroup->setAction(sel_registerName("clicked:"));
    // The id has to be taken while the button still shows: once the group is hidden the lookup
    // gives 0, and the press would then test only the zero id.
    const uint64 grouped = IdNamed(window_, "Grouped");
    group->setHidden(true);
    // The button's own hidden flag was never set; its ancestor's is enough to take it out of the
    // list.
    EXPECT_EQ(0u, IdNamed(window_, "Grouped"));
    EXPECT_FALSE(AppKit_AccessiblePress(w, grouped));
    EXPECT_EQ(1, target.clicks);
    // Taken before the removal for the same reason. Add kept no reference, so the box pointer is
    // not used again after it leaves its parent.
    const uint64 gone = IdNamed(window_, "Shared");
    box->removeFromSuperview();
    EXPECT_FALSE(AppKit_AccessiblePress(w, gone));
    EXPECT_FALSE(AppKit_AccessiblePress(w, 0));
    EXPECT_FALSE(AppKit_AccessiblePress(w + 1000, gone));
}

// The window server hears each change of the tree and of the first responder, with the
// window's number.
TEST_F(AppKitAccessibilityTest, TheWindowServerHearsTheTreeAndTheFocusChange)
{
    NSView *content = window_->contentView();
    const int w = window_->windowNumber();
    // Pairs a change with the word that names it if its check fails.
    struct Step {
        const char *what;
        std::function<void()> change;
    };
    // The first step fills this in. The lambdas capture it by reference, so the later steps see
    // the new button, and the steps must run in the order listed.
    NSButton *button = nullptr;
    const Step steps[] = {
        {"added", [&] { button = Add<NSButton>(content, NSMakeRect(10, 10, 80, 20)); }},
        {"focused", [&] { window_->makeFirstResponder(button); }},
        {"hidden", [&] { button->setHidden(true); }},
        {"shown", [&] { button->setHidden(false); }},
        {"removed", [&] { button->removeFromSuperview(); }},
    };
    for (const Step &step : steps) {
        // Read afresh for each step, so a notice from an earlier step cannot satisfy a later one.
        // The check asks for a rise and not for exactly one, since a change may be told more than
        // once.
        const int before = recorder_.accessibilityChanges(w);
        step.change();
        EXPECT_GT(recorder_.accessibilityChanges(w), before) << step.what;
    }
}

}  // namespace
