// The in-content toolbar: size modes, layout of spaces, flexible spaces and separators, the
// overflow menu by priority, refreshes on item changes; the contextual-action button and the
// radio button group with its bound selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "appKitBindings.h"
#include "appKitBitmapImageRep.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "foundationValues.h"
#include "logCapture.h"
#include "vmButtonGroup.h"
#include "vmContextualActionButton.h"
#include "vmToolbarView.h"

namespace {

using ombrix::test::LogCapture;

// An opaque image, autoreleased.
NSImage *Solid(int w, int h)
{
    // The cast on w makes the whole product size_t, not int. Filling every byte with 255 gives
    // opaque white.
    std::vector<unsigned char> rgba((size_t)w * h * 4, 255);
    auto *image = (new NSImage)->initWithSize(NSMakeSize(w, h));
    image->addRepresentation(NSBitmapImageRep::imageRepWithPixels(w, h, rgba));
    return static_cast<NSImage *>(image->autorelease());
}

// Supplies items to the toolbar and owns them: the map holds one reference to each until the
// destructor. Having an item in the map does not show it; only the order in ids does, so a test
// can prepare an item and insert it later.
class Delegate : public VMToolbarViewDelegate {
public:
    ~Delegate()
    {
        for (auto &[id, item] : items) {
            item->release();
        }
    }
    // An item of a four-letter label (28 points wide in the small font).
    NSToolbarItem *add(const std::string &id,
                       int priority = NSToolbarItemVisibilityPriorityStandard)
    {
        auto *item = (new NSToolbarItem)->initWithItemIdentifier(id);
        // The identifier is repeated four times, so "A" becomes "AAAA" at 7 points a letter, or
        // 28. Longer identifiers give longer labels: "i12" makes twelve characters.
        item->setLabel(id + id + id + id);
        item->setVisibilityPriority(priority);
        // Counted before the item is stored, so tags run from 1 in the order of the calls: A gets
        // 1, B gets 2.
        item->setTag((int)items.size() + 1);
        items[id] = item;
        return item;
    }
    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *) override
    {
        return ids;
    }
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *, const std::string &id,
                                                    bool) override
    {
        // An identifier that was never added gives null, which is how a test lists an item the
        // delegate can't supply.
        auto found = items.find(id);
        return found != items.end() ? found->second : nullptr;
    }
    std::vector<std::string> ids;
    std::map<std::string, NSToolbarItem *> items;
};

// Returns a toolbar the caller owns. The height matters as much as the width, because it picks the
// size mode.
VMToolbarView *Toolbar(CGFloat width, CGFloat height)
{
    return (new VMToolbarView)->initWithFrame(NSMakeRect(0, 0, width, height));
}

TEST(VMToolbarView, SmallModeBelow48PointsAndFlexibleSpacesShareTheRest)
{
    NSAutoreleasePool pool;
    Delegate d;
    d.add("A")->setImage(Solid(48, 48));
    d.add("B");
    d.ids = {"A", NSToolbarSpaceItemIdentifier, NSToolbarFlexibleSpaceItemIdentifier, "B"};
    VMToolbarView *bar = Toolbar(400, 32);
    EXPECT_EQ(VMToolbarSizeModeSmall, bar->sizeMode());
    bar->setDelegate(&d);
    VMToolbarButton *a = bar->viewForItemIdentifier("A");
    ASSERT_NE(nullptr, a);
    // The 48-point source image is scaled down to the mode's size: 24 here, 32 in the taller bar
    // below.
    EXPECT_EQ(NSMakeSize(24, 24), a->image()->size());
    // The drawing rectangle is 32 high and centred in the 40 of the bounds: (40 - 32) / 2 = 4. In
    // the default mode 48 is centred in the same 40, which gives -4.
    EXPECT_EQ(NSMakeRect(0, 4, 28, 32), a->cell()->drawingRectForBounds(NSMakeRect(0, 0, 28, 40)));
    // 8 + (28 + 8) + (24 + 8) + (28 + 8) = 112; the flexible space takes 400 - 112 - 8.
    EXPECT_EQ(NSMakeRect(8, 0, 28, 32), a->frame());
    // The button starts at 356 and ends at 384; its 8-point gap and the 8-point right margin fill
    // the bar to 400.
    EXPECT_EQ(NSMakeRect(8 + 36 + 32 + 280, 0, 28, 32), bar->viewForItemIdentifier("B")->frame());
    EXPECT_EQ(nullptr, bar->menuButton());
    EXPECT_EQ(88, bar->minWidth());
    EXPECT_EQ("AAAA", a->title());
    EXPECT_EQ(1, a->tag());
    bar->release();

    // 48 high: the default mode, 32-point images and 48-point drawing rectangles.
    VMToolbarView *tall = Toolbar(400, 48);
    EXPECT_EQ(VMToolbarSizeModeDefault, tall->sizeMode());
    // The same items serve a second toolbar, after the first one has been released.
    tall->setDelegate(&d);
    VMToolbarButton *big = tall->viewForItemIdentifier("A");
    EXPECT_EQ(NSMakeSize(32, 32), big->image()->size());
    EXPECT_EQ(NSMakeRect(0, -4, 32, 48),
              big->cell()->drawingRectForBounds(NSMakeRect(0, 0, 32, 40)));
    // Spaces are 32 + 8 now.
    EXPECT_EQ(8 + 36 + 40 + 272.0, tall->viewForItemIdentifier("B")->frame().origin.x);
    tall->release();
}

