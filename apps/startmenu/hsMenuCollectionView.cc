/*
 * Turns a tree of menu items into a stack of row buttons and keeps that stack scrolled, placed and
 * linked for the keyboard. Changes to the items only drop the rows and set needsLayout_;
 * performLayout, run before drawing or by a scroll step, rebuilds them if needed and then places
 * them. scrollIndex_ counts item rows hidden above the top edge, and the separator and scroll rows
 * are inserted into rows_ afresh on each layout. Hovering over a scroll row starts a repeating
 * timer that calls scrollUp or scrollDown until a step fails or the mouse leaves.
 */
#include "hsMenuCollectionView.h"

#include <algorithm>
#include <cmath>

#include "foundationNotificationCenter.h"
#include "foundationValues.h"

const char HSMenuCollectionViewDidUpdateNotification[] =
    "HS_MENU_COLLECTION_VIEW_DID_UPDATE_NOTIFICATION";

namespace {

// Seconds between automatic steps, so 20 rows a second.
const CFTimeInterval kScrollInterval = 0.05;
const CGFloat kNoneBelow = -2147483648.0;
const CGFloat kNoneAbove = 2147483648.0;

SEL ScrollButtonAction()
{
    // The name must match the entry in Class() letter for letter, since the scroll rows reach
    // onScrollButton through it.
    return sel_registerName("onScrollButton:");
}

// A rect of the view in the other view's coordinates (both in one window, or neither).
NSRect ConvertRect(const NSView *from, NSRect rect, const NSView *to)
{
    const NSRect base = from->convertRectToBase(rect);
    // Two opposite corners are converted, because a flipped row and this unflipped column disagree
    // on which is the lower one. Taking the minimum and the absolute difference then gives a
    // proper rect: corner heights 20 and 0 become origin 0, height 20.
    const NSPoint a = to->convertPointFromBase(base.origin);
    const NSPoint b = to->convertPointFromBase(
        NSMakePoint(base.origin.x + base.size.width, base.origin.y + base.size.height));
    return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                      std::fabs(b.y - a.y));
}

CGFloat MidY(NSRect r)
{
    return r.origin.y + r.size.height / 2;
}

}  // namespace

HSMenuCollectionView::~HSMenuCollectionView()
{
    setScrollTimer(nullptr);
    // Rows can outlive the column if something else holds them, so they must not keep pointing at
    // the target.
    for (const NSHolder<HSMenuButton> &row : rows_) {
        row->setTarget(nullptr);
    }
}

std::vector<HSMenuButton *> HSMenuCollectionView::menuButtons() const
{
    std::vector<HSMenuButton *> rows;
    for (const NSHolder<HSMenuButton> &row : rows_) {
        rows.push_back(row.get());
    }
    return rows;
}

void HSMenuCollectionView::setMenuItems(const std::vector<HSMenuItem *> &items)
{
    // menuItems_ holds bare pointers; heldItems_ keeps those same items alive, so the two must
    // change together.
    heldItems_.clear();
    for (HSMenuItem *item : items) {
        heldItems_.emplace_back(item);
    }
    menuItems_ = items;
    resetAll();
}

void HSMenuCollectionView::setExpandedMenuItem(HSMenuItem *item)
{
    expandedMenuItem_.reset(item);
    resetAll();
}

void HSMenuCollectionView::resetAll()
{
    for (const NSHolder<HSMenuButton> &row : rows_) {
        row->removeFromSuperview();
    }
    // The separator and scroll rows survive this, since their own holders keep them for the next
    // layout. scrollIndex_ is kept too and is brought into range when the rows are rebuilt.
    rows_.clear();
    built_ = false;
    setNeedsLayout(true);
}

void HSMenuCollectionView::setNeedsLayout(bool flag)
{
    needsLayout_ = flag;
    if (flag) {
        setNeedsDisplay(true);
    }
}

void HSMenuCollectionView::viewWillDraw()
{
    if (needsLayout_) {
        // Comes before the base class's step, so that the rows exist and have their frames by
        // then.
        performLayout();
    }
    NSView::viewWillDraw();
}

