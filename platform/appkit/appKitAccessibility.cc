// The accessible elements of a window's views: roles from the views' classes (or set on a
// view), names from titles, tool tips and accessibility labels, states from the controls,
// and the press action through each control's own click path.
#include <algorithm>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitOutlineView.h"
#include "appKitPopUpButton.h"
#include "appKitSlider.h"
#include "appKitStepper.h"
#include "appKitTabView.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitView.h"
#include "appKitWindow.h"

namespace {

// An element's id: the view's number above, the part of the view below (0 the view itself,
// 1 + n its row or tab n).
constexpr int kPartBits = 24;
// The low 24 bits, so a part is at most 16777215.
constexpr uint64 kPartMask = (uint64(1) << kPartBits) - 1;

// View number 3 has the id 3 << 24 = 50331648, and its first row, part 1, has 50331649. The number
// is widened before the shift so that its upper bits are kept.
uint64 IdOf(const NSView *view, uint64 part = 0)
{
    return (uint64(view->accessibilityNumber()) << kPartBits) | part;
}

// Gives the view's role, or 0 for a view that gets no element of its own. The order of the tests
// matters: a class must be tried before the class it derives from.
int RoleOf(NSView *view)
{
    if (view->accessibilityRole() != 0) {
        return view->accessibilityRole();
    }
    // A pop-up button is also an NSButton, so it has to be recognised before the button test.
    if (dynamic_cast<NSPopUpButton *>(view) != nullptr) {
        return AppKitAccessiblePopUp;
    }
    if (auto *button = dynamic_cast<NSButton *>(view)) {
        switch (button->cell()->buttonType()) {
            case NSSwitchButton:
                return AppKitAccessibleCheckBox;
            case NSRadioButton:
                return AppKitAccessibleRadioButton;
            case NSPushOnPushOffButton:
            case NSToggleButton:
            case NSOnOffButton:
                return AppKitAccessibleToggleButton;
            default:
                return AppKitAccessibleButton;
        }
    }
    if (auto *field = dynamic_cast<NSTextField *>(view)) {
        // Fixed text is a label, and an empty one is left out.
        if (!field->isEditable()) {
            return field->stringValue().empty() ? 0 : AppKitAccessibleLabel;
        }
        // The cell, not the field's class, decides whether the text is a password.
        return dynamic_cast<NSSecureTextFieldCell *>(field->cell()) != nullptr
                   ? AppKitAccessiblePasswordText
                   : AppKitAccessibleText;
    }
    // An outline view is also a table view, so it comes first.
    if (dynamic_cast<NSOutlineView *>(view) != nullptr) {
        return AppKitAccessibleOutline;
    }
    if (dynamic_cast<NSTableView *>(view) != nullptr) {
        return AppKitAccessibleTable;
    }
    if (dynamic_cast<NSSlider *>(view) != nullptr) {
        return AppKitAccessibleSlider;
    }
    if (dynamic_cast<NSStepper *>(view) != nullptr) {
        return AppKitAccessibleSpinButton;
    }
    if (dynamic_cast<NSProgressIndicator *>(view) != nullptr) {
        return AppKitAccessibleProgressBar;
    }
    // Without tabs a tab view is a plain container of its selected item's view.
    if (auto *tabs = dynamic_cast<NSTabView *>(view); tabs != nullptr && tabs->showsTabs()) {
        return AppKitAccessibleTabList;
    }
    if (dynamic_cast<NSTextView *>(view) != nullptr) {
        return AppKitAccessibleText;
    }
    if (auto *image = dynamic_cast<NSImageView *>(view)) {
        return image->image() != nullptr || !image->imageName().empty() ? AppKitAccessibleImage : 0;
    }
    // Any other view is a mere container and gets an element only when it carries a label.
    return view->accessibilityLabel().empty() ? 0 : AppKitAccessiblePanel;
}

// The title, else the tool tip, else the accessibility label; a pop-up with a label (the
// text before it) goes by that, as a labelled combo box does, else by its selected item.
std::string NameOf(NSView *view, int role)
{
    std::string title;
    if (auto *popUp = dynamic_cast<NSPopUpButton *>(view)) {
        title = !view->accessibilityLabel().empty() ? view->accessibilityLabel()
                                                    : popUp->titleOfSelectedItem();
    } else if (auto *button = dynamic_cast<NSButton *>(view)) {
        title = button->title();
    } else if (role == AppKitAccessibleLabel) {
        title = static_cast<NSControl *>(view)->stringValue();
    } else if (auto *field = dynamic_cast<NSTextField *>(view)) {
        // Such a field goes by its placeholder, not its contents, so what the user typed does not
        // become the name.
        title = field->cell()->placeholderString();
    }
    if (!title.empty()) {
        return title;
    }
    return !view->toolTip().empty() ? view->toolTip() : view->accessibilityLabel();
}

bool IsFocused(NSView *view)
{
    NSResponder *first = view->window()->firstResponder();
    if (first == view) {
        return true;
    }
    auto *field = dynamic_cast<NSTextField *>(view);
    // While a field is edited, the first responder is its editor and not the field itself. The
    // null test keeps a window without a first responder from matching a field without an editor.
    return field != nullptr && field->currentEditor() != nullptr && first == field->currentEditor();
}

// One window's elements in the making: element i goes with texts 2 * i and 2 * i + 1, so Add must
// push both texts for each element.
struct Snapshot {
    std::vector<AppKitAccessible> elements;
    std::vector<std::string> texts;  // two per element: name, description
};

void Add(Snapshot &s, uint64 id, uint64 parent, int role, std::string name, std::string description,
         unsigned states, NSRect frame)
{
    // NameOf may have taken the name from the tool tip, which is also passed as the description;
    // the repeat is dropped.
    if (description == name) {
        description.clear();
    }
    s.texts.push_back(std::move(name));
    s.texts.push_back(std::move(description));
    // The text pointers stay null for now: texts can move its strings as it grows, so
    // AppKit_AccessibleElements fills them in at the end.
    s.elements.push_back(AppKitAccessible{id, parent, role, nullptr, nullptr, states, frame});
}

// The rows of a table or the tabs of a tab list, under its element.
void AddParts(Snapshot &s, NSView *view, int role, unsigned shown)
{
    const uint64 parent = IdOf(view);
    if (auto *table = dynamic_cast<NSTableView *>(view)) {
        // The limit keeps row + 1 within the 24 part bits; a larger number would run into the
        // view's number.
        const long rows = std::min<long>(table->numberOfRows(), long(kPartMask - 1));
        for (long row = 0; row < rows; row++) {
            std::string name;
            // A row goes by its cell in the first column; without columns or a cell the name is
            // empty.
            if (!table->tableColumns().empty()) {
                if (NSCell *cell = table->preparedCellAtColumn(0, row)) {
                    name = cell->title();
                }
            }
            const bool selected = table->selectedRowIndexes().count(row) != 0;
            const NSRect frame = table->convertRectToBase(table->rectOfRow(row));
            // Rows scrolled out of sight are listed too, only without the showing state. A row in
            // sight shows only if the table itself does.
            const bool visible = NSIntersectsRect(table->visibleRect(), table->rectOfRow(row));
            Add(s, IdOf(view, uint64(row) + 1), parent, AppKitAccessibleRow, name, "",
                AppKitAccessibleEnabled | AppKitAccessibleSelectable | AppKitAccessiblePressable |
                    (selected ? unsigned(AppKitAccessibleSelected) : 0u) | (visible ? shown : 0),
                frame);
        }
    } else if (role == AppKitAccessibleTabList) {
        auto *tabs = static_cast<NSTabView *>(view);
        const std::vector<NSTabViewItem *> &items = tabs->tabViewItems();
        for (size_t i = 0; i < items.size() && i < kPartMask - 1; i++) {
            // Part 0 is the tab view itself, so tab 0 gets part 1; AppKit_AccessiblePress
            // subtracts the 1 again.
            Add(s, IdOf(view, uint64(i) + 1), parent, AppKitAccessibleTab, items[i]->label(), "",
                AppKitAccessibleEnabled | AppKitAccessibleSelectable | AppKitAccessiblePressable |
                    shown |
                    (items[i] == tabs->selectedTabViewItem() ? unsigned(AppKitAccessibleSelected)
                                                             : 0u),
                view->convertRectToBase(tabs->rectOfTabAtIndex(long(i))));
        }
    }
}

// Walks the views depth first: a view's element comes first, then its rows or tabs, then its
// subviews, so a parent stands before its children in the list.
void AddTree(Snapshot &s, NSView *view, uint64 parent, bool windowShown)
{
    // Hiding a view drops its whole subtree. Find stops at the same place, so a press cannot reach
    // what is not listed.
    if (view->isHidden()) {
        return;
    }
    const int role = RoleOf(view);
    if (role != 0) {
        auto *control = dynamic_cast<NSControl *>(view);
        unsigned states = 0;
        // A view that is not a control cannot be disabled and counts as enabled.
        if (control == nullptr || control->isEnabled()) {
            states |= AppKitAccessibleEnabled;
        }
        // Needs both a visible window and some part of the view in sight; a view scrolled away
        // stays listed without this state.
        const unsigned shown = windowShown && !NSIsEmptyRect(view->visibleRect())
                                   ? unsigned(AppKitAccessibleShowing)
                                   : 0u;
        states |= shown;
        if (view->canBecomeKeyView()) {
            states |= AppKitAccessibleFocusable;
        }
        if (IsFocused(view)) {
            states |= AppKitAccessibleFocused;
        }
        if (role == AppKitAccessibleCheckBox || role == AppKitAccessibleRadioButton ||
            role == AppKitAccessibleToggleButton) {
            states |= AppKitAccessibleCheckable;
            // Only the on state counts as checked; a mixed one is reported as checkable but not
            // checked.
            if (static_cast<NSButton *>(view)->state() == NSOnState) {
                states |= AppKitAccessibleChecked;
            }
        }
        if (role == AppKitAccessibleText || role == AppKitAccessiblePasswordText) {
            // Pressing an editable field selects its text, see AppKit_AccessiblePress.
            states |= AppKitAccessibleEditable | AppKitAccessiblePressable;
        }
        if (dynamic_cast<NSButton *>(view) != nullptr) {
            states |= AppKitAccessiblePressable;
        }
        // RoleOf does not derive this role from a class, so it is present only where it was set on
        // the view.
        if (role == AppKitAccessibleListItem) {
            states |= AppKitAccessibleSelectable | AppKitAccessiblePressable |
                      (view->isAccessibilitySelected() ? unsigned(AppKitAccessibleSelected) : 0u);
        }
        Add(s, IdOf(view), parent, role, NameOf(view, role), view->toolTip(), states,
            view->convertRectToBase(view->bounds()));
        AddParts(s, view, role, shown);
        // Only a view with an element becomes the parent. The children of one without hang under
        // the nearest ancestor that has one, or under 0 at the top.
        parent = IdOf(view);
    }
    for (NSView *sub : view->subviews()) {
        AddTree(s, sub, parent, windowShown);
    }
}

// The view of the number within the tree's shown part, or NULL: a hidden view and its
// subtree have no elements.
NSView *Find(NSView *view, uint32 number)
{
    if (view->isHidden()) {
        return nullptr;
    }
    // Numbers start at 1, so an id whose upper part is 0 finds nothing. Asking also numbers a view
    // that had none yet.
    if (view->accessibilityNumber() == number) {
        return view;
    }
    for (NSView *sub : view->subviews()) {
        if (NSView *found = Find(sub, number)) {
            return found;
        }
    }
    return nullptr;
}

NSWindow *WindowOf(int number)
{
    // Number 0 stands for no window, and there may be no application yet.
    return NSApp != nullptr && number != 0 ? NSApp->windowWithWindowNumber(number) : nullptr;
}

}  // namespace