// The widths trace the order of sacrifice. At 180 the space goes: 194 - 32 = 162 fits. At 160 the
// separator follows: 162 - 10 = 152. At 150 low-priority B moves to the menu. At 100 A and D would
// need 8 + 36 + 36 = 80, more than the 76 beside the 24-point menu button, so only high-priority D
// stays.
TEST(VMToolbarView, NarrowingDropsSpacesThenLowThenStandardItemsFromTheRight)
{
    NSAutoreleasePool pool;
    Delegate d;
    d.add("A");
    d.add("B", NSToolbarItemVisibilityPriorityLow);
    d.add("C");
    d.add("D", NSToolbarItemVisibilityPriorityHigh);
    d.ids = {"A", NSToolbarSeparatorItemIdentifier, "B", NSToolbarSpaceItemIdentifier, "C", "D"};
    // The full width: 8 + 36 + 10 + 36 + 32 + 36 + 36 = 194.
    struct Case {
        CGFloat width;
        std::vector<CGFloat> x;  // of A, B, C, D; -1 hidden
        std::vector<CGFloat> separators;
        std::vector<std::string> menu;
    } cases[] = {
        {200, {8, 54, 122, 158}, {44}, {}},
        {180, {8, 54, 90, 126}, {44}, {}},
        {160, {8, 44, 80, 116}, {}, {}},
        {150, {8, -1, 44, 80}, {}, {"BBBB"}},
        {100, {-1, -1, -1, 8}, {}, {"AAAA", "BBBB", "CCCC"}},
        {400, {8, 54, 122, 158}, {44}, {}},
    };
    // One toolbar goes through all the widths, so the last case, 400, also shows that hidden
    // buttons, spaces and separators come back when there is room.
    VMToolbarView *bar = Toolbar(200, 32);
    bar->setDelegate(&d);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        bar->setFrameSize(NSMakeSize(c.width, 32));
        const char *ids[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; i++) {
            VMToolbarButton *button = bar->viewForItemIdentifier(ids[i]);
            // An overflowing item keeps its button, merely hidden, so the lookup still succeeds
            // and the position is checked only for visible ones.
            EXPECT_EQ(c.x[i] < 0, button->isHidden()) << ids[i];
            if (c.x[i] >= 0) {
                EXPECT_EQ(c.x[i], button->frame().origin.x) << ids[i];
            }
        }
        EXPECT_EQ(c.separators, bar->separatorOffsets());
        const bool overflows = !c.menu.empty();
        VMContextualActionButton *more = bar->menuButton();
        // The menu button may still exist after the bar has widened again, so being a subview of
        // the bar is what counts as shown.
        EXPECT_EQ(overflows, more != nullptr && more->superview() == bar);
        if (overflows) {
            // It sits flush with the right edge, centred in the height: (32 - 24) / 2 = 4.
            EXPECT_EQ(NSMakeRect(c.width - 24, 4, 24, 24), more->frame());
            std::vector<std::string> titles;
            for (NSMenuItem *item : more->menu()->itemArray()) {
                titles.push_back(item->title());
            }
            // The entries follow the toolbar's order, not the order in which the items were
            // dropped: low-priority B stands between A and C.
            EXPECT_EQ(c.menu, titles);
            // With automatic enabling on, AppKit would work out each entry's state itself and
            // override the one set on it.
            EXPECT_FALSE(more->menu()->autoenablesItems());
        }
    }
    // An overflowing item's menu entry carries its tag and target.
    bar->setFrameSize(NSMakeSize(150, 32));
    NSMenuItem *b = bar->menuButton()->menu()->itemArray().at(0);
    EXPECT_EQ(2, b->tag());
    EXPECT_EQ("", b->keyEquivalent());
    bar->release();
}

