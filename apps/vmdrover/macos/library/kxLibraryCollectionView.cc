/*
 * Shows rows as a vertical list in a scroll view, with a selection, keyboard control and drag and
 * drop. Rows pass clicks, drags and menu requests to the list, which changes the rows' selected
 * flags and then tells its target about the new selection. There is no separate selection record:
 * selectedIndexes() reads it from the rows. Inserting only marks the layout as stale;
 * updateDisplay() or the next draw places the rows. During a drag, dragRange_ limits where a drop
 * may go, and the chosen place is stored as a mark on a row, which dragTargetIndex() reads back at
 * the drop.
 */
#include "kxLibraryCollectionView.h"

#include <algorithm>
#include <cmath>

#include "appKitBackend.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitDrag.h"
#include "appKitPasteboard.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "vmDrawingAdditions.h"

// Carries row indexes as an array of numbers. They mean something only in the list they were taken
// from, so isOwnRowDrag() checks the drag's source as well as this type.
const char KXLibraryCollectionViewDragType[] = "kxLibraryCollectionViewDragType";

namespace {

// In window coordinates, since mouseDragged() compares event positions as they come.
constexpr CGFloat kDragDistance = 10;
constexpr CGFloat kLineScroll = 80;

// Selection gradients, 0-255 per channel: top edge, bottom edge.
struct Rgb {
    double r, g, b;
};
constexpr Rgb kBlueTop{92, 147, 213}, kBlueBottom{21, 83, 169};
constexpr Rgb kGraphiteTop{131, 148, 167}, kGraphiteBottom{63, 86, 111};
constexpr Rgb kInactiveTop{181, 181, 181}, kInactiveBottom{137, 137, 137};

// Takes channels from 0 to 1, unlike the Rgb constants, which selectionColor() divides by 255
// before calling this.
NSColor *Color(double r, double g, double b, double a = 1)
{
    return NSColor::colorWithCalibratedRed(r, g, b, a);
}

// Writes the form that KXLibraryDragIndexesFromPasteboard() reads back; the two must change
// together.
NSMutableArray *NumbersOf(const std::vector<long> &indexes)
{
    NSMutableArray *array = NSMutableArray::array();
    for (long i : indexes) {
        array->addObject(NSNumber::numberWithLongLong(i));
    }
    return array;
}

// A missing preference, or one that is not a number, counts as not graphite and gives the blue
// gradient.
bool IsGraphite()
{
    auto *variant = dynamic_cast<NSNumber *>(
        NSUserDefaults::standardUserDefaults()->objectForKey("AppleAquaColorVariant"));
    return variant != nullptr && variant->longLongValue() == 6;
}

}  // namespace

// Accepts the whole list or nothing: *indexes is written only when the result is true. With
// rowCount 5, {1, 3} passes, while {1, 5}, {1.5} and {2, 2} are refused. An empty array passes and
// gives no indexes.
bool KXLibraryDragIndexesFromPasteboard(NSPasteboard *pasteboard, long rowCount,
                                        std::vector<long> *indexes)
{
    if (pasteboard == nullptr) {
        return false;
    }
    auto *array =
        dynamic_cast<NSArray *>(pasteboard->propertyListForType(KXLibraryCollectionViewDragType));
    if (array == nullptr) {
        return false;
    }
    std::vector<long> read;
    for (CFIndex i = 0; i < array->count(); i++) {
        auto *number = dynamic_cast<NSNumber *>(array->objectAtIndex(i));
        if (number == nullptr) {
            return false;
        }
        const double value = number->doubleValue();
        // The range test is written as a negated "inside" so that a NaN, for which each comparison
        // is false, is refused too. It also has to come before the cast to long, which is
        // undefined for values that do not fit.
        if (!(value >= 0 && value < double(rowCount)) || value != std::floor(value)) {
            return false;
        }
        const long index = static_cast<long>(value);
        // A repeated index would name the same row twice in one move.
        if (std::find(read.begin(), read.end(), index) != read.end()) {
            return false;
        }
        read.push_back(index);
    }
    *indexes = std::move(read);
    return true;
}

// ---- Row ----

KXLibraryCollectionViewItem::~KXLibraryCollectionViewItem() = default;

// Null while the row is outside a list, or nested inside another row; callers must check.
KXLibraryCollectionView *KXLibraryCollectionViewItem::collectionView() const
{
    return dynamic_cast<KXLibraryCollectionView *>(superview());
}

// Runs updateHighlightState() even when the flag stays the same, so the subviews are brought in
// line with the window's state on each call. It does not tell the list's target; the list does
// that through testSelectionChanged() once a whole change is done.
void KXLibraryCollectionViewItem::setIsSelected(bool selected)
{
    if (selected != isSelected_) {
        // The gradient of a run of selected rows and the line under a row follow their
        // neighbours' selection: the whole list shows again.
        NSView *shown = collectionView();
        (shown != nullptr ? shown : this)->setNeedsDisplay(true);
    }
    isSelected_ = selected;
    updateHighlightState();
}

// 0 is no mark, 1 a line at the row's top edge (drop before it), 2 a line at its bottom edge (drop
// after it).
void KXLibraryCollectionViewItem::setDragTargetType(int type)
{
    if (type != dragTargetType_) {
        dragTargetType_ = type;
        setNeedsDisplay(true);
    }
}

// True when the window is not the main one; a row without a window counts as inactive too.
bool KXLibraryCollectionViewItem::shouldDrawSecondaryHighlight() const
{
    return window() == nullptr || !window()->isMainWindow();
}