void HSMenuCollectionView::resizeSubviewsWithOldSize(NSSize)
{
    // The base class is not called: the layout gives each row its frame, so resizing the rows
    // separately would be wasted.
    setNeedsLayout(true);
}

void HSMenuCollectionView::viewDidMoveToWindow()
{
    if (window() == nullptr) {
        setScrollTimer(nullptr);
        delayedFireDate_.reset();
    }
}

// The caller owns the returned row and must adopt it, as the callers here do; wrapping it in a
// plain holder would leave one reference too many.
HSMenuButton *HSMenuCollectionView::makeRow(HSMenuItem *item, int style)
{
    auto *row = static_cast<HSMenuButton *>((new HSMenuButton)->initWithFrame(NSRect{}));
    row->setStyle(style);
    row->setMenuItem(item);
    return row;
}

void HSMenuCollectionView::addMenuButtons(const std::vector<HSMenuItem *> &items, int level,
                                          int depth)
{
    // Rows are added parent first, then its children one level deeper. If A holds B and B is
    // expanded, the order is A at level 0, A's children at 1, and B's children at 2 right after B.
    for (HSMenuItem *item : items) {
        HSMenuButton *row = makeRow(item, style_);
        row->setTarget(target_);
        row->setAction(action_);
        row->setIndentation(level);
        addSubview(row);
        rows_.push_back(NSHolder<HSMenuButton>::Adopt(row));
        // The expanded folder and its ancestors show their children. Items are trees (no
        // item is its own descendant), so the walk ends; the depth bound keeps the stack.
        if (expandedMenuItem_ && depth < 256 && item->hasChildItem(expandedMenuItem_.get())) {
            addMenuButtons(item->submenuItems(), level + 1, depth + 1);
        }
    }
}

// Takes a special row out of the list and the view, but its own holder keeps it. The row need not
// be in rows_, as after a rebuild. Leaving the superview matters because inView() reads it to tell
// whether the last layout showed a scroll row.
void HSMenuCollectionView::takeOut(HSMenuButton *row)
{
    auto found = std::find_if(rows_.begin(), rows_.end(),
                              [&](const NSHolder<HSMenuButton> &r) { return r.get() == row; });
    if (found != rows_.end()) {
        rows_.erase(found);
    }
    row->removeFromSuperview();
}

void HSMenuCollectionView::insertRow(HSMenuButton *row, size_t at)
{
    // An index past the end is cut to an append. The holder made here adds its own reference, next
    // to the member that already holds the row.
    rows_.insert(rows_.begin() + (long)std::min(at, rows_.size()), NSHolder<HSMenuButton>(row));
    addSubview(row);
}