TEST(VMToolbarView, ItemChangesRefreshTheButtonAndAViewOnlyLogs)
{
    NSAutoreleasePool pool;
    Delegate d;
    NSToolbarItem *a = d.add("A");
    d.add("B");
    d.ids = {"A", "B"};
    VMToolbarView *bar = Toolbar(300, 32);
    bar->setDelegate(&d);
    // The toolbar isn't told directly: it observes the item, so the new title and the shifted
    // neighbour must follow from the setter alone.
    a->setLabel("Longer");  // 6 letters: 42 points
    EXPECT_EQ("Longer", bar->viewForItemIdentifier("A")->title());
    EXPECT_EQ(8 + 42 + 8, bar->viewForItemIdentifier("B")->frame().origin.x);
    a->setEnabled(false);
    EXPECT_FALSE(bar->viewForItemIdentifier("A")->isEnabled());
    {
        // The capture covers just this change, and the message must appear exactly once.
        LogCapture log;
        NSView *custom = (new NSView)->initWithFrame(NSMakeRect(0, 0, 5, 5));
        a->setView(custom);
        custom->release();
        EXPECT_EQ(1u, log.count("custom views on toolbar items are not supported yet.\n"))
            << log.text();
        // The view is taken off again inside the capture's scope; the button must have kept its
        // title through both changes.
        a->setView(nullptr);
    }
    EXPECT_EQ("Longer", bar->viewForItemIdentifier("A")->title());
    // Insertion: after an unknown identifier nothing changes.
    d.add("E");
    const std::string unknown = "nope", after = "A";
    EXPECT_FALSE(bar->insertItemWithIdentifier("E", &unknown));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), bar->itemIdentifiers());
    EXPECT_TRUE(bar->insertItemWithIdentifier("E", &after));
    EXPECT_EQ((std::vector<std::string>{"A", "E", "B"}), bar->itemIdentifiers());
    EXPECT_NE(nullptr, bar->viewForItemIdentifier("E"));
    bar->removeItemWithIdentifier("A");
    EXPECT_EQ(nullptr, bar->itemWithIdentifier("A"));
    EXPECT_EQ(8, bar->viewForItemIdentifier("E")->frame().origin.x);
    // A removed item is no longer observed.
    a->setLabel("Gone");
    EXPECT_EQ(nullptr, bar->viewForItemIdentifier("A"));
    bar->release();
}

TEST(VMToolbarViewDeathTest, AnItemWithACustomViewIsNotImplemented)
{
    NSAutoreleasePool pool;
    Delegate d;
    NSToolbarItem *a = d.add("A");
    NSView *custom = (new NSView)->initWithFrame(NSMakeRect(0, 0, 5, 5));
    a->setView(custom);
    custom->release();
    d.ids = {"A"};
    VMToolbarView *bar = Toolbar(300, 32);
    // The statement runs in a child process that is expected to abort. In this process the toolbar
    // never gets the delegate, so the clean-up below works on an untouched bar.
    EXPECT_DEATH(bar->setDelegate(&d),
                 "NOT_IMPLEMENTED stavel/apps/lib/objc/vmAppKit/vmToolbarView:[0-9]+");
    a->setView(nullptr);
    bar->release();
}