// Text turns white only for a selected row in the main window. Both inputs can change on their
// own, so this must run after a selection change and after the window gains or loses main status.
void KXLibraryCollectionViewItem::updateHighlightState()
{
    const bool highlight = isSelected_ && !shouldDrawSecondaryHighlight();
    for (NSView *subview : subviews()) {
        if (auto *field = dynamic_cast<NSTextField *>(subview)) {
            setHighlight(highlight, field);
        } else if (auto *item = dynamic_cast<KXLibraryCollectionViewItem *>(subview)) {
            // Nested rows get the highlight rather than the selection, so they fall back to
            // unselected when the window is inactive.
            item->setIsSelected(highlight);
        } else if (subview->respondsToSelector(sel_registerName("setIsSelected:"))) {
            // Other views join in by answering this selector; no common base class is needed.
            NSInvocation invocation(sel_registerName("setIsSelected:"),
                                    {NSArgument::Integer(highlight)});
            invocation.invokeWithTarget(subview);
        }
    }
}

// A field's entry in cachedTextColors_ means "now white, and this was its colour before". The
// colour is saved only when there is no entry: saving again on a repeated highlight would store
// white and lose the original.
void KXLibraryCollectionViewItem::setHighlight(bool highlight, NSTextField *field)
{
    auto found = std::find_if(cachedTextColors_.begin(), cachedTextColors_.end(),
                              [field](const auto &entry) { return entry.first == field; });
    if (highlight) {
        if (found == cachedTextColors_.end()) {
            cachedTextColors_.emplace_back(field, NSHolder<NSColor>(field->cell()->textColor()));
            field->cell()->setTextColor(NSColor::whiteColor());
            field->setNeedsDisplay(true);
        }
    } else if (found != cachedTextColors_.end()) {
        field->cell()->setTextColor(found->second.get());
        cachedTextColors_.erase(found);
        field->setNeedsDisplay(true);
    }
}

// Gives the colour at the row's top edge (1) or bottom edge (any other value), so that one
// gradient runs through a whole run of selected rows. For the middle of three selected rows of
// height 40, above and below are 40 and total is 120: the top edge lies at 40/120 and the bottom
// edge at 80/120 of the way from top to bottom colour. The next row starts at 80/120, so no seam
// shows.
NSColor *KXLibraryCollectionViewItem::selectionColor(int edge) const
{
    Rgb top = IsGraphite() ? kGraphiteTop : kBlueTop;
    Rgb bottom = IsGraphite() ? kGraphiteBottom : kBlueBottom;
    if (shouldDrawSecondaryHighlight()) {
        top = kInactiveTop;
        bottom = kInactiveBottom;
    }
    KXLibraryCollectionView *list = collectionView();
    const CGFloat above = list != nullptr ? list->selectedHeightAboveItem(this) : 0;
    const CGFloat below = list != nullptr ? list->selectedHeightBelowItem(this) : 0;
    const CGFloat h = frame().size.height;
    const CGFloat total = above + below + h;
    // A zero total, from a row without height, would otherwise divide by zero.
    const double fraction = total <= 0 ? 0 : (edge == 1 ? above / total : (above + h) / total);
    auto mix = [fraction](double t, double b) { return (t + (b - t) * fraction) / 255.0; };
    return Color(mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b));
}

// A click with Control held is not a left click here, as on macOS it asks for the context menu.
bool KXLibraryCollectionViewItem::isLeftClickEvent(NSEvent *event)
{
    const int type = event->type();
    const bool left = type == NSEventTypeLeftMouseDown || type == NSEventTypeLeftMouseUp ||
                      type == NSEventTypeLeftMouseDragged;
    return left && (event->modifierFlags() & NSEventModifierFlagControl) == 0;
}

// Only notes where the press began; selecting waits for mouseUp(). If the press selected at once,
// dragging one of several selected rows would first reduce the selection to that row.
void KXLibraryCollectionViewItem::mouseDown(NSEvent *event)
{
    if (isLeftClickEvent(event)) {
        mouseDownPos_ = event->locationInWindow();
    }
    if (window() != nullptr && nextResponder() != nullptr) {
        // The next responder is the superview, set in awakeFromNib() or viewDidMoveToSuperview(),
        // so a click on a row gives the list the keyboard.
        window()->makeFirstResponder(nextResponder());
    }
}

void KXLibraryCollectionViewItem::mouseUp(NSEvent *event)
{
    if (isLeftClickEvent(event) && collectionView() != nullptr) {
        collectionView()->itemClicked(this, event);
    }
}

void KXLibraryCollectionViewItem::mouseDragged(NSEvent *event)
{
    if (!isLeftClickEvent(event) || collectionView() == nullptr) {
        return;
    }
    const NSPoint at = event->locationInWindow();
    // Small movements during a click must not start a drag. A move by (6, 8) is exactly 10 and
    // still a click; (8, 8) is about 11.3 and starts the drag.
    if (std::hypot(at.x - mouseDownPos_.x, at.y - mouseDownPos_.y) > kDragDistance) {
        collectionView()->startDrag(event, this);
    }
}

bool KXLibraryCollectionViewItem::accessibilityPerformPress()
{
    if (isSeparator() || collectionView() == nullptr) {
        return false;
    }
    // No event means no modifiers and no click count, so this acts as a plain single click.
    collectionView()->itemClicked(this, nullptr);
    return true;
}

// A row outside the selection is clicked first, so the menu applies to what is under the pointer.
// A row already selected is left alone, which keeps a multiple selection for the menu.
NSMenu *KXLibraryCollectionViewItem::menuForEvent(NSEvent *event)
{
    KXLibraryCollectionView *list = collectionView();
    if (list == nullptr) {
        return nullptr;
    }
    if (!isSelected_) {
        list->itemClicked(this, event);
    }
    return list->menuForEvent(event);
}