void HSMenuCollectionView::performLayout()
{
    // Cleared first, so that a request arriving during the layout, for instance from an observer
    // of the notification, is not lost.
    needsLayout_ = false;
    if (!built_) {
        built_ = true;
        rows_.clear();
        addMenuButtons(menuItems_, 0, 0);
        // The range is checked while rows_ has item rows alone. With 10 rows an index of 12
        // becomes 9, so at least the last row stays reachable.
        if (rows_.empty() || disallowScrolling_) {
            scrollIndex_ = 0;
        } else if ((size_t)scrollIndex_ >= rows_.size()) {
            scrollIndex_ = (int)rows_.size() - 1;
        }
    }
    const NSRect b = bounds();
    const CGFloat y = b.origin.y, w = b.size.width, top = b.origin.y + b.size.height;
    const bool scrolling = !disallowScrolling_;

    // The special rows leave, or are made.
    if (topSeparator_) {
        // The special rows must be out before scrollIndex_ is used as an index below, or it would
        // count them as items.
        takeOut(topSeparator_.get());
    } else {
        topSeparator_ = NSHolder<HSMenuButton>::Adopt(makeRow(HSMenuItem::separatorItem(), style_));
    }
    for (auto [held, style] : {std::pair{&scrollUp_, (int)HSMenuStyleScrollUp},
                               std::pair{&scrollDown_, (int)HSMenuStyleScrollDown}}) {
        if (*held) {
            takeOut(held->get());
        } else {
            *held = NSHolder<HSMenuButton>::Adopt(makeRow(nullptr, style));
            (*held)->setTarget(this);
            (*held)->setAction(ScrollButtonAction());
        }
    }
    const size_t first = std::min((size_t)std::max(scrollIndex_, 0), rows_.size());
    size_t i = first;
    if (showTopSeparator_) {
        insertRow(topSeparator_.get(), i++);
    }
    // At index 1 a scroll row would fill the very space of the one row it hides, so it appears
    // from 2 on. It goes below the separator, whose insertion has moved i on.
    if (scrolling && scrollIndex_ >= 2) {
        insertRow(scrollUp_.get(), i);
    }

    // Lifts the stack by the height of the rows before the first shown one, so that this one lands
    // at the top edge. With rows of 20 and index 2 the stack starts 40 above top.
    CGFloat start = top;
    if (scrolling && scrollIndex_ >= 1) {
        for (size_t k = 0; k < first; k++) {
            start += rows_[k]->preferredHeight();
        }
    }
    // Fit: where the rows from the first shown one pass the bottom edge.
    CGFloat cur = top;
    std::optional<size_t> overflow;
    for (size_t k = first; k < rows_.size(); k++) {
        cur -= rows_[k]->preferredHeight();
        if (cur < y) {
            overflow = k;
            break;
        }
    }
    if (overflow && *overflow >= 1 && scrolling) {
        const CGFloat downHeight = scrollDown_->preferredHeight();
        // Steps back from the first row that does not fit until the scroll row has room. With
        // height 100 and rows of 20, row 5 overflows; before row 5 nothing is left, before row 4
        // there are 20, so the scroll row goes in at 4 and rows 0 to 3 stay. The index is
        // unsigned, so the loop must end at 1.
        for (size_t j = *overflow; j >= 1; j--) {
            cur += rows_[j]->preferredHeight();
            if (cur - downHeight >= y) {
                insertRow(scrollDown_.get(), j);
                break;
            }
        }
    }
    CGFloat flexibleHeight = 0;
    if (scrollIndex_ == 0 && cur > y && !rows_.empty()) {
        // The loop above counted a flexible row at its normal height, so one row height is added
        // back to the spare space. In a column 200 high with five rows of 20, one of them
        // flexible, 100 is spare and the flexible row gets 120; with the other 80 that fills the
        // column.
        const CGFloat extra = (cur - y) + rows_.back()->preferredHeight();
        const long flexible = std::count_if(rows_.begin(), rows_.end(), [](const auto &row) {
            return row->menuItem() != nullptr && row->menuItem()->isFlexibleSpace();
        });
        // Without flexible rows there is nothing to share the height among.
        flexibleHeight = flexible > 0 ? std::floor(extra / (CGFloat)flexible) : 0;
    }
    CGFloat pos = start;
    for (const NSHolder<HSMenuButton> &held : rows_) {
        HSMenuButton *row = held.get();
        const bool isFlexible = row->menuItem() != nullptr && row->menuItem()->isFlexibleSpace();
        const CGFloat height = isFlexible ? flexibleHeight : row->preferredHeight();
        pos -= height;
        if (row == scrollDown_.get()) {
            // Pins the scroll row to the bottom edge, closing any gap left by rows of unequal
            // height. Ordinary rows after it then fall below y and are hidden.
            pos = y;
        }
        row->setFrame(NSMakeRect(0, pos, w, height));
        // A row that would be cut by either edge is hidden whole, never shown in part.
        row->setHidden(pos < y || pos + height > top);
    }
    updateKeyViewLoop();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        HSMenuCollectionViewDidUpdateNotification, this);
}

bool HSMenuCollectionView::scrollUp()
{
    if (disallowScrolling_ || !inView(scrollUp_.get())) {
        return false;
    }
    // Mirrors scrollDown: from 2 the step goes straight to 0, because index 1 has no scroll row.
    // So 4 goes to 3, 3 to 2 and 2 to 0.
    scrollIndex_ = scrollIndex_ > 2 ? scrollIndex_ - 1 : 0;
    performLayout();
    return true;
}