TEST(VMToolbarView, OddFramesAndManyItemsGiveNeutralLayouts)
{
    NSAutoreleasePool pool;
    Delegate d;
    for (int i = 0; i < 1000; i++) {
        // Every third item has low priority, so overflow has to choose between items all along the
        // row.
        d.add("i" + std::to_string(i), i % 3 == 0 ? NSToolbarItemVisibilityPriorityLow : 0);
        d.ids.push_back("i" + std::to_string(i));
        if (i % 10 == 0) {
            // Of the multiples of 10, the even ones (0, 20, 40) are followed by a space and the
            // odd ones (10, 30) by a separator.
            d.ids.push_back(i % 20 == 0 ? NSToolbarSpaceItemIdentifier
                                        : NSToolbarSeparatorItemIdentifier);
        }
    }
    d.ids.push_back(NSToolbarFlexibleSpaceItemIdentifier);
    // The delegate returns null for this identifier, and the layout has to do without an item for
    // it.
    d.ids.push_back("not supplied");
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    VMToolbarView *bar = Toolbar(600, 32);
    bar->setDelegate(&d);
    // Zero, negative, not a number, and 2 to the 31st, one more than a 32-bit int can hold; 600
    // then returns to an ordinary width after the odd ones.
    for (CGFloat w : {0.0, -50.0, nan, std::ldexp(1.0, 31), 600.0}) {
        // First the odd value is used for the height too, which drives the size mode, then for the
        // width alone.
        bar->setFrameSize(NSMakeSize(w, w));
        bar->setFrameSize(NSMakeSize(w, 32));
        for (const auto &[id, item] : d.items) {
            VMToolbarButton *button = bar->viewForItemIdentifier(id);
            // An assertion, since the next line uses the pointer. Hidden and visible buttons alike
            // need a position that is a number.
            ASSERT_NE(nullptr, button);
            EXPECT_FALSE(std::isnan(button->frame().origin.x));
        }
    }
    bar->setDelegate(nullptr);
    EXPECT_TRUE(bar->itemIdentifiers().empty());
    EXPECT_EQ(40, bar->minWidth());
    bar->release();
}

TEST(VMToolbarItemWithIdentifier, TheFirstOfTwoEqualIdentifiers)
{
    NSAutoreleasePool pool;
    auto *toolbar = (new NSToolbar)->initWithIdentifier("t");
    NSToolbarItem *items[3];
    for (int i = 0; i < 3; i++) {
        // Gives the identifiers a, b, a: the third item repeats the first, so the lookup of "a"
        // must stop at index 0.
        items[i] = (new NSToolbarItem)->initWithItemIdentifier(i == 1 ? "b" : "a");
        toolbar->insertItem(items[i], (size_t)i);
        items[i]->release();
    }
    EXPECT_EQ(items[0], VMToolbarItemWithIdentifier(toolbar, "a"));
    EXPECT_EQ(items[1], VMToolbarItemWithIdentifier(toolbar, "b"));
    EXPECT_EQ(nullptr, VMToolbarItemWithIdentifier(toolbar, "c"));
    EXPECT_EQ(nullptr, VMToolbarItemWithIdentifier(nullptr, "a"));
    toolbar->release();
}

// Has its y axis pointing down, so in its own coordinates the lower left corner lies at the
// largest y, not at 0.
class FlippedActionButton : public VMContextualActionButton {
public:
    bool isFlipped() const override { return true; }
};