// Reduces a hit on labels or other subviews to the row itself, while buttons are returned as they
// are. indexFromDragTarget() finds no row in a button, so there is no drop place while the pointer
// is over one.
NSView *KXLibraryCollectionViewItem::itemHitTest(NSPoint pointInSuperview)
{
    NSView *hit = hitTest(pointInSuperview);
    if (hit == nullptr) {
        return nullptr;
    }
    return dynamic_cast<NSButton *>(hit) != nullptr ? hit : this;
}

void KXLibraryCollectionViewItem::drawRect(NSRect)
{
    const NSRect b = bounds();
    if (isSelected_) {
        // The row's y grows upwards, so the bottom edge's colour is given first and the top edge's
        // second.
        NSBezierPathVMAppKitAdditions::linearGradientFill(b, selectionColor(3), selectionColor(1));
    }
    KXLibraryCollectionView *list = collectionView();
    // The dividing line at the top edge is left out when the row above is selected, since it would
    // cut through the gradient.
    if (list == nullptr || list->selectedHeightAboveItem(this) == 0) {
        NSRectFillWithColor(NSMakeRect(b.origin.x, b.size.height - 1, b.size.width, 1),
                            Color(0, 0, 0, 0.15));
    }
    if (dragTargetType_ != 0) {
        // The line is 2 high and must stay inside the row: at the top edge it starts at height -
        // 2, at the bottom edge at 0.
        const CGFloat y = dragTargetType_ == 1 ? b.size.height - 2 : 0;
        NSRectFillWithColor(NSMakeRect(b.origin.x, y, b.size.width, 2), Color(0, 0, 0));
    }
}

void KXLibraryCollectionViewItem::awakeFromNib()
{
    setNextResponder(superview());
}

// On removal the superview is null and the old next responder is kept.
void KXLibraryCollectionViewItem::viewDidMoveToSuperview()
{
    if (superview() != nullptr) {
        setNextResponder(superview());
    }
}

// Two lines, each 1 high and inset by 10 on both sides, hence the width less 20. The lighter one
// lies directly below the darker one, which makes a groove.
void KXLibraryCollectionViewItemSeparator::drawRect(NSRect)
{
    const CGFloat width = frame().size.width - 20;
    NSRectFillWithColor(NSMakeRect(10, 14, width, 1), Color(0.55078125, 0.61328125, 0.6640625));
    NSRectFillWithColor(NSMakeRect(10, 13, width, 1), Color(0.8828125, 0.9140625, 0.91796875));
}

// ---- List ----

KXLibraryCollectionView *KXLibraryCollectionView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    items_.clear();
    setAccessibilityRole(AppKitAccessibleList);
    return this;
}

KXLibraryCollectionView::~KXLibraryCollectionView()
{
    // The notification center does not own its observers, so the registrations from awakeFromNib()
    // must end before this object does.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void KXLibraryCollectionView::awakeFromNib()
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // window() as the sender limits these to the list's own window, so the list must already be in
    // it when this runs. The tint notification takes any sender.
    center->addObserver(this, sel_registerName("onMainWindowChanged:"),
                        NSWindowDidBecomeMainNotification, window());
    center->addObserver(this, sel_registerName("onMainWindowChanged:"),
                        NSWindowDidResignMainNotification, window());
    center->addObserver(this, sel_registerName("onSystemAppearanceChanged:"),
                        "NSControlTintDidChangeNotification", nullptr);
    // Without this registration the view gets none of the dragging calls below.
    registerForDraggedTypes({KXLibraryCollectionViewDragType, NSFilenamesPboardType});
    if (auto *clip = dynamic_cast<NSClipView *>(superview())) {
        if (auto *scroll = dynamic_cast<NSScrollView *>(clip->superview())) {
            scroll->setBackgroundColor(Color(0.8392157, 0.8666667, 0.8980392));
            scroll->setLineScroll(kLineScroll);
        }
    }
    maximizeViewWidth();
}

// Null for an index outside the list, including the result of a failed search; callers use this as
// their bounds check.
KXLibraryCollectionViewItem *KXLibraryCollectionView::itemAtIndex(long index) const
{
    return index >= 0 && index < numberOfItems() ? items_[size_t(index)].get() : nullptr;
}

long KXLibraryCollectionView::indexOfItem(const KXLibraryCollectionViewItem *item) const
{
    auto found = std::find(items_.begin(), items_.end(), item);
    return found == items_.end() ? KXLibraryNotFound : long(found - items_.begin());
}

// Ascending and without repeats. Other methods rely on this when they take front() and back() as
// the ends of the selection.
std::vector<long> KXLibraryCollectionView::selectedIndexes() const
{
    std::vector<long> indexes;
    for (size_t i = 0; i < items_.size(); i++) {
        if (items_[i]->isSelected()) {
            indexes.push_back(long(i));
        }
    }
    return indexes;
}

// An index out of range goes to the nearest end: with 3 rows, 10 appends and -1 inserts first. The
// row has no place yet, because only performLayout() sets its y; leaving that for later lets many
// inserts share one layout.
void KXLibraryCollectionView::insertItem(KXLibraryCollectionViewItem *item, long index)
{
    index = std::clamp(index, 0L, numberOfItems());
    items_.insert(items_.begin() + index, NSHolder<KXLibraryCollectionViewItem>(item));
    item->setAutoresizingMask(NSViewWidthSizable | 8 /* max-Y margin */);
    if (!item->isSeparator()) {
        item->setAccessibilityRole(AppKitAccessibleListItem);
    }
    addSubview(item);
    needsLayout_ = true;
}

void KXLibraryCollectionView::addItem(KXLibraryCollectionViewItem *item, long index)
{
    if (item != nullptr) {
        insertItem(item, index);
    }
}