bool HSMenuCollectionView::scrollDown()
{
    if (disallowScrolling_ || !inView(scrollDown_.get())) {
        return false;
    }
    // The first step hides two rows, since the scroll-up row that now appears takes the space of
    // one; the view still moves by one row.
    scrollIndex_ += inView(scrollUp_.get()) ? 1 : 2;
    performLayout();
    return true;
}

HSMenuButton *HSMenuCollectionView::scrollItemToVisible(const HSMenuItem *item)
{
    if (needsLayout_ || !built_) {
        performLayout();
    }
    HSMenuButton *row = findButtonForMenuItem(item);
    if (row == nullptr) {
        return nullptr;
    }
    // Each step runs a layout and posts a notification, whose observers may rebuild the rows. The
    // hold keeps this row valid, and the superview test at the end catches one that was dropped.
    NSHolder<HSMenuButton> hold(row);
    while (row->isHidden() && scrollUp()) {
    }
    while (row->isHidden() && scrollDown()) {
    }
    return row->isHidden() || row->superview() != this ? nullptr : row;
}

HSMenuButton *HSMenuCollectionView::findButtonForMenuItem(const HSMenuItem *item) const
{
    for (const NSHolder<HSMenuButton> &row : rows_) {
        if (item != nullptr && row->menuItem() == item) {
            return row.get();
        }
    }
    return nullptr;
}

NSView *HSMenuCollectionView::findValidKeyViewNearYPos(CGFloat y)
{
    const NSRect extent = bounds();
    // A key view beside the column counts when it is a row whose bounds overlap the column's
    // horizontal extent; its value is its vertical centre here.
    const auto candidate = [&](NSView *view, CGFloat none) -> std::pair<NSView *, CGFloat> {
        auto *row = dynamic_cast<HSMenuButton *>(view);
        if (row == nullptr) {
            return {nullptr, none};
        }
        const NSRect r = ConvertRect(row, row->bounds(), this);
        const bool overlaps = r.origin.x < extent.origin.x + extent.size.width &&
                              r.origin.x + r.size.width > extent.origin.x;
        return overlaps ? std::pair<NSView *, CGFloat>{row, MidY(r)}
                        : std::pair<NSView *, CGFloat>{nullptr, none};
    };
    // updateKeyViewLoop keeps the view before the column in leadIn_, which stands in when
    // previousKeyView() is null.
    NSView *lead = previousKeyView() != nullptr ? previousKeyView() : leadIn_;
    NSView *previous = lead != nullptr && lead->canBecomeKeyView() ? lead
                       : lead != nullptr                           ? lead->previousValidKeyView()
                                                                   : nullptr;
    auto [below, valueBelow] = candidate(nextValidKeyView(), kNoneBelow);
    auto [above, valueAbove] = candidate(previous, kNoneAbove);
    // Distances from y to the best candidate on each side, at first the neighbours outside the
    // column. The rows then compete: for y 50 and centres 70 and 40 the distances are 20 and 10,
    // so the lower row is returned. A tie goes to the lower one.
    CGFloat dA = valueAbove - y, dB = y - valueBelow;
    for (const NSHolder<HSMenuButton> &row : rows_) {
        if (!row->isEnabled() || row->isHidden()) {
            continue;
        }
        const CGFloat m = MidY(row->frame());
        if (m > y && m - y < dA) {
            above = row.get();
            dA = m - y;
        } else if (m < y && y - m < dB) {
            below = row.get();
            dB = y - m;
        }
    }
    return std::fabs(dB) > std::fabs(dA) ? above : below;
}

