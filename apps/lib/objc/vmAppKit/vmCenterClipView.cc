#include "vmCenterClipView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Truncated to a whole number, saturated at the 32-bit range; NaN reads 0.
int64_t Whole(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return (int64_t)std::clamp(value, (double)INT32_MIN, (double)INT32_MAX);
}

// Half the spare room when the document is smaller, else the wanted offset kept inside
// [spare, 0].
double Place(double spareRoom, double wanted)
{
    int64_t spare = Whole(spareRoom);
    if (spare >= 0) {
        return (double)(spare / 2);
    }
    return (double)std::clamp(Whole(wanted), spare, (int64_t)0);
}

// The x that centres a narrower document, or its left edge.
double PinnedX(bool centered, NSSize doc, NSSize clip)
{
    return centered ? std::round((doc.width - clip.width) * 0.5) : 0;
}

}  // namespace

const NSClassInfo &VMCenterClipView::Class()
{
    static const NSClassInfo info("VMCenterClipView", &NSClipView::Class());
    return info;
}

NSPoint VMCenterClipView::scrollPointForOffset(NSPoint wanted)
{
    if (documentView() == nullptr) {
        offset_ = NSPoint{};
        return NSPoint{};
    }
    NSSize doc = documentView()->frame().size;
    NSSize clip = bounds().size;
    offset_.x = Place(clip.width - doc.width, wanted.x);
    offset_.y = Place(clip.height - doc.height, wanted.y);
    return NSPoint{-offset_.x, doc.height - clip.height + offset_.y};
}

NSPoint VMCenterClipView::constrainScrollPoint(NSPoint p)
{
    if (documentView() == nullptr) {
        return NSPoint{};
    }
    NSSize doc = documentView()->frame().size;
    NSSize clip = bounds().size;
    return scrollPointForOffset(NSPoint{-p.x, p.y + clip.height - doc.height});
}

void VMCenterClipView::positionDocument()
{
    setBoundsOrigin(scrollPointForOffset(offset_));
    if (superview() != nullptr) {
        superview()->setNeedsDisplay(true);
    }
}

void VMCenterClipView::setFrame(NSRect frame)
{
    NSClipView::setFrame(frame);
    positionDocument();
    if (auto *scroll = dynamic_cast<NSScrollView *>(superview())) {
        scroll->setHorizontalPageScroll(frame.size.width * 2 / 3);
        scroll->setVerticalPageScroll(frame.size.height * 2 / 3);
    }
}

void VMCenterClipView::setDocumentView(NSView *view)
{
    NSClipView::setDocumentView(view);
    positionDocument();
}

void VMCenterClipView::viewFrameChanged(NSNotification *notification)
{
    NSPoint kept = offset_;
    NSClipView::viewFrameChanged(notification);
    offset_ = kept;
    positionDocument();
    if (auto *scroll = dynamic_cast<NSScrollView *>(superview())) {
        scroll->reflectScrolledClipView(this);
    }
}

const NSClassInfo &VMPinnedClipView::Class()
{
    static const NSClassInfo info("VMPinnedClipView", &NSClipView::Class());
    return info;
}

void VMPinnedClipView::setFrame(NSRect frame)
{
    NSClipView::setFrame(frame);
    positionDocument();
}

void VMPinnedClipView::positionDocument()
{
    if (documentView() == nullptr) {
        return;
    }
    NSRect doc = documentView()->frame();
    NSRect b = bounds();
    NSPoint to{0, b.origin.y};
    if (pinCentered_ && b.size.width > doc.size.width) {
        to.x = PinnedX(true, doc.size, b.size);
    }
    if (b.size.height > doc.size.height) {
        to.y = doc.origin.y + doc.size.height - b.size.height;
    }
    scrollToPoint(to);
    if (superview() != nullptr) {
        superview()->setNeedsDisplay(true);
    }
}

NSPoint VMPinnedClipView::constrainScrollPoint(NSPoint proposed)
{
    NSPoint p = NSClipView::constrainScrollPoint(proposed);
    if (documentView() == nullptr) {
        return p;
    }
    NSRect doc = documentView()->frame();
    NSSize clip = bounds().size;
    if (clip.width > doc.size.width) {
        p.x = PinnedX(pinCentered_, doc.size, clip);
    }
    if (clip.height > doc.size.height) {
        p.y = doc.origin.y + doc.size.height - clip.height;
    }
    return p;
}

const NSClassInfo &VMCenteringView::Class()
{
    static const NSClassInfo info("VMCenteringView", &NSView::Class());
    return info;
}

void VMCenteringView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    NSView::resizeSubviewsWithOldSize(oldSize);
    if (subviews().empty()) {
        return;
    }
    NSView *last = subviews().back();
    NSSize size = last->frame().size;
    NSRect b = bounds();
    NSPoint at{std::round(b.origin.x + (b.size.width - size.width) * 0.5),
               std::round(b.origin.y + (b.size.height - size.height) * 0.5)};
    // NaN fails both comparisons: max(0, NaN) keeps 0 this way round.
    last->setFrameOrigin(NSPoint{std::max<CGFloat>(0, at.x), std::max<CGFloat>(0, at.y)});
}
