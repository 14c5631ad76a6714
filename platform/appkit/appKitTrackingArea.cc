#include "appKitTrackingArea.h"

#include <algorithm>

#include "appKitWindow.h"
#include "foundationValues.h"

const NSClassInfo &NSTrackingArea::Class()
{
    static const NSClassInfo info("NSTrackingArea", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(NSTrackingArea);

NSTrackingArea::NSTrackingArea(NSRect rect, NSTrackingAreaOptions options, NSResponder *owner,
                               NSDictionary *userInfo)
    : rect_(rect),
      options_(options),
      owner_(owner),
      userInfo_(static_cast<NSDictionary *>(NSRetain(userInfo))),
      inside_((options & NSTrackingAssumeInside) != 0)
{
}

NSTrackingArea::~NSTrackingArea()
{
    NSRelease(userInfo_);
}

void NSView::addTrackingArea(NSTrackingArea *area)
{
    if (area != nullptr &&
        std::find(trackingAreas_.begin(), trackingAreas_.end(), area) == trackingAreas_.end()) {
        area->retain();
        trackingAreas_.push_back(area);
    }
}

void NSView::removeTrackingArea(NSTrackingArea *area)
{
    auto found = std::find(trackingAreas_.begin(), trackingAreas_.end(), area);
    if (found != trackingAreas_.end()) {
        trackingAreas_.erase(found);
        area->release();
    }
}

void NSView::removeAllTrackingAreas()
{
    std::vector<NSTrackingArea *> areas;
    areas.swap(trackingAreas_);
    for (NSTrackingArea *area : areas) {
        area->release();
    }
}

namespace {

void Check(NSView *view, NSWindow *window, NSEvent *event)
{
    // The areas may change while their owners hear of them.
    std::vector<NSTrackingArea *> areas = view->trackingAreas();
    for (NSTrackingArea *area : areas) {
        area->retain();
    }
    const NSPoint point = view->convertPointFromBase(event->locationInWindow());
    for (NSTrackingArea *area : areas) {
        const NSTrackingAreaOptions options = area->options();
        const bool active = (options & NSTrackingActiveAlways) != 0 ||
                            ((options & NSTrackingActiveInKeyWindow) != 0 && window->isKeyWindow());
        const NSRect rect =
            (options & NSTrackingInVisibleRect) != 0 ? view->visibleRect() : area->rect();
        const bool inside = active && !view->isHidden() && NSPointInRect(point, rect);
        const bool was = area->isInside();
        area->setInside(inside);
        NSResponder *owner = area->owner();
        if (owner != nullptr && (options & NSTrackingMouseEnteredAndExited) != 0 && inside != was) {
            if (inside) {
                owner->mouseEntered(event);
            } else {
                owner->mouseExited(event);
            }
        }
        if (owner != nullptr && inside && (options & NSTrackingMouseMoved) != 0) {
            owner->mouseMoved(event);
        }
    }
    for (NSTrackingArea *area : areas) {
        area->release();
    }
    std::vector<NSView *> subviews = view->subviews();
    for (NSView *subview : subviews) {
        Check(subview, window, event);
    }
}

}  // namespace

void AppKitDispatchTrackingAreas(NSWindow *window, NSEvent *event)
{
    if (NSView *content = window->contentView()) {
        content->retain();
        Check(content, window, event);
        content->release();
    }
}