void KXLibraryCollectionView::addSeparatorAtIndex(long index)
{
    auto separator = NSAdopt(new KXLibraryCollectionViewItemSeparator);
    separator->initWithFrame(
        NSMakeRect(0, 0, frame().size.width, KXLibraryCollectionViewItemSeparator::kHeight));
    insertItem(separator.get(), index);
}

// Also keeps something selected. removeItemsAtIndexes() does not, so callers that remove several
// rows have to see to the selection themselves.
void KXLibraryCollectionView::removeItemAtIndex(long index)
{
    removeItemsAtIndexes({index});
    maintainNonEmptySelection(index);
}

void KXLibraryCollectionView::removeItemsAtIndexes(const std::vector<long> &indexes)
{
    if (indexes.empty()) {
        return;
    }
    // The rows are looked up before anything is removed, because each removal shifts the indexes
    // after it: removing {1, 2} one by one by index would take the old rows 1 and 3.
    std::vector<KXLibraryCollectionViewItem *> leaving;
    for (long index : indexes) {
        if (KXLibraryCollectionViewItem *item = itemAtIndex(index)) {
            leaving.push_back(item);
        }
    }
    for (KXLibraryCollectionViewItem *item : leaving) {
        auto found = std::find(items_.begin(), items_.end(), item);
        // A repeated index put the same row in the list twice. The second time it is no longer
        // found, and its pointer is compared but not followed.
        if (found == items_.end()) {
            continue;
        }
        // Keeps the row alive after its entry is erased, until it has left the superview.
        const NSHolder<KXLibraryCollectionViewItem> held = std::move(*found);
        items_.erase(found);
        item->removeFromSuperview();
    }
    performLayout();
}

void KXLibraryCollectionView::removeAllItems()
{
    std::vector<NSHolder<KXLibraryCollectionViewItem>> leaving;
    // items_ is emptied before the views are taken out, so anything called on the way sees an
    // empty list and not a half-removed one.
    leaving.swap(items_);
    for (const NSHolder<KXLibraryCollectionViewItem> &item : leaving) {
        item->removeFromSuperview();
    }
    needsLayout_ = true;
    setNeedsDisplay(true);
}

// Replaces the selection; an empty list of indexes leaves it as it is, and indexes outside the
// list are skipped. The view scrolls to the first index given, which need not be the lowest.
void KXLibraryCollectionView::selectItemAtIndexes(const std::vector<long> &indexes)
{
    if (indexes.empty()) {
        return;
    }
    // Taken before the change, so that the target is told once about the result and not about the
    // cleared state in between.
    const std::vector<long> before = selectedIndexes();
    setAllItemsSelected(false);
    for (long index : indexes) {
        if (KXLibraryCollectionViewItem *item = itemAtIndex(index)) {
            item->setIsSelected(true);
        }
    }
    if (KXLibraryCollectionViewItem *first = itemAtIndex(indexes.front())) {
        scrollToItem(first);
    }
    testSelectionChanged(before);
}

// To be called after a batch of inserts or after removeAllItems(). Unlike viewWillDraw(), it also
// selects the first row when nothing is selected.
void KXLibraryCollectionView::updateDisplay()
{
    if (needsLayout_) {
        performLayout();
        maintainNonEmptySelection(0);
    }
}

// Selecting stops at the first separator, so with a separator at 3 only rows 0 to 2 are selected.
// Clearing reaches every row. The target is not told; callers finish with testSelectionChanged().
void KXLibraryCollectionView::setAllItemsSelected(bool selected)
{
    bool beforeSeparator = selected;
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        if (item->isSeparator()) {
            beforeSeparator = false;
        }
        item->setIsSelected(beforeSeparator);
    }
}

// Searches from the end, so the last separator counts if there are several.
long KXLibraryCollectionView::separatorIndex() const
{
    for (long i = numberOfItems() - 1; i >= 0; i--) {
        if (items_[size_t(i)]->isSeparator()) {
            return i;
        }
    }
    return KXLibraryNotFound;
}

// Tells whether adding the item would put selected rows on both sides of the separator. With the
// separator at 3 and {4, 5} selected, item 1 gives true and item 6 false. It assumes that the
// present selection lies on one side.
bool KXLibraryCollectionView::selectionWillSpanSeparator(
    const KXLibraryCollectionViewItem *item) const
{
    const long s = separatorIndex();
    const std::vector<long> selected = selectedIndexes();
    if (s == KXLibraryNotFound || selected.empty()) {
        return false;
    }
    const long a = indexOfItem(item), f = selected.front(), l = selected.back();
    return (a < s && s < f) || (s < a && l < s);
}

// Fills the range from the selection's ends to the item: {2, 4} with item 6 becomes 2 to 6, and
// with item 3 becomes 2 to 4. It never shrinks the selection. If the separator lies between, or
// nothing is selected, the item alone is selected. The item must be in the list, as its index is
// used unchecked; itemClicked() makes sure of that.
void KXLibraryCollectionView::growSelectionToItem(KXLibraryCollectionViewItem *item)
{
    const std::vector<long> before = selectedIndexes();
    const long i = indexOfItem(item);
    if (before.empty() || selectionWillSpanSeparator(item)) {
        setAllItemsSelected(false);
        item->setIsSelected(true);
    } else {
        for (long k = std::min(i, before.front()); k <= std::max(before.back(), i); k++) {
            items_[size_t(k)]->setIsSelected(true);
        }
    }
}

