/*
 * Keeps a view's tracking areas and tells their owners about the pointer.
 * AppKitDispatchTrackingAreas starts at the window's content view; Check walks down the tree,
 * compares the pointer's place with the state stored in each area at the last check, and sends the
 * difference as entered or exited, then moved.
 */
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
      userInfo_(userInfo),
      inside_((options & NSTrackingAssumeInside) != 0)
{
}

NSTrackingArea::~NSTrackingArea() {}

void NSView::addTrackingArea(NSTrackingArea *area)
{
    // An area already in the list is not added again, so its owner hears of one crossing once.
    if (area != nullptr &&
        std::find(trackingAreas_.begin(), trackingAreas_.end(), area) == trackingAreas_.end()) {
        trackingAreas_.emplace_back(area);
    }
}

void NSView::removeTrackingArea(NSTrackingArea *area)
{
    auto found = std::find(trackingAreas_.begin(), trackingAreas_.end(), area);
    if (found != trackingAreas_.end()) {
        const NSHolder<NSTrackingArea> held = std::move(*found);
        trackingAreas_.erase(found);
    }
}

void NSView::removeAllTrackingAreas()
{
    std::vector<NSHolder<NSTrackingArea>> areas;
    // Swapped out first, so the list is already empty when the areas are released.
    areas.swap(trackingAreas_);
}

namespace {

void Check(NSView *view, NSWindow *window, NSEvent *event)
{
    // The areas may change while their owners hear of them.
    const std::vector<NSHolder<NSTrackingArea>> areas = view->trackingAreas();
    const NSPoint point = view->convertPointFromBase(event->locationInWindow());
    for (const NSHolder<NSTrackingArea> &area : areas) {
        const NSTrackingAreaOptions options = area->options();
        // An area that stops being active counts as left: once the window is no longer key, the
        // next check sends mouseExited:.
        const bool active = (options & NSTrackingActiveAlways) != 0 ||
                            ((options & NSTrackingActiveInKeyWindow) != 0 && window->isKeyWindow());
        const NSRect rect =
            (options & NSTrackingInVisibleRect) != 0 ? view->visibleRect() : area->rect();
        const bool inside = active && !view->isHidden() && NSPointInRect(point, rect);
        const bool was = area->isInside();
        // Stored before the owner is called, so a check started from its handler does not report
        // the same crossing again.
        area->setInside(inside);
        NSResponder *owner = area->owner();
        if (owner != nullptr && (options & NSTrackingMouseEnteredAndExited) != 0 && inside != was) {
            if (inside) {
                owner->mouseEntered(event);
            } else {
                owner->mouseExited(event);
            }
        }
        // On the event that enters, an owner wanting both gets mouseEntered: and then mouseMoved:.
        if (owner != nullptr && inside && (options & NSTrackingMouseMoved) != 0) {
            owner->mouseMoved(event);
        }
    }
    for (const NSHolder<NSView> &subview : view->heldSubviews()) {
        Check(subview.get(), window, event);
    }
}

}  // namespace

void AppKitDispatchTrackingAreas(NSWindow *window, NSEvent *event)
{
    if (NSView *content = window->contentView()) {
        const NSHolder<NSView> kept(content);
        Check(content, window, event);
    }
}
