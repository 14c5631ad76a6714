/*
 * Moves, draws and remembers the divider between the library's list and its information pane.
 * Wanted positions, whether dragged at the grip or read from the user defaults, pass through
 * resizeSplitterToPosition, which lets the delegate limit them. The split view's own layout
 * notification comes back here and stores the left pane's width. The left view and the autosave
 * name therefore have to be set before a width can be saved.
 */
#include "kxLibrarySplitView.h"

#include <cmath>

#include "appKitCell.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "vmDrawingAdditions.h"

const NSClassInfo &KXLibrarySplitView::Class()
{
    static const NSClassInfo info(
        "KXLibrarySplitView", &NSSplitView::Class(),
        {{"onSplitViewDidResizeSubviews:", "v@:@", [](id o, NSInvocation &inv) {
              static_cast<KXLibrarySplitView *>(o)->onSplitViewDidResizeSubviews(
                  inv.arguments().empty()
                      ? nullptr
                      : reinterpret_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

KXLibrarySplitView::~KXLibrarySplitView()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void KXLibrarySplitView::awakeFromNib()
{
    // This view is also passed as the sender, so the layouts of other split views don't overwrite
    // the stored width.
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onSplitViewDidResizeSubviews:"),
        NSSplitViewDidResizeSubviewsNotification, this);
}

bool KXLibrarySplitView::shouldUseCustomAutosaveFeature() const
{
    return !respondsToSelector(sel_registerName("setAutosaveName:"));
}

void KXLibrarySplitView::setSplitViewAutosaveName(const std::string &name)
{
    // The platform's own position memory would take the name otherwise; it has none.
    setCustomAutosaveName(name);
    // The name has to be in place first, because the defaults key is built from it.
    restoreSplitterPosition();
}

CGFloat KXLibrarySplitView::positionOfDividerAtIndex(int) const
{
    return leftView_ != nullptr ? leftView_->frame().size.width : 0;
}

std::string KXLibrarySplitView::defaultsKey() const
{
    return "KXLibrarySplitView.leftView.width." + customAutosaveName_;
}

void KXLibrarySplitView::drawDividerInRect(NSRect r)
{
    // The divider is painted light over its full height, then dark beside the status bar. With
    // bounds 500 high and a bar of 23, the dark strip runs from y 477 to 500 in a flipped view and
    // from 0 to 23 otherwise.
    NSRectFillWithColor(r, NSColor::colorWithCalibratedWhite(0.65, 1.0));
    const CGFloat h = statusBarView_ != nullptr ? statusBarView_->frame().size.height : 0;
    const NSRect b = bounds();
    const CGFloat y = isFlipped() ? b.origin.y + b.size.height - h : b.origin.y;
    const NSRect strip = NSIntersectionRect(NSMakeRect(r.origin.x, y, r.size.width, h), r);
    if (!NSIsEmptyRect(strip)) {
        NSRectFillWithColor(strip, NSColorVMAppKitAdditions::darkBorderForView(this));
    }
}

CGFloat KXLibrarySplitView::resizeSplitterToPosition(CGFloat x)
{
    if (NSSplitViewDelegate *d = delegate()) {
        // The minimum is applied after the maximum and wins when they conflict: for x 300, maximum
        // 100 and minimum 200, x becomes 100 and then 200. The delegate's split position has the
        // last word.
        x = std::min(x, d->splitViewConstrainMaxCoordinate(this, x, 0));
        x = std::max(x, d->splitViewConstrainMinCoordinate(this, x, 0));
        x = d->splitViewConstrainSplitPosition(this, x, 0);
    }
    const std::vector<NSView *> panes = subviews();
    if (panes.size() >= 2) {
        const NSRect b = bounds();
        panes[0]->setFrame(NSMakeRect(b.origin.x, b.origin.y, x, b.size.height));
        const CGFloat right = x + dividerThickness();
        panes[1]->setFrame(NSMakeRect(right, b.origin.y, std::max<CGFloat>(0, b.size.width - right),
                                      b.size.height));
        adjustSubviews();
    }
    setNeedsDisplay(true);
    return x;
}

NSPoint KXLibrarySplitView::dragSplitterFromPoint(NSPoint from, NSPoint to)
{
    // Measured on the left view, while the resize moves the first subview, so the two have to be
    // the same pane. A drag from 200 to 150 with the divider held at 200 answers 200, and the next
    // drag is measured from there.
    const CGFloat before = positionOfDividerAtIndex(0);
    const CGFloat after = resizeSplitterToPosition(before + (to.x - from.x));
    return NSMakePoint(from.x + (after - before), to.y);
}

void KXLibrarySplitView::saveSplitterPosition()
{
    if (customAutosaveName_.empty() || leftView_ == nullptr) {
        return;
    }
    NSUserDefaults::standardUserDefaults()->setObject(
        NSNumber::numberWithDouble(leftView_->frame().size.width), defaultsKey().c_str());
}

void KXLibrarySplitView::restoreSplitterPosition()
{
    if (customAutosaveName_.empty()) {
        return;
    }
    auto *stored = dynamic_cast<NSNumber *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(defaultsKey().c_str()));
    if (stored != nullptr) {
        resizeSplitterToPosition((CGFloat)stored->doubleValue());
    }
}

void KXLibrarySplitView::onSplitViewDidResizeSubviews(NSNotification *)
{
    if (shouldUseCustomAutosaveFeature()) {
        saveSplitterPosition();
    }
}

// ---- Grip ----

const NSClassInfo &KXLibraryResizeWidget::Class()
{
    static const NSClassInfo info("KXLibraryResizeWidget", &NSView::Class());
    return info;
}

void KXLibraryResizeWidget::mouseDown(NSEvent *event)
{
    lastMouseDown_ = event->locationInWindow();
}

void KXLibraryResizeWidget::mouseDragged(NSEvent *event)
{
    const NSPoint now = event->locationInWindow();
    // Smaller moves leave the recorded point alone and so add up: from 100, a move to 100.3 does
    // nothing and one to 100.6 drags by 0.6.
    if (splitView_ != nullptr && std::lround(now.x) != std::lround(lastMouseDown_.x)) {
        lastMouseDown_ = splitView_->dragSplitterFromPoint(lastMouseDown_, now);
    }
}

void KXLibraryResizeWidget::drawRect(NSRect)
{
    const NSRect b = bounds();
    // In a grip 23 points high the lines are 11 high and start 5 above the origin.
    const CGFloat y = b.origin.y + 5, h = b.size.height - 12;
    for (CGFloat x : {4.0, 7.0, 10.0}) {
        NSRectFillWithColor(NSMakeRect(x, y, 1, h),
                            NSColorVMAppKitAdditions::darkBorderForView(this));
    }
    for (CGFloat x : {5.0, 8.0, 11.0}) {
        NSRectFillWithColor(NSMakeRect(x, y, 1, h),
                            NSColorVMAppKitAdditions::semiDarkBorderForView(this));
    }
}

// ---- Information view background ----

const NSClassInfo &KXLibraryInfoViewBackground::Class()
{
    static const NSClassInfo info("KXLibraryInfoViewBackground", &VMColoredBackgroundView::Class());
    return info;
}

void KXLibraryInfoViewBackground::mouseDown(NSEvent *)
{
    if (NSWindow *w = window()) {
        w->endEditingFor(nullptr);
    }
}