// Command toggles one row, Shift grows the range, and a plain click selects the row alone. The
// event may be null, which counts as a plain click.
void KXLibraryCollectionView::itemClicked(KXLibraryCollectionViewItem *item, NSEvent *event)
{
    if (item == nullptr || item->isSeparator() || indexOfItem(item) == KXLibraryNotFound) {
        return;
    }
    const std::vector<long> before = selectedIndexes();
    const unsigned flags = event != nullptr ? event->modifierFlags() : 0;
    if ((flags & NSEventModifierFlagCommand) != 0) {
        if (item->isSelected()) {
            // The last selected row cannot be toggled off, so a click never leaves the selection
            // empty.
            if (before.size() > 1) {
                item->setIsSelected(false);
            }
        } else {
            // The rows on the other side of the separator are dropped first, which keeps the
            // selection on one side.
            if (selectionWillSpanSeparator(item)) {
                setAllItemsSelected(false);
            }
            item->setIsSelected(true);
        }
    } else if ((flags & NSEventModifierFlagShift) != 0) {
        growSelectionToItem(item);
    } else {
        setAllItemsSelected(false);
        item->setIsSelected(true);
        if (event != nullptr && event->clickCount() == 2 && target_ != nullptr) {
            target_->collectionViewPerformDoubleClickActionForIndex(indexOfItem(item));
        }
    }
    scrollToItem(item);
    testSelectionChanged(before);
}

// Moves from the selection's upper end going up and from its lower end going down: with {2, 3}
// selected, up goes to 1 and down to 4. With extend the old rows stay selected, so the selection
// grows and never shrinks. Nothing happens without a selection or past either end.
void KXLibraryCollectionView::moveSelection(bool up, bool extend)
{
    if (items_.empty()) {
        return;
    }
    const std::vector<long> before = selectedIndexes();
    const long s = separatorIndex();
    if (!before.empty()) {
        long e = up ? before.front() : before.back();
        long to = up ? e - 1 : e + 1;
        // The step jumps over the separator: with it at 2, down from 1 goes to 3. extend is
        // dropped so that the selection does not end up on both sides.
        if (s != KXLibraryNotFound && to == s) {
            to = up ? e - 2 : e + 2;
            extend = false;
        }
        if (to >= 0 && to < numberOfItems()) {
            if (!extend) {
                setAllItemsSelected(false);
            }
            items_[size_t(to)]->setIsSelected(true);
            scrollToItem(items_[size_t(to)].get());
        }
    }
    testSelectionChanged(before);
}

// Does nothing while a row is selected. The index is clamped, so after removing row 4 of 5 the new
// last row, 3, is selected.
void KXLibraryCollectionView::maintainNonEmptySelection(long index)
{
    if (items_.empty() || !selectedIndexes().empty()) {
        return;
    }
    const std::vector<long> before;
    index = std::clamp(index, 0L, numberOfItems() - 1);
    items_[size_t(index)]->setIsSelected(true);
    testSelectionChanged(before);
}

// Call at the end of a change with the indexes from before it. It compares positions, not rows, so
// an unchanged set of indexes counts as no change even if other rows now stand there.
void KXLibraryCollectionView::testSelectionChanged(const std::vector<long> &before)
{
    if (before == selectedIndexes()) {
        return;
    }
    if (target_ != nullptr) {
        target_->collectionViewOnSelectionDidChange();
    }
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        if (item->isSelected()) {
            item->setNeedsDisplay(true);
        }
    }
}

void KXLibraryCollectionView::moveUp(id)
{
    // An action message brings no event, so Shift is read from the event the window is handling
    // now.
    NSEvent *event = window() != nullptr ? window()->currentEvent() : nullptr;
    moveSelection(true, event != nullptr && (event->modifierFlags() & NSEventModifierFlagShift));
}

void KXLibraryCollectionView::moveDown(id)
{
    NSEvent *event = window() != nullptr ? window()->currentEvent() : nullptr;
    moveSelection(false, event != nullptr && (event->modifierFlags() & NSEventModifierFlagShift));
}

void KXLibraryCollectionView::selectAll(id)
{
    const std::vector<long> before = selectedIndexes();
    setAllItemsSelected(true);
    testSelectionChanged(before);
}

void KXLibraryCollectionView::deleteBackward(id)
{
    if (target_ != nullptr) {
        target_->collectionViewPerformDelete();
    }
}

void KXLibraryCollectionView::deleteForward(id)
{
    deleteBackward(nullptr);
}

void KXLibraryCollectionView::keyDown(NSEvent *event)
{
    const unsigned c = NSEventFirstCharacter(event);
    // Enter (3) and Return (13) act like a double click on the first selected row.
    if (c == 3 || c == 13) {
        const std::vector<long> selected = selectedIndexes();
        if (!selected.empty() && target_ != nullptr) {
            target_->collectionViewPerformDoubleClickActionForIndex(selected.front());
        }
    } else if (c == 127 || c == 0xF728) {
        // AppKit's key bindings turn the delete keys into deleteBackward: or deleteForward:, which
        // reach the methods above through the selectors listed in Class().
        interpretKeyEvents({event});
    } else if (c == 0xF700 || c == 0xF701) {
        // The arrow keys' bindings, extended with Shift.
        moveSelection(c == 0xF700, (event->modifierFlags() & NSEventModifierFlagShift) != 0);
    } else {
        NSView::keyDown(event);
    }
}

NSMenu *KXLibraryCollectionView::menuForEvent(NSEvent *)
{
    return target_ != nullptr ? target_->collectionViewContextMenu() : nullptr;
}

// ---- Layout ----