void HSMenuCollectionView::updateKeyViewLoop()
{
    if (rows_.empty()) {
        return;
    }
    for (size_t k = 0; k + 1 < rows_.size(); k++) {
        rows_[k]->setNextKeyView(rows_[k + 1].get());
    }
    // The last row leads on to whatever follows the column, so tabbing passes through the rows and
    // out again.
    rows_.back()->setNextKeyView(nextKeyView());
    // The view that leads to the column leads to its first row.
    if (previousKeyView() != nullptr) {
        leadIn_ = previousKeyView();
    }
    if (leadIn_ != nullptr) {
        leadIn_->setNextKeyView(rows_.front().get());
    }
}

void HSMenuCollectionView::setScrollTimer(NSTimer *timer)
{
    // The test against the same timer matters: setting the current one again must not invalidate
    // it.
    if (scrollTimer_ && scrollTimer_.get() != timer) {
        scrollTimer_->invalidate();
    }
    scrollTimer_.reset(timer);
}

void HSMenuCollectionView::setDelayedScrollTimerFireDate(std::optional<CFAbsoluteTime> date)
{
    delayedFireDate_ = date;
    // The date can only put the next firing off, not bring it forward. Without a running timer it
    // is just stored, and onScrollButton applies it when it starts one.
    if (date && scrollTimer_ && scrollTimer_->isValid() &&
        CFRunLoopTimerGetNextFireDate(scrollTimer_->runLoopTimer()) < *date) {
        CFRunLoopTimerSetNextFireDate(scrollTimer_->runLoopTimer(), *date);
    }
}

void HSMenuCollectionView::onScrollButton(HSMenuButton *row)
{
    // The mouse has left the row, so scrolling ends and a pending delay is dropped with it.
    if (row == nullptr || !row->hasMouseOver()) {
        delayedFireDate_.reset();
        setScrollTimer(nullptr);
        return;
    }
    const bool up = row == scrollUp_.get();
    if (scrollTimer_ && scrollTimer_->isValid()) {
        auto *direction = dynamic_cast<NSNumber *>(scrollTimer_->userInfo());
        // The timer carries its direction as a number, 1 for up and 0 for down. Moving from one
        // scroll row to the other replaces it, while a repeated report for the same row leaves it
        // running.
        if (direction == nullptr || (direction->intValue() != 0) != up) {
            setScrollTimer(nullptr);
        }
    }
    if (!scrollTimer_ || !scrollTimer_->isValid()) {
        setScrollTimer(NSTimer::scheduledTimerWithTimeInterval(kScrollInterval, this,
                                                               sel_registerName("onScrollTimer:"),
                                                               NSNumber::numberWithBool(up), true));
        setDelayedScrollTimerFireDate(delayedFireDate_);
    }
}

void HSMenuCollectionView::onScrollTimer(NSTimer *timer)
{
    auto *direction = timer != nullptr ? dynamic_cast<NSNumber *>(timer->userInfo()) : nullptr;
    const bool up = direction != nullptr && direction->intValue() != 0;
    // A failed step means the end of the list is reached or scrolling is disallowed, so the timer
    // stops itself.
    if (!(up ? scrollUp() : scrollDown())) {
        setScrollTimer(nullptr);
    }
    // The delay applies to the first firing; a timer started later begins without it unless a new
    // date is set.
    delayedFireDate_.reset();
}

const NSClassInfo &HSMenuCollectionView::Class()
{
    using Inv = NSInvocation;
    // Maps the selector names to the methods. An argument of another class arrives as null through
    // the dynamic_cast, which both methods handle.
    static const NSClassInfo info(
        "HSMenuCollectionView", &NSView::Class(),
        {{"onScrollButton:", "v@:@",
          [](id o, Inv &inv) {
              static_cast<HSMenuCollectionView *>(o)->onScrollButton(
                  dynamic_cast<HSMenuButton *>(static_cast<NSObject *>(inv.arguments()[0].object)));
              return NSArgument();
          }},
         {"onScrollTimer:", "v@:@", [](id o, Inv &inv) {
              static_cast<HSMenuCollectionView *>(o)->onScrollTimer(
                  dynamic_cast<NSTimer *>(static_cast<NSObject *>(inv.arguments()[0].object)));
              return NSArgument();
          }}});
    return info;
}