// A view gets its number when first asked and keeps it, so its id stays the same from one listing
// to the next.
uint32 NSView::accessibilityNumber() const
{
    static uint32 last = 0;  // views live on the main thread
    if (accessibilityNumber_ == 0) {
        // 0 means not numbered yet, so the counter steps over it when it wraps.
        accessibilityNumber_ = ++last != 0 ? last : ++last;
    }
    return accessibilityNumber_;
}

// Lists the window's elements and returns their count, 0 for an unknown window. The array and its
// strings belong to this function and hold only until the next call for any window, so a caller
// that needs them longer must copy them.
size_t AppKit_AccessibleElements(int window, const AppKitAccessible **elements)
{
    static Snapshot *last = new Snapshot;
    last->elements.clear();
    last->texts.clear();
    NSWindow *w = WindowOf(window);
    if (w != nullptr && w->contentView() != nullptr) {
        AddTree(*last, w->contentView(), 0, w->isVisible());
    }
    // The lists no longer grow from here on, so pointers into the strings stay valid until the
    // next call clears them.
    for (size_t i = 0; i < last->elements.size(); i++) {
        last->elements[i].name = last->texts[2 * i].c_str();
        last->elements[i].description = last->texts[2 * i + 1].c_str();
    }
    *elements = last->elements.data();
    return last->elements.size();
}