void KXLibraryCollectionView::performLayout()
{
    // The list is made as high as its rows or its clip view, whichever is more, so that empty
    // space below the rows still belongs to it and takes drops. The rows are then stacked
    // downwards from y 0 without gaps. Only rows whose frame really changes are moved and redrawn.
    const CGFloat width = frame().size.width;
    CGFloat needed = 0;
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        needed += item->frame().size.height;
    }
    if (auto *clip = dynamic_cast<NSClipView *>(superview())) {
        needed = std::max(needed, clip->frame().size.height);
    }
    if (needed != frame().size.height) {
        setFrameSize(NSMakeSize(width, needed));
        setNeedsDisplay(true);
    }
    CGFloat y = 0;
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        const NSRect place = NSMakeRect(0, y, width, item->frame().size.height);
        if (!NSEqualRects(place, item->frame())) {
            item->setFrame(place);
            item->setNeedsDisplay(true);
        }
        y += place.size.height;
    }
    needsLayout_ = false;
}

// Catches inserts that were not followed by updateDisplay(); the selection is not touched here.
void KXLibraryCollectionView::viewWillDraw()
{
    if (needsLayout_) {
        performLayout();
    }
}

void KXLibraryCollectionView::maximizeViewWidth()
{
    auto *clip = dynamic_cast<NSClipView *>(superview());
    if (clip == nullptr) {
        return;
    }
    const CGFloat width = clip->frame().size.width;
    if (width != frame().size.width) {
        setFrameSize(NSMakeSize(width, frame().size.height));
        setNeedsDisplay(true);
    }
}

// The width comes first, since performLayout() gives the list's width to the rows. The layout is
// needed even for a change in height only, because the clip view sets the least height.
void KXLibraryCollectionView::resizeWithOldSuperviewSize(NSSize oldSize)
{
    NSView::resizeWithOldSuperviewSize(oldSize);
    maximizeViewWidth();
    performLayout();
}

// Scrolls as little as needed and works from the row's present frame, so a pending layout should
// be done first. With 100 to 300 visible, a row at 280 to 320 scrolls to 120 (320 - 200), and a
// row at 80 to 120 scrolls to 80. A row wholly out of view is lined up with the lower edge.
void KXLibraryCollectionView::scrollToItem(KXLibraryCollectionViewItem *item)
{
    auto *clip = dynamic_cast<NSClipView *>(superview());
    if (clip == nullptr || item == nullptr) {
        return;
    }
    const NSRect visible = visibleRect();
    const NSRect row = item->frame();
    auto inside = [&visible](CGFloat y) {
        return y >= visible.origin.y && y <= visible.origin.y + visible.size.height;
    };
    const bool topVisible = inside(row.origin.y);
    const bool bottomVisible = inside(row.origin.y + row.size.height);
    if (topVisible && bottomVisible) {
        return;
    }
    NSPoint to = visible.origin;
    to.y = bottomVisible ? row.origin.y : row.origin.y + row.size.height - visible.size.height;
    // The scroll view does not follow a direct scroll of the clip view by itself;
    // reflectScrolledClipView() brings its scrollers in line.
    clip->scrollToPoint(clip->constrainScrollPoint(to));
    if (auto *scroll = dynamic_cast<NSScrollView *>(clip->superview())) {
        scroll->reflectScrolledClipView(clip);
    }
}

// Sums the heights of the unbroken run of selected rows directly above the item and stops at the
// first unselected one. selectionColor() uses it to place the row in the gradient.
CGFloat KXLibraryCollectionView::selectedHeightAboveItem(
    const KXLibraryCollectionViewItem *item) const
{
    CGFloat height = 0;
    for (long i = indexOfItem(item) - 1; i >= 0 && i < numberOfItems(); i--) {
        if (!items_[size_t(i)]->isSelected()) {
            break;
        }
        height += items_[size_t(i)]->frame().size.height;
    }
    return height;
}

CGFloat KXLibraryCollectionView::selectedHeightBelowItem(
    const KXLibraryCollectionViewItem *item) const
{
    CGFloat height = 0;
    const long index = indexOfItem(item);
    for (long i = index + 1; index != KXLibraryNotFound && i < numberOfItems(); i++) {
        if (!items_[size_t(i)]->isSelected()) {
            break;
        }
        height += items_[size_t(i)]->frame().size.height;
    }
    return height;
}

void KXLibraryCollectionView::drawRect(NSRect dirtyRect)
{
    // Used when no row can carry the mark; setIndexIsDragTarget() sets the flag.
    if (shouldDrawDragTarget_) {
        NSRectFillWithColor(
            NSMakeRect(dirtyRect.origin.x, dirtyRect.origin.y, dirtyRect.size.width, 2),
            Color(0, 0, 0));
    }
}

// Redrawing changes the gradient, but the text colours are stored in the fields' cells and must be
// switched for each row as well.
void KXLibraryCollectionView::onMainWindowChanged(NSNotification *)
{
    setNeedsDisplay(true);
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        item->updateHighlightState();
    }
}

void KXLibraryCollectionView::onSystemAppearanceChanged(NSNotification *)
{
    // A redraw is enough, as selectionColor() reads the tint preference anew each time.
    setNeedsDisplay(true);
}

// ---- Dragging ----

