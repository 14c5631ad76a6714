/*
 * Draws the snapshots as rows of equally sized cells and turns mouse, key and accessibility input
 * into a selection. Names, dates and screenshots are asked of the data source at each draw; the
 * column count from the last performLayout maps an index to a rectangle and a point back to an
 * index. selected_ holds indexes in the order they were picked, and its front and back are where
 * moving and growing start. A change typically copies the old selection, edits selected_, scrolls
 * to the item and ends in testSelectionChanged, which tells the delegate if the list differs. When
 * the snapshots change, reloadData renews the layout and the accessibility items but leaves the
 * selection to the caller.
 */
#include "kxVMSnapshotGridView.h"

#include <algorithm>
#include <cmath>

#include "appKitAttributedString.h"
#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiLocalized.h"
#include "foundationDate.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxVMScreenshotView.h"
#include "vm_assert.h"

namespace {

using ns::Sel;

// Counts characters by counting the UTF-8 bytes that do not continue one: "é" is the bytes C3 A9,
// and just C3 passes the test, giving 1.
size_t CodePoints(const std::string &text)
{
    size_t n = 0;
    for (unsigned char c : text) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

const char kGroupRole[] = "AXGroup";
const char kSelectedChildrenChanged[] = "AXSelectedChildrenChanged";

}  // namespace

// An estimate: each code point counts as one advance of the system font, so wide and narrow
// letters weigh the same. The cell layout and the choice of date style both rest on it.
CGFloat KXVMSnapshotTextWidth(const std::string &text, CGFloat fontSize)
{
    return (CGFloat)CodePoints(text) * NSFont::systemFontOfSize(fontSize)->advance();
}

void KXVMSnapshotDrawText(const std::string &text, CGFloat fontSize, bool bold, NSColor *color,
                          NSRect rect, bool centered, int lineBreakMode)
{
    if (text.empty()) {
        return;
    }
    auto *shown = static_cast<NSAttributedString *>(
        (new NSAttributedString)->initWithString(text)->autorelease());
    shown->addAttribute(NSForegroundColorAttributeName, color, 0, shown->length());
    NSDrawAttributedString(shown,
                           bold ? NSFont::boldSystemFontOfSize(fontSize)
                                : NSFont::systemFontOfSize(fontSize),
                           rect, centered, lineBreakMode);
}

// The character when the event carries exactly one and it is among the four listed, else 0.
// keyDown uses the result as a yes or no for sending the key through interpretKeyEvents.
unsigned KXVMSnapshotCommandKey(NSEvent *event)
{
    if (event == nullptr || CodePoints(event->characters()) != 1) {
        return 0;
    }
    const unsigned c = NSEventFirstCharacter(event);
    return c == 3 || c == 13 || c == 127 || c == NSDeleteFunctionKey ? c : 0;
}

std::string KXVMSnapshotTimestamp(NSString *status, NSDate *date, CGFloat width, CGFloat fontSize)
{
    if (status != nullptr) {
        return status->UTF8String();
    }
    if (date == nullptr) {
        date = NSDate::date();
    }
    // From longest to shortest; the first style that fits the width wins. If none fits, the loop
    // runs out with text holding the last one, a short date without a time.
    static const NSDateFormatterStyle styles[][2] = {
        {NSDateFormatterLongStyle, NSDateFormatterShortStyle},
        {NSDateFormatterMediumStyle, NSDateFormatterShortStyle},
        {NSDateFormatterShortStyle, NSDateFormatterShortStyle},
        {NSDateFormatterShortStyle, NSDateFormatterNoStyle},
    };
    std::string text;
    for (const auto &style : styles) {
        text = NSDateString(date, style[0], style[1]);
        if (KXVMSnapshotTextWidth(text, fontSize) <= width) {
            break;
        }
    }
    return text;
}

// Cell.

const NSClassInfo &KXVMSnapshotGridCell::Class()
{
    static const NSClassInfo info("KXVMSnapshotGridCell", &NSCell::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotGridCell);

KXVMSnapshotGridCell::~KXVMSnapshotGridCell() {}

void KXVMSnapshotGridCell::setValue(NSDictionary *value)
{
    value_.reset(value);
}

KXVMSnapshotGridCell::Layout KXVMSnapshotGridCell::layoutForFrame(NSRect f) const
{
    Layout layout = {};
    const NSRect r = {{f.origin.x + 10, f.origin.y + 10}, {f.size.width - 20, f.size.height - 20}};
    auto *name = NSDictionary::objectOfClassForKey<NSString>(value_.get(), "name");
    layout.nameText = name != nullptr ? name->UTF8String() : "";
    layout.timestampText = KXVMSnapshotTimestamp(
        NSDictionary::objectOfClassForKey<NSString>(value_.get(), "status"),
        NSDictionary::objectOfClassForKey<NSDate>(value_.get(), "timestamp"), r.size.width, 10);
    const CGFloat nameHeight = NSFont::systemFontOfSize(14)->lineHeight();
    const CGFloat stampHeight = NSFont::systemFontOfSize(10)->lineHeight();
    const CGFloat nameWidth = std::min(r.size.width, KXVMSnapshotTextWidth(layout.nameText, 14));
    const CGFloat stampWidth =
        std::min(r.size.width, KXVMSnapshotTextWidth(layout.timestampText, 10));
    // With y downwards, the texts are placed from the bottom up: the timestamp ends 0.5 above the
    // content area's lower edge and the name sits 4 above the timestamp.
    layout.timestamp = {{r.origin.x + (r.size.width - stampWidth) / 2,
                         r.origin.y + r.size.height - stampHeight - 0.5},
                        {stampWidth, stampHeight}};
    layout.name = {
        {r.origin.x + (r.size.width - nameWidth) / 2, layout.timestamp.origin.y - 4 - nameHeight},
        {nameWidth, nameHeight}};
    // The two lines take 10 + 0.5 + 4 = 14.5 plus their heights from the frame's bottom, so 18
    // leaves the screenshot 3.5 clear of the name.
    const CGFloat y0 = stampHeight + nameHeight + 18;
    // In a frame 200 wide the content area spans 180 and the screenshot gets 0.7 of it, 126. It
    // starts at (180 - 126) / 2 + 10 = 37, which leaves 37 on the right as well.
    const CGFloat width = 0.7 * r.size.width;
    // In cell coordinates with y upwards from the cell's bottom.
    layout.screenshot = {{(r.size.width - width) / 2 + 10, y0}, {width, f.size.height - y0 - 10}};
    return layout;
}

void KXVMSnapshotGridCell::drawWithFrame(NSRect frame, NSView *view)
{
    if (value_ == nullptr) {
        return;
    }
    const Layout layout = layoutForFrame(frame);
    // The grid passes the selection in through the bordered flag, and the state of its window
    // through "isKey".
    const bool selected = isBordered();
    auto *isKey = NSDictionary::objectOfClassForKey<NSNumber>(value_.get(), "isKey");
    const bool key = isKey != nullptr && isKey->boolValue();
    if (selected) {
        NSColor *highlight = key ? NSColor::colorWithCalibratedRed(0.22, 0.46, 0.84, 1)
                                 : NSColor::colorWithCalibratedWhite(0.83, 1);
        // One rectangle behind both lines, from the name's top to the timestamp's bottom and 4
        // wider on each side than the wider line. Both lines are centred on the same axis, so the
        // smaller x belongs to the wider one.
        NSRect both = layout.name;
        both.size.height =
            layout.timestamp.origin.y + layout.timestamp.size.height - layout.name.origin.y;
        both.origin.x = std::min(layout.name.origin.x, layout.timestamp.origin.x) - 4;
        both.size.width = std::max(layout.name.size.width, layout.timestamp.size.width) + 8;
        NSRectFillWithColor(both, highlight);
    }
    // The screenshot area, flipped back into the view's coordinates.
    NSRect shot = layout.screenshot;
    shot.origin.x += frame.origin.x;
    // In a flipped view the distance from the bottom becomes one from the top. For a frame of
    // height h and a layout y of y0 the area is h - y0 - 10 high, so it starts at h - y0 - (h - y0
    // - 10) = 10 below the frame's top.
    shot.origin.y = view != nullptr && view->isFlipped()
                        ? frame.origin.y + frame.size.height - shot.origin.y - shot.size.height
                        : frame.origin.y + shot.origin.y;
    if (selected) {
        NSRectFillWithColor(shot, NSColor::colorWithCalibratedWhite(0, 0.234));
    }
    auto *cell = dynamic_cast<NSCell *>(value_->objectForKey("screenshotCell"));
    if (cell != nullptr) {
        cell->drawWithFrame(
            {{shot.origin.x + 4, shot.origin.y + 4}, {shot.size.width - 8, shot.size.height - 8}},
            view);
    }
    // Selected, the text is white on the key highlight, else black.
    NSColor *text = selected && key ? NSColor::whiteColor() : NSColor::colorWithCalibratedWhite(0, 1);
    KXVMSnapshotDrawText(layout.nameText, 14, false, text, layout.name, true,
                         NSLineBreakByTruncatingMiddle);
    KXVMSnapshotDrawText(layout.timestampText, 10, false, text, layout.timestamp, true);
}

// Accessibility item.

const NSClassInfo &KXVMSnapshotAccessibilityItem::Class()
{
    static const NSClassInfo info("KXVMSnapshotAccessibilityItem", &NSObject::Class());
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotAccessibilityItem);

// Returned autoreleased, so whoever keeps the item takes a reference, as accessibilityItems_ does.
// The item carries an index and the grid and passes each question on to the grid, so it stands for
// a position, not for a particular snapshot.
KXVMSnapshotAccessibilityItem *KXVMSnapshotAccessibilityItem::itemWithIndex(
    long index, KXVMSnapshotGridView *grid)
{
    auto *item = new KXVMSnapshotAccessibilityItem;
    item->index_ = index;
    item->grid_ = grid;
    return static_cast<KXVMSnapshotAccessibilityItem *>(item->autorelease());
}

std::vector<std::string> KXVMSnapshotAccessibilityItem::accessibilityAttributeNames() const
{
    return grid_->itemAccessibilityAttributeNames();
}

id KXVMSnapshotAccessibilityItem::accessibilityAttributeValue(const std::string &attribute) const
{
    return grid_->accessibilityAttributeValueForItemAtIndex(attribute, index_);
}

std::vector<std::string> KXVMSnapshotAccessibilityItem::accessibilityActionNames() const
{
    return grid_->itemAccessibilityActionNames();
}

std::string KXVMSnapshotAccessibilityItem::accessibilityActionDescription(
    const std::string &action) const
{
    return grid_->itemAccessibilityActionDescription(action);
}

void KXVMSnapshotAccessibilityItem::accessibilityPerformAction(const std::string &action)
{
    grid_->accessibilityPerformActionForItemAtIndex(action, index_);
}

// Grid view.

const NSClassInfo &KXVMSnapshotGridView::Class()
{
    using G = KXVMSnapshotGridView;
    auto command = [](void (G::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (static_cast<G *>(o)->*method)(inv.arguments().empty() ? nullptr
                                                                   : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXVMSnapshotGridView", &NSView::Class(),
        {
            {"moveUp:", "v@:@", command(&G::moveUp)},
            {"moveDown:", "v@:@", command(&G::moveDown)},
            {"moveLeft:", "v@:@", command(&G::moveLeft)},
            {"moveRight:", "v@:@", command(&G::moveRight)},
            {"insertNewline:", "v@:@", command(&G::insertNewline)},
            {"deleteBackward:", "v@:@", command(&G::deleteBackward)},
            {"deleteForward:", "v@:@", command(&G::deleteForward)},
            {"selectAll:", "v@:@", command(&G::selectAll)},
            {"onMainWindowChanged:", "v@:@", command(&G::onMainWindowChanged)},
        });
    return info;
}
NS_REGISTER_CLASS(KXVMSnapshotGridView);

KXVMSnapshotGridView *KXVMSnapshotGridView::initWithFrame(NSRect frame)
{
    NSView::initWithFrame(frame);
    setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    return this;
}

KXVMSnapshotGridView::~KXVMSnapshotGridView()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    clearAccessibilityItems();
    snapshotDataSource_ = nullptr;
    snapshotDelegate_ = nullptr;
}

void KXVMSnapshotGridView::setSnapshotDataSource(KXVMSnapshotViewDataSource *source)
{
    snapshotDataSource_ = source;
}

// A missing source or a negative count reads as an empty grid, so the loops and the row arithmetic
// can take the result as it is.
long KXVMSnapshotGridView::count() const
{
    return snapshotDataSource_ != nullptr ? std::max(0L, snapshotDataSource_->snapshotsCount()) : 0;
}

void KXVMSnapshotGridView::calculateLayoutForRect(NSRect rect)
{
    // Whole items that fit, but at least one: a width of 3.5 items gives 3 columns. The lower
    // bound also covers a zero, negative or non-finite width and keeps numColumns_ fit to divide
    // by.
    const double columns = std::floor(rect.size.width / kItemWidth);
    numColumns_ = std::isfinite(columns) && columns > 1 ? (long)columns : 1;
    itemSize_ = {kItemWidth, kItemHeight};
}

// Row by row from the left: with 3 columns, index 7 is in column 7 % 3 = 1 of row 7 / 3 = 2.
// itemIndexAtPoint is the reverse and must be changed together with this.
NSRect KXVMSnapshotGridView::rectForItemWithIndex(long index) const
{
    return {{(CGFloat)(index % numColumns_) * itemSize_.width,
             (CGFloat)(index / numColumns_) * itemSize_.height},
            itemSize_};
}

void KXVMSnapshotGridView::performLayout()
{
    calculateLayoutForRect(frame());
    // Rounds up so that a part-filled row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
    const long rows = (count() + numColumns_ - 1) / numColumns_;
    CGFloat height = (CGFloat)rows * itemSize_.height;
    if (auto *clip = dynamic_cast<NSClipView *>(superview())) {
        height = std::max(height, clip->frame().size.height);
    }
    if (height != frame().size.height) {
        setFrameSize({frame().size.width, height});
    }
}

// The index returned may lie past the last item, since the count is not looked at; callers compare
// it with their own limit.
long KXVMSnapshotGridView::itemIndexAtPoint(NSPoint point) const
{
    // Written as negated comparisons so that a NaN coordinate is refused too. The space to the
    // right of the last column belongs to no item.
    if (!(point.x >= 0) || !(point.y >= 0) || point.x >= (CGFloat)numColumns_ * itemSize_.width) {
        return -1;
    }
    const double row = std::floor(point.y / itemSize_.height);
    // Bounds the row before the cast to long, which is undefined for a huge or non-finite value.
    if (!(row < 1e15)) {
        return -1;
    }
    return numColumns_ * (long)row + (long)(point.x / itemSize_.width);
}

long KXVMSnapshotGridView::itemHitForEvent(NSEvent *event) const
{
    const long index = itemIndexAtPoint(convertPointFromBase(event->locationInWindow()));
    return index >= 0 && index < count() ? index : -1;
}

void KXVMSnapshotGridView::drawRect(NSRect dirty)
{
    if (snapshotDataSource_ == nullptr) {
        return;
    }
    auto cell = NSAdopt(new KXVMSnapshotGridCell);
    cell->initTextCell("");
    const bool key = window() != nullptr && window()->isMainWindow();
    const long n = count();
    for (long i = 0; i < n; i++) {
        const NSRect rect = rectForItemWithIndex(i);
        // Items outside the dirty rectangle are passed over before the data source is asked about
        // them.
        if (NSIsEmptyRect(NSIntersectionRect(rect, dirty))) {
            continue;
        }
        NSMutableDictionary *value = NSMutableDictionary::dictionary();
        value->setAnyObject(snapshotDataSource_->nameForSnapshotWithIndex(i), "name");
        value->setAnyObject(snapshotDataSource_->timestampForSnapshotWithIndex(i), "timestamp");
        value->setAnyObject(snapshotDataSource_->screenshotCellForSnapshotWithIndex(i),
                            "screenshotCell");
        value->setAnyObject(snapshotDataSource_->statusForSnapshotWithIndex(i), "status");
        value->setAnyObject(NSNumber::numberWithBool(key), "isKey");
        cell->setValue(value);
        cell->setBordered(isItemSelected(i));
        cell->drawWithFrame(rect, this);
    }
}

void KXVMSnapshotGridView::resizeWithOldSuperviewSize(NSSize oldSize)
{
    NSView::resizeWithOldSuperviewSize(oldSize);
    // A new width can change the number of columns and with it the height, so the layout runs
    // after the base class has applied the size.
    performLayout();
}

void KXVMSnapshotGridView::viewDidMoveToSuperview()
{
    performLayout();
}

void KXVMSnapshotGridView::viewDidEndLiveResize()
{
    setNeedsDisplay(true);
}

void KXVMSnapshotGridView::viewWillMoveToWindow(NSWindow *newWindow)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The registrations follow the window. Dropping the old ones first keeps the grid from hearing
    // about a window it has left, and a null new window just ends them. The redraw they trigger is
    // needed because the highlight's colour depends on whether the window is the main one.
    if (observedWindow_ != nullptr) {
        center->removeObserver(this, NSWindowDidBecomeMainNotification, observedWindow_);
        center->removeObserver(this, NSWindowDidResignMainNotification, observedWindow_);
    }
    observedWindow_ = newWindow;
    if (newWindow != nullptr) {
        center->addObserver(this, Sel("onMainWindowChanged:"), NSWindowDidBecomeMainNotification,
                            newWindow);
        center->addObserver(this, Sel("onMainWindowChanged:"), NSWindowDidResignMainNotification,
                            newWindow);
    }
}

void KXVMSnapshotGridView::onMainWindowChanged(id)
{
    setNeedsDisplay(true);
}

bool KXVMSnapshotGridView::isItemSelected(long index) const
{
    return std::find(selected_.begin(), selected_.end(), index) != selected_.end();
}

// Keeps selected_ free of duplicates: selecting a selected item or deselecting an unselected one
// does nothing. New items go to the end, so the order is that of picking, not of index. The index
// is not checked against count() here.
void KXVMSnapshotGridView::setItemAtIndex(long index, bool selected)
{
    auto found = std::find(selected_.begin(), selected_.end(), index);
    if (selected && found == selected_.end()) {
        selected_.push_back(index);
    } else if (!selected && found != selected_.end()) {
        selected_.erase(found);
    }
}

void KXVMSnapshotGridView::setAllItemsSelected(bool selected)
{
    selected_.clear();
    for (long i = 0; selected && i < count(); i++) {
        selected_.push_back(i);
    }
}

// Announces a change after the fact by comparing with a copy taken before it. The comparison
// covers order too: {1, 2} and {2, 1} differ. A null previous forces the announcement.
void KXVMSnapshotGridView::testSelectionChanged(const std::vector<long> *previous)
{
    if (previous != nullptr && *previous == selected_) {
        return;
    }
    if (snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionDidChangeInSnapshotView(this);
        accessibilityNotifications_.push_back(kSelectedChildrenChanged);
    }
    setNeedsDisplay(true);
}

void KXVMSnapshotGridView::setSelectedSnapshotIndexes(const std::vector<long> &indexes)
{
    const std::vector<long> previous = selected_;
    const long n = count();
    selected_.clear();
    for (long index : indexes) {
        if (index >= 0 && index < n) {
            setItemAtIndex(index, true);
        }
    }
    // Nothing usable was asked for, so the selection falls back near the old one: after {7} in a
    // grid that now holds 5 items, min(7, 4) selects 4, and with no old selection item 0 is taken.
    // An empty grid ends with an empty selection. This branch does not scroll.
    if (selected_.empty() && n > 0) {
        selected_.push_back(previous.empty() ? 0 : std::min(previous.back(), n - 1));
    } else if (!selected_.empty()) {
        scrollToItemAtIndex(selected_.front());
    }
    testSelectionChanged(&previous);
}

void KXVMSnapshotGridView::scrollToItemAtIndex(long index)
{
    auto *clip = dynamic_cast<NSClipView *>(superview());
    if (clip == nullptr || index < 0) {
        return;
    }
    const NSRect item = rectForItemWithIndex(index);
    const NSRect visible = clip->bounds();
    NSPoint origin = visible.origin;
    // The smallest vertical scroll that brings the item in. With 300 to 600 visible and an item
    // from 500 to 700, the origin becomes 700 - 300 = 400; an item already in view leaves it
    // alone.
    if (item.origin.y < visible.origin.y) {
        origin.y = item.origin.y;
    } else if (item.origin.y + item.size.height > visible.origin.y + visible.size.height) {
        origin.y = item.origin.y + item.size.height - visible.size.height;
    }
    if (origin.y != visible.origin.y) {
        clip->scrollToPoint(origin);
    }
}

// A Control-click asks for the context menu on macOS, so it does not count as a left click here.
bool KXVMSnapshotGridView::isLeftClickEvent(NSEvent *event) const
{
    return event->type() == NSEventTypeLeftMouseDown &&
           (event->modifierFlags() & NSEventModifierFlagControl) == 0;
}

void KXVMSnapshotGridView::mouseDown(NSEvent *event)
{
    if (!isLeftClickEvent(event)) {
        return;
    }
    const long index = itemHitForEvent(event);
    if (index >= 0) {
        itemClicked(index, event);
    }
}

// Command toggles the item, Shift extends the selection to it, and a plain click selects it alone.
// Command wins when both are held. A null event counts as a plain single click.
void KXVMSnapshotGridView::itemClicked(long index, NSEvent *event)
{
    const std::vector<long> previous = selected_;
    const unsigned flags = event != nullptr ? event->modifierFlags() : 0;
    if ((flags & NSEventModifierFlagCommand) != 0) {
        setItemAtIndex(index, !isItemSelected(index));
    } else if ((flags & NSEventModifierFlagShift) != 0) {
        growSelectionToItemAtIndex(index);
    } else {
        selected_.assign(1, index);
        // The selection is replaced before the delegate hears of the double click, so that it acts
        // on the clicked item.
        if (event != nullptr && event->clickCount() == 2 && snapshotDelegate_ != nullptr) {
            snapshotDelegate_->selectionWasDoubleClickedInSnapshotView(this);
        }
    }
    scrollToItemAtIndex(index);
    testSelectionChanged(&previous);
}

NSMenu *KXVMSnapshotGridView::menuForEvent(NSEvent *event)
{
    const long index = itemHitForEvent(event);
    if (index < 0) {
        return nullptr;
    }
    // An item outside the selection is clicked first, so the menu applies to it. Inside the
    // selection nothing changes, so the menu can act on several snapshots.
    if (!isItemSelected(index)) {
        itemClicked(index, event);
    }
    return snapshotDataSource_ != nullptr ? snapshotDataSource_->contextMenu() : nullptr;
}

void KXVMSnapshotGridView::rightMouseDown(NSEvent *event)
{
    menuForEvent(event);
}

void KXVMSnapshotGridView::keyDown(NSEvent *event)
{
    // These keys go through interpretKeyEvents, which turns keys into commands such as
    // insertNewline:. The arrows are matched directly below, and other keys are left to the base
    // class.
    if (KXVMSnapshotCommandKey(event) != 0) {
        interpretKeyEvents({event});
        return;
    }
    static const struct {
        unsigned key;
        void (KXVMSnapshotGridView::*move)(id);
    } arrows[] = {
        {0xF700, &KXVMSnapshotGridView::moveUp},
        {0xF701, &KXVMSnapshotGridView::moveDown},
        {0xF702, &KXVMSnapshotGridView::moveLeft},
        {0xF703, &KXVMSnapshotGridView::moveRight},
    };
    const unsigned c = event != nullptr ? NSEventFirstCharacter(event) : 0;
    for (const auto &arrow : arrows) {
        if (c == arrow.key) {
            (this->*arrow.move)(nullptr);
            return;
        }
    }
    NSView::keyDown(event);
}

void KXVMSnapshotGridView::insertNewline(id)
{
    if (snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionWasDoubleClickedInSnapshotView(this);
    }
}

void KXVMSnapshotGridView::deleteBackward(id)
{
    // The grid deletes nothing itself: it reports the request, and the item stays until the data
    // source no longer counts it.
    if (snapshotDelegate_ != nullptr) {
        snapshotDelegate_->selectionWasDeletedInSnapshotView(this);
    }
}

void KXVMSnapshotGridView::deleteForward(id sender)
{
    deleteBackward(sender);
}

void KXVMSnapshotGridView::selectAll(id)
{
    const std::vector<long> previous = selected_;
    setAllItemsSelected(true);
    testSelectionChanged(&previous);
}

// Selects the run between the current selection and the target without deselecting anything. {2}
// grown to 5 gives {2, 3, 4, 5}; {5} grown to 3 gives {5, 3, 4}, because an item already selected
// keeps its place in the list.
void KXVMSnapshotGridView::growSelectionToItemAtIndex(long target)
{
    if (selected_.empty()) {
        // Nothing to grow from: the target alone.
        selected_.assign(1, target);
        return;
    }
    const long first = selected_.front();
    const long last = selected_.back();
    long from = first, to = std::max(last, target);
    if (first > target) {
        from = target;
        to = last;
    }
    for (long i = from; i <= to; i++) {
        setItemAtIndex(i, true);
    }
}

void KXVMSnapshotGridView::moveUp(id)
{
    // The signs count towards the start of the grid: 1 is up or left, -1 is down or right.
    moveSelectionVertical(1, 0);
}

void KXVMSnapshotGridView::moveDown(id)
{
    moveSelectionVertical(-1, 0);
}

void KXVMSnapshotGridView::moveLeft(id)
{
    moveSelectionVertical(0, 1);
}

void KXVMSnapshotGridView::moveRight(id)
{
    moveSelectionVertical(0, -1);
}

void KXVMSnapshotGridView::moveSelectionVertical(int vertical, int horizontal)
{
    const long n = count();
    if (n == 0) {
        return;
    }
    const std::vector<long> previous = selected_;
    long target = -1;
    if (selected_.empty()) {
        // Nothing to move from: the first item in the direction's reading order.
        target = vertical < 0 || horizontal < 0 ? 0 : n - 1;
    } else if (vertical > 0) {
        target = selected_.front() - numColumns_;
    } else if (vertical < 0) {
        target = selected_.back() + numColumns_;
    } else if (horizontal > 0) {
        target = selected_.front() - 1;
    } else {
        target = selected_.back() + 1;
    }
    // A target outside the grid is refused, not clamped, and leaves selection and scroll position
    // alone. With 3 columns and 7 items, down from 4 gives 4 + 3 = 7 and stays put, while up from
    // 4 gives 1.
    if (target < 0 || target >= n) {
        return;
    }
    // The move methods get no event, so Shift is read from the window's current one. Without it
    // the selection shrinks to the target.
    NSEvent *current = window() != nullptr ? window()->currentEvent() : nullptr;
    if (current != nullptr && (current->modifierFlags() & NSEventModifierFlagShift) != 0 &&
        !selected_.empty()) {
        growSelectionToItemAtIndex(target);
    } else {
        selected_.assign(1, target);
    }
    scrollToItemAtIndex(target);
    testSelectionChanged(&previous);
}

// Needed whenever the snapshots change, since the accessibility items are matched to them by index
// and the height follows their number. The selection is not touched; setSelectedSnapshotIndexes is
// what fits it to a new count.
void KXVMSnapshotGridView::reloadData()
{
    buildAccessibilityItems();
    performLayout();
    setNeedsDisplay(true);
}

void KXVMSnapshotGridView::clearAccessibilityItems()
{
    accessibilityItems_.clear();
}

void KXVMSnapshotGridView::buildAccessibilityItems()
{
    clearAccessibilityItems();
    const long n = count();
    for (long i = 0; i < n; i++) {
        accessibilityItems_.emplace_back(KXVMSnapshotAccessibilityItem::itemWithIndex(i, this));
    }
}

NSMutableArray *KXVMSnapshotGridView::selectedAccessibilityItems() const
{
    NSMutableArray *items = NSMutableArray::array();
    for (long index : selected_) {
        // The selection and the items are renewed separately, so an index that has no item is left
        // out.
        if (index >= 0 && index < (long)accessibilityItems_.size()) {
            items->addObject(accessibilityItems_[(size_t)index].get());
        }
    }
    return items;
}

std::vector<std::string> KXVMSnapshotGridView::accessibilityAttributeNames() const
{
    static const std::vector<std::string> names = {
        "AXParent",          "AXPosition",    "AXSize",     "AXWindow",          "AXRole",
        "AXRoleDescription", "AXDescription", "AXChildren", "AXSelectedChildren"};
    return names;
}

id KXVMSnapshotGridView::accessibilityAttributeValue(const std::string &attribute)
{
    if (attribute == "AXRole") {
        return NSString::stringWithUTF8String(kGroupRole);
    }
    if (attribute == "AXRoleDescription") {
        return NSString::stringWithUTF8String("group");
    }
    if (attribute == "AXDescription") {
        return DUILocalizedString(
            "@&!*@*@(msg.halvar.accessibility.snapshot.groupDescription)snapshot grid view");
    }
    if (attribute == "AXChildren") {
        NSMutableArray *children = NSMutableArray::array();
        for (const NSHolder<KXVMSnapshotAccessibilityItem> &item : accessibilityItems_) {
            children->addObject(item.get());
        }
        return children;
    }
    if (attribute == "AXSelectedChildren") {
        return selectedAccessibilityItems();
    }
    if (attribute == "AXParent") {
        return superview();
    }
    if (attribute == "AXWindow") {
        return window();
    }
    return nullptr;
}

id KXVMSnapshotGridView::accessibilityHitTest(NSPoint screenPoint)
{
    NSPoint base = screenPoint;
    if (window() != nullptr) {
        // The window's base origin on the screen, subtracted to turn the screen point into a
        // window point.
        const NSPoint origin = window()->convertBaseToScreen({0, 0});
        base = {screenPoint.x - origin.x, screenPoint.y - origin.y};
    }
    const long index = itemIndexAtPoint(convertPointFromBase(base));
    if (index >= 0 && index < (long)accessibilityItems_.size()) {
        return accessibilityItems_[(size_t)index].get();
    }
    return this;
}

std::vector<std::string> KXVMSnapshotGridView::itemAccessibilityAttributeNames() const
{
    return {"AXRole", "AXRoleDescription", "AXParent", "AXTitle",   "AXDescription", "AXPosition",
            "AXSize", "AXChildren",        "AXWindow", "AXSelected"};
}

id KXVMSnapshotGridView::accessibilityAttributeValueForItemAtIndex(const std::string &attribute,
                                                                   long index)
{
    if (attribute == "AXRole") {
        return NSString::stringWithUTF8String("VMSnapshot");
    }
    if (attribute == "AXRoleDescription") {
        return DUILocalizedString(
            "@&!*@*@(msg.halvar.accessibility.snapshot.roleDescription)Ombrix Halvar snapshot");
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        return snapshotDataSource_ != nullptr ? snapshotDataSource_->nameForSnapshotWithIndex(index)
                                              : nullptr;
    }
    if (attribute == "AXParent") {
        return this;
    }
    if (attribute == "AXChildren") {
        return NSMutableArray::array();
    }
    if (attribute == "AXWindow") {
        return window();
    }
    if (attribute == "AXSelected") {
        return NSNumber::numberWithBool(isItemSelected(index));
    }
    const NSRect rect = rectForItemWithIndex(index);
    if (attribute == "AXPosition") {
        // From view to window to screen; without a window the point stays in base coordinates.
        // Position and size go out as arrays of two numbers, x before y and width before height.
        NSPoint point = convertPointToBase(rect.origin);
        if (window() != nullptr) {
            point = window()->convertBaseToScreen(point);
        }
        NSMutableArray *xy = NSMutableArray::array();
        xy->addObject(NSNumber::numberWithDouble(point.x));
        xy->addObject(NSNumber::numberWithDouble(point.y));
        return xy;
    }
    if (attribute == "AXSize") {
        NSMutableArray *size = NSMutableArray::array();
        size->addObject(NSNumber::numberWithDouble(rect.size.width));
        size->addObject(NSNumber::numberWithDouble(rect.size.height));
        return size;
    }
    return nullptr;
}

std::vector<std::string> KXVMSnapshotGridView::itemAccessibilityActionNames() const
{
    return {"AXPress", "AXPick", "AXDelete", "AXShowMenu"};
}

std::string KXVMSnapshotGridView::itemAccessibilityActionDescription(
    const std::string &action) const
{
    const char *id = action == "AXPress"
                         ? "@&!*@*@(msg.halvar.accessibility.snapshot.pressDescription)Select and "
                           "perform default action on snapshot."
                     : action == "AXPick"
                         ? "@&!*@*@(msg.halvar.accessibility.snapshot.pickDescription)Select "
                           "snapshot."
                     : action == "AXDelete"
                         ? "@&!*@*@(msg.halvar.accessibility.snapshot.deleteDescription)Delete "
                           "snapshot."
                         : nullptr;
    if (id == nullptr) {
        return action == "AXShowMenu" ? "show menu" : std::string();
    }
    return DUILocalizedString(id)->UTF8String();
}

void KXVMSnapshotGridView::accessibilityPerformActionForItemAtIndex(const std::string &action,
                                                                    long index)
{
    // An item can be asked to act after the snapshots have become fewer, so its index is checked
    // at the time of the action.
    if (index < 0 || index >= count()) {
        return;
    }
    if (action == "AXShowMenu") {
        if (snapshotDataSource_ != nullptr) {
            snapshotDataSource_->contextMenu();
        }
        return;
    }
    const std::vector<long> previous = selected_;
    // Press runs the double-click path and delete the delete path. Both delegate calls work on the
    // selection, so it is set to this item before them. Pick toggles the item, as a Command-click
    // does.
    if (action == "AXPress") {
        selected_.assign(1, index);
        insertNewline(nullptr);
    } else if (action == "AXPick") {
        setItemAtIndex(index, !isItemSelected(index));
    } else if (action == "AXDelete") {
        selected_.assign(1, index);
        deleteBackward(nullptr);
    } else {
        return;
    }
    scrollToItemAtIndex(index);
    testSelectionChanged(&previous);
}