// Presses the element with this id and tells whether there was something to press. The id is
// looked up in the views as they are now, not in the last listing, so an element that has since
// gone or been hidden gives false.
bool AppKit_AccessiblePress(int window, uint64 id)
{
    NSWindow *w = WindowOf(window);
    NSView *view = w != nullptr && w->contentView() != nullptr
                       ? Find(w->contentView(), uint32(id >> kPartBits))
                       : nullptr;
    if (view == nullptr) {
        return false;
    }
    const uint64 part = id & kPartMask;
    if (part == 0) {
        if (auto *button = dynamic_cast<NSButton *>(view)) {
            if (!button->isEnabled()) {
                // A disabled button is refused here, before the click.
                return false;
            }
            button->performClick();  // answers whether an action was taken
            return true;
        }
        if (auto *field = dynamic_cast<NSTextField *>(view);
            field != nullptr && field->isEditable()) {
            field->selectText(nullptr);
            return true;
        }
        // Other views answer through their own press handler.
        return view->accessibilityPerformPress();
    }
    if (auto *table = dynamic_cast<NSTableView *>(view)) {
        const long row = long(part) - 1;
        // Part 5 is row 4. The table may have lost rows since it was listed, so the row is checked
        // against the present count.
        if (!table->isEnabled() || row >= table->numberOfRows()) {
            return false;
        }
        // As a click on the row: selected, then the table's action.
        table->selectRowIndexes({row}, false);
        table->sendAction();
        return true;
    }
    if (auto *tabs = dynamic_cast<NSTabView *>(view); tabs != nullptr && tabs->showsTabs()) {
        // The tab's index is likewise one less than its part, and is checked against the present
        // tabs.
        const size_t index = size_t(part) - 1;
        if (index >= tabs->tabViewItems().size()) {
            return false;
        }
        tabs->selectTabViewItem(tabs->tabViewItems()[index]);
        return true;
    }
    // The id names a part, but the view is neither a table nor a tab view that shows tabs.
    return false;
}