std::vector<std::string> KXLibraryCollectionView::filePathsForIndexes(
    const std::vector<long> &indexes) const
{
    // Needs a target; startDrag() has checked it. Rows without a path are left out, so the result
    // can be shorter than indexes and its positions do not match them.
    std::vector<std::string> paths;
    for (long index : indexes) {
        std::string path = target_->collectionViewFilePathForIndex(index);
        if (!path.empty()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

// Drags the whole selection if the item belongs to it, else the item alone. The target may narrow
// the rows down, and an empty answer cancels the drag.
void KXLibraryCollectionView::startDrag(NSEvent *event, KXLibraryCollectionViewItem *item)
{
    const long n = indexOfItem(item);
    if (target_ == nullptr || n == KXLibraryNotFound || n > target_->collectionViewMaxDragIndex()) {
        return;
    }
    const std::vector<long> candidates =
        item->isSelected() ? selectedIndexes() : std::vector<long>{n};
    const std::vector<long> allowed = target_->collectionViewDragIndexes(candidates, n);
    if (allowed.empty()) {
        return;
    }
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    // The types have to be declared before their data is set, because declaring them starts new
    // pasteboard contents.
    pasteboard->declareTypes({KXLibraryCollectionViewDragType, NSFilenamesPboardType}, this);
    pasteboard->setPropertyList(NumbersOf(allowed), KXLibraryCollectionViewDragType);
    NSMutableArray *paths = NSMutableArray::array();
    for (const std::string &path : filePathsForIndexes(allowed)) {
        paths->addObject(NSString::stringWithUTF8String(path.c_str()));
    }
    pasteboard->setPropertyList(paths, NSFilenamesPboardType);
    // Fixed for the whole drag when the list drags its own rows: updateDrag() replaces the range
    // only for files.
    dragRange_ = target_->collectionViewDragTargetIndexRangeForIndexes(allowed, n);
    const NSRect visible = visibleRect();
    auto *image = (new NSImage)->initWithSize(visible.size);
    image->autorelease();
    dragging_ = true;
    dragImage(image, NSMakePoint(visible.origin.x, visible.origin.y + visible.size.height),
              NSMakeSize(0, 0), event, pasteboard, this, true);
}

NSDragOperation KXLibraryCollectionView::draggingSourceOperationMaskForLocal(bool isLocal)
{
    // Rows move within the application; outside it their files are copied.
    return isLocal ? NSDragOperationMove : NSDragOperationCopy;
}

bool KXLibraryCollectionView::isOwnRowDrag(NSDraggingInfo *info) const
{
    NSPasteboard *pasteboard = info->draggingPasteboard();
    return info->draggingSource() == this && pasteboard != nullptr &&
           !pasteboard->availableTypeFromArray({KXLibraryCollectionViewDragType}).empty();
}

// The space below the rows gives the list itself, and a point outside the list gives null.
NSView *KXLibraryCollectionView::viewUnderDrag(NSDraggingInfo *info) const
{
    const NSPoint at = convertPointFromBase(info->draggingLocation());
    for (const NSHolder<KXLibraryCollectionViewItem> &item : items_) {
        if (NSPointInRect(at, item->frame())) {
            return item->itemHitTest(at);
        }
    }
    return NSPointInRect(at, bounds()) ? const_cast<KXLibraryCollectionView *>(this) : nullptr;
}

// Finds the operation and the view to mark. A refused drag gives a null view, so that
// setDragTarget() clears the mark. For files, this also renews dragRange_, which the marking
// reads; it must therefore run before setDragTarget().
NSDragOperation KXLibraryCollectionView::updateDrag(NSDraggingInfo *info, NSView **under)
{
    *under = viewUnderDrag(info);
    if (isOwnRowDrag(info)) {
        return NSDragOperationMove;
    }
    NSPasteboard *pasteboard = info->draggingPasteboard();
    if (target_ != nullptr && pasteboard != nullptr &&
        !pasteboard->availableTypeFromArray({NSFilenamesPboardType}).empty()) {
        const std::vector<std::string> paths =
            NSStringsFromPropertyList(pasteboard->propertyListForType(NSFilenamesPboardType));
        const NSDragOperation operation = target_->collectionViewDragOperationForFiles(paths);
        dragRange_ = target_->collectionViewDragTargetIndexRangeForFiles(paths);
        if (operation == NSDragOperationNone) {
            *under = nullptr;
        }
        return operation;
    }
    *under = nullptr;
    return NSDragOperationNone;
}

NSDragOperation KXLibraryCollectionView::draggingEntered(NSDraggingInfo *info)
{
    return draggingUpdated(info);
}

NSDragOperation KXLibraryCollectionView::draggingUpdated(NSDraggingInfo *info)
{
    NSView *under = nullptr;
    const NSDragOperation operation = updateDrag(info, &under);
    setDragTarget(under, info);
    return operation;
}

void KXLibraryCollectionView::draggingExited(NSDraggingInfo *info)
{
    setDragTarget(nullptr, info);
}

bool KXLibraryCollectionView::prepareForDragOperation(NSDraggingInfo *info)
{
    NSView *under = nullptr;
    const NSDragOperation operation = updateDrag(info, &under);
    if (isOwnRowDrag(info)) {
        return true;
    }
    if (operation != NSDragOperationNone) {
        return true;
    }
    setDragTarget(nullptr, info);
    return false;
}

bool KXLibraryCollectionView::performDragOperation(NSDraggingInfo *info)
{
    // The place is stored only in the marks, so it has to be read before the next line clears
    // them.
    const long index = dragTargetIndex();
    setDragTarget(nullptr, info);
    dragging_ = false;
    if (index == KXLibraryNotFound || target_ == nullptr) {
        return false;
    }
    NSPasteboard *pasteboard = info->draggingPasteboard();
    if (isOwnRowDrag(info)) {
        std::vector<long> indexes;
        // Checked against the present number of rows, which may have changed since the drag began.
        if (!KXLibraryDragIndexesFromPasteboard(pasteboard, numberOfItems(), &indexes)) {
            return false;
        }
        target_->collectionViewDragItemsAtIndexes(indexes, index);
    } else if (pasteboard != nullptr &&
               !pasteboard->availableTypeFromArray({NSFilenamesPboardType}).empty()) {
        target_->collectionViewDragFiles(
            NSStringsFromPropertyList(pasteboard->propertyListForType(NSFilenamesPboardType)),
            index);
    }
    return true;
}

// Turns the pointer's place into an insert position: the index before which the rows go, or the
// range's end for after its last row. A row's upper half gives its own index, its lower half the
// next. For row 2 at y 80 with height 40, a pointer at 110 is 10 above the bottom edge, less than
// 20, and gives 3.
long KXLibraryCollectionView::indexFromDragTarget(NSView *view, NSDraggingInfo *info) const
{
    const long L = dragRange_.location, E = dragRange_.end();
    long candidate = KXLibraryNotFound;
    auto *row = dynamic_cast<KXLibraryCollectionViewItem *>(view);
    if (view == this) {
        // Below the rows the last row of the range stands in. The pointer is then under its bottom
        // edge, y is negative, and the result is the position after it.
        candidate = E - 1;
    } else if (row != nullptr) {
        candidate = indexOfItem(row);
    }
    if (candidate == KXLibraryNotFound) {
        return KXLibraryNotFound;
    }
    if (dragRange_.length == 0 && L == 0) {
        // Nowhere among rows: the drop goes before all, and the list shows the line.
        return 0;
    }
    // Rows above the range count as its first row, and the pointer then lies above that row's
    // middle, so the result is L. Rows past the range take no drop.
    candidate = std::max(candidate, L);
    if (candidate >= E) {
        return KXLibraryNotFound;
    }
    KXLibraryCollectionViewItem *k = itemAtIndex(candidate);
    if (k == nullptr) {
        return candidate;
    }
    // The row's own y grows upwards from its bottom edge; the list's grows downwards.
    const NSRect place = k->frame();
    const CGFloat y =
        place.origin.y + place.size.height - convertPointFromBase(info->draggingLocation()).y;
    return y < place.size.height * 0.5 ? std::min(candidate + 1, E) : candidate;
}

// Puts the mark for a position on a row, or removes it. With the range ending at 3, position 1
// marks the top edge of row 1. Position 3 has no row inside the range, so it marks the bottom edge
// of row 2. With an empty range at 0 no row is left and the list draws the line itself.
void KXLibraryCollectionView::setIndexIsDragTarget(long index, bool flag)
{
    if (index == KXLibraryNotFound) {
        return;
    }
    int type = flag ? 1 : 0;
    const long E = dragRange_.end();
    if (index >= E) {
        index = E - 1;
        type = flag ? 2 : 0;
    }
    if (index < 0) {
        shouldDrawDragTarget_ = flag;
        setNeedsDisplay(true);
    } else if (KXLibraryCollectionViewItem *item = itemAtIndex(index)) {
        item->setDragTargetType(type);
    }
}

void KXLibraryCollectionView::setDragTarget(NSView *view, NSDraggingInfo *info)
{
    const long index = view != nullptr ? indexFromDragTarget(view, info) : KXLibraryNotFound;
    const long current = dragTargetIndex();
    if (index != current) {
        // The old mark goes first, as two positions can share a row: with the range ending at 3,
        // positions 2 and 3 both mark row 2, and clearing last would wipe out the new mark.
        setIndexIsDragTarget(current, false);
        setIndexIsDragTarget(index, true);
    }
}

long KXLibraryCollectionView::dragTargetIndex() const
{
    const long L = dragRange_.location, E = dragRange_.end();
    if (shouldDrawDragTarget_) {
        return E - 1;
    }
    // Undoes the mapping of setIndexIsDragTarget(): a top mark on row i means position i, a bottom
    // mark position i + 1.
    for (long i = std::max(L, 0L); i < E && i < numberOfItems(); i++) {
        const int type = items_[size_t(i)]->dragTargetType();
        if (type == 1) {
            return i;
        }
        if (type == 2) {
            return i + 1;
        }
    }
    return KXLibraryNotFound;
}

// ---- Classes ----

const NSClassInfo &KXLibraryCollectionViewItem::Class()
{
    // Lets setIsSelected: reach a row by selector, with the flag passed as an integer.
    static const NSClassInfo info(
        "KXLibraryCollectionViewItem", &NSView::Class(),
        {{"setIsSelected:", "v@:c", [](id o, NSInvocation &inv) {
              static_cast<KXLibraryCollectionViewItem *>(o)->setIsSelected(
                  inv.arguments()[0].integer != 0);
              return NSArgument();
          }}});
    return info;
}

const NSClassInfo &KXLibraryCollectionViewItemSeparator::Class()
{
    static const NSClassInfo info("KXLibraryCollectionViewItemSeparator",
                                  &KXLibraryCollectionViewItem::Class());
    return info;
}

const NSClassInfo &KXLibraryCollectionView::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryCollectionView *>(o); };
    // Wraps a method for the selector table; an invocation without arguments passes a null sender.
    auto action = [self](void (KXLibraryCollectionView::*method)(id)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    auto notified = [self](void (KXLibraryCollectionView::*method)(NSNotification *)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(static_cast<NSNotification *>(inv.arguments()[0].object));
            return NSArgument();
        };
    };
    // Selectors are found by these names, so an entry must match the string used in awakeFromNib()
    // or sent by AppKit's key bindings and menus.
    static const NSClassInfo info(
        "KXLibraryCollectionView", &NSView::Class(),
        {{"moveUp:", "v@:@", action(&KXLibraryCollectionView::moveUp)},
         {"moveDown:", "v@:@", action(&KXLibraryCollectionView::moveDown)},
         {"selectAll:", "v@:@", action(&KXLibraryCollectionView::selectAll)},
         {"deleteBackward:", "v@:@", action(&KXLibraryCollectionView::deleteBackward)},
         {"deleteForward:", "v@:@", action(&KXLibraryCollectionView::deleteForward)},
         {"onMainWindowChanged:", "v@:@", notified(&KXLibraryCollectionView::onMainWindowChanged)},
         {"onSystemAppearanceChanged:", "v@:@",
          notified(&KXLibraryCollectionView::onSystemAppearanceChanged)}});
    return info;
}