TEST(VMContextualActionButton, ThePopUpPointIsTheLowerLeftCorner)
{
    NSAutoreleasePool pool;
    NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, true);
    auto *plain = (new VMContextualActionButton)->initWithFrame(NSMakeRect(10, 20, 30, 16));
    auto *flipped = (new FlippedActionButton)->initWithFrame(NSMakeRect(10, 20, 30, 16));
    window->contentView()->addSubview(plain);
    window->contentView()->addSubview(flipped);
    EXPECT_EQ(NSMakePoint(10, 20),
              static_cast<VMContextualActionButton *>(plain)->popupMenuPosition());
    // Both buttons have the same frame, so the corner must come out the same in window coordinates
    // whichever way the y axis runs.
    EXPECT_EQ(NSMakePoint(10, 20),
              static_cast<VMContextualActionButton *>(flipped)->popupMenuPosition());

    auto *menu = (new NSMenu)->initWithTitle("m");
    auto *button = static_cast<VMContextualActionButton *>(flipped);
    button->setMenu(menu);
    menu->release();
    // The click at (25, 30) is inside the button but away from its corner. The menu must still
    // open at (10, 20), and the click count of 2 must be passed on.
    button->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, NSMakePoint(25, 30), 0,
                                          window->windowNumber(), 2));
    const NSMenu::ContextMenuShown &shown = NSMenu::lastContextMenu();
    EXPECT_EQ(menu, shown.menu);
    EXPECT_EQ(button, shown.view);
    EXPECT_EQ(NSMakePoint(10, 20), shown.location);
    EXPECT_EQ(2, shown.clickCount);
    EXPECT_FALSE(button->cell()->isHighlighted());
    // The menu answers a left press only: asked for a context menu, the button gives none although
    // one is set.
    EXPECT_EQ(nullptr, button->menuForEvent(nullptr));
    plain->release();
    flipped->release();
    window->close();
}

TEST(VMButtonGroup, OneButtonOnAndANeutralAnswerForNone)
{
    NSAutoreleasePool pool;
    auto *group =
        static_cast<VMButtonGroup *>((new VMButtonGroup)->initWithFrame(NSMakeRect(0, 0, 100, 60)));
    std::vector<NSButton *> buttons;
    for (int tag : {5, 7, 9}) {
        auto *b = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 20, 20)));
        b->setTag(tag);
        group->addSubview(b);
        b->release();
        buttons.push_back(b);
    }
    NSView *other = (new NSView)->initWithFrame(NSMakeRect(0, 0, 1, 1));
    group->addSubview(other);
    other->release();
    // The group gathers its buttons here, so the subviews have to be in place first. The plain
    // view among them is not counted.
    group->awakeFromNib();
    EXPECT_EQ(3u, group->buttons().size());
    EXPECT_EQ(-1, group->selectedIndex());
    // With no button on, the tag reads 0, so only the index of -1 says clearly that nothing is
    // selected.
    EXPECT_EQ(0, group->selectedTag());
    group->setSelectedTag(42);  // unknown: nothing
    EXPECT_EQ(-1, group->selectedIndex());

    group->setSelectedTag(7);
    EXPECT_EQ(1, group->selectedIndex());
    // A button turned on by the user takes the selection.
    buttons[2]->setState(NSOnState);
    EXPECT_EQ(2, group->selectedIndex());
    EXPECT_EQ(9, group->selectedTag());
    EXPECT_EQ(NSOffState, buttons[1]->state());
    EXPECT_EQ(buttons[0], group->buttonWithTag(5));
    EXPECT_EQ(nullptr, group->buttonWithTag(6));
    // A click on a radio button turns it on, so it takes the selection; clicked again it stays on.
    for (NSButton *b : buttons) {
        b->cell()->setButtonType(NSRadioButton);
    }
    // The second pass is the point: a button that toggles would go off on the second click, while
    // a radio button has to stay on.
    for (int i = 0; i < 2; i++) {
        buttons[1]->performClick();
        EXPECT_EQ(NSOnState, buttons[1]->state());
        EXPECT_EQ(7, group->selectedTag());
        EXPECT_EQ(NSOffState, buttons[2]->state());
    }
    // Puts the selection back on index 2, the value the rejected indexes below must leave in
    // place.
    group->setSelectedTag(9);

    // Stored values reach the setter through key-value coding: out of range is logged and
    // ignored.
    for (int index : {3, -1, 1 << 30}) {
        LogCapture log;
        group->setValueForKey(NSNumber::numberWithInt(index), "selectedIndex");
        EXPECT_TRUE(log.contains("out of range")) << index;
        EXPECT_EQ(2, group->selectedIndex());
    }
    group->setValueForKey(NSNumber::numberWithInt(0), "selectedIndex");
    EXPECT_EQ(0, group->selectedIndex());
    EXPECT_EQ(5, static_cast<NSNumber *>(group->valueForKey("selectedTag"))->intValue());
    group->release();
}

