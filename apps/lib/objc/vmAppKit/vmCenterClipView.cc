#include "vmCenterClipView.h"

#include <algorithm>

namespace {

// Whole points, truncating: half the spare room when the document is smaller, else the
// wanted offset kept inside [spare, 0].
double Place(double spareRoom, double wanted)
{
    long spare = (long)spareRoom;
    if (spare >= 0) {
        return (double)(spare / 2);
    }
    return (double)std::clamp((long)wanted, spare, 0L);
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