// A settings editor's side of a group's binding: an integer key "value", counting its sets.
class Editor : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMButtonGroupTestEditor", &NSObject::Class(),
            {{"value", "@@:",
              [](id self, NSInvocation &) {
                  return NSArgument::Object(
                      NSNumber::numberWithInt(static_cast<Editor *>(self)->value));
              }},
             {"setValue:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *e = static_cast<Editor *>(self);
                  // A null or a value of another class fails the cast and is stored as 0.
                  auto *number = dynamic_cast<NSNumber *>(inv.arguments()[0].object);
                  e->value = number != nullptr ? number->intValue() : 0;
                  // Counts every call, including one that sets the value already held, so a change
                  // echoed back through the bindings would show.
                  e->sets++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Goes through key-value coding so that the bound group hears of the change. Assigning value
    // directly, as the tests do before binding, tells no one.
    void Set(int number) { setValueForKey(NSNumber::numberWithInt(number), "value"); }
    int value = 0;
    int sets = 0;
};

// The group offers both bindings. Bound by tag each way, as a settings view binds its editor:
// the editor's value picks the button, a button the user turns on sets the editor once, and
// an unknown tag changes nothing. Bound by index, an index out of range is logged and ignored.
TEST(VMButtonGroup, TheSelectionBindingsFollowTheBoundValueBothWays)
{
    NSAutoreleasePool pool;
    auto *group =
        static_cast<VMButtonGroup *>((new VMButtonGroup)->initWithFrame(NSMakeRect(0, 0, 100, 60)));
    std::vector<NSButton *> buttons;
    for (int tag : {5, 7, 9}) {
        auto *b = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 20, 20)));
        b->setTag(tag);
        group->addSubview(b);
        b->release();
        buttons.push_back(b);
    }
    group->awakeFromNib();
    EXPECT_EQ((std::vector<std::string>{"selectedIndex", "selectedTag"}), NSExposedBindings(group));

    auto *editor = new Editor;
    editor->value = 7;
    // Binding reads the bound value at once, which is why the group stands on tag 7 right away. It
    // is bound first, while the editor holds 7, so that the group takes the editor's value and not
    // the reverse.
    NSBind(group, "selectedTag", editor, "value", nullptr);
    NSBind(editor, "value", group, "selectedTag", nullptr);
    EXPECT_EQ(1, group->selectedIndex());
    editor->Set(9);
    EXPECT_EQ(2, group->selectedIndex());
    // Taken as a baseline, because the calls so far have already counted; only the one change
    // below is measured.
    const int sets = editor->sets;
    buttons[0]->setState(NSOnState);
    EXPECT_EQ(5, editor->value);
    // Exactly one more: the editor's change goes back to the group through the other binding and
    // must stop there.
    EXPECT_EQ(sets + 1, editor->sets);
    // No button has tag 42, so the group stays on index 0 while the editor keeps 42. After both
    // are unbound, that 42 also shows that turning a button on no longer reaches the editor.
    editor->Set(42);
    EXPECT_EQ(0, group->selectedIndex());
    NSUnbind(editor, "value");
    NSUnbind(group, "selectedTag");
    buttons[1]->setState(NSOnState);
    EXPECT_EQ(42, editor->value);

    for (auto [index, selected] : {std::pair<int, int>{2, 2}, {3, 2}, {-1, 2}, {0, 0}}) {
        LogCapture log;
        // Set directly, so the group first meets the value when it is bound on the next line.
        editor->value = index;
        NSBind(group, "selectedIndex", editor, "value", nullptr);
        EXPECT_EQ(selected, group->selectedIndex()) << index;
        // A rejected index is one that differs from the resulting selection: 3 and -1 leave it at
        // 2 and must be logged, while 2 and 0 are taken silently.
        EXPECT_EQ(index != selected, log.contains("out of range")) << index;
    }
    buttons[1]->setState(NSOnState);
    // Only the group is bound this time, so the editor's new value shows that one binding also
    // writes back.
    EXPECT_EQ(1, editor->value);
    // The group drops its own bindings when it goes; the editor is no longer told.
    group->release();
    // If the group's binding had outlived it, this change would be sent to a released object.
    editor->Set(2);
    editor->release();
}

}  // namespace
