// Tracking areas: a rectangle of a view whose owner is told when the pointer enters it, leaves
// it or moves in it. The window checks its views' areas at each mouse-moved event it
// dispatches.
#pragma once

#include "appKitView.h"
#include "foundationValues.h"

using NSTrackingAreaOptions = unsigned;
enum : NSTrackingAreaOptions {
    NSTrackingMouseEnteredAndExited = 0x01,
    NSTrackingMouseMoved = 0x02,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveAlways = 0x80,
    // The pointer counts as inside when the area is made.
    NSTrackingAssumeInside = 0x100,
    // The area is the view's visible rectangle whatever rect it was made with.
    NSTrackingInVisibleRect = 0x200,
};

class NSTrackingArea : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The owner is not retained; the user info is.
    NSTrackingArea(NSRect rect, NSTrackingAreaOptions options, NSResponder *owner,
                   NSDictionary *userInfo);

    NSRect rect() const { return rect_; }
    NSTrackingAreaOptions options() const { return options_; }
    NSResponder *owner() const { return owner_; }
    NSDictionary *userInfo() const { return userInfo_.get(); }
    // Whether the pointer was inside at the last check.
    bool isInside() const { return inside_; }
    void setInside(bool inside) { inside_ = inside; }

protected:
    ~NSTrackingArea() override;

private:
    NSRect rect_;
    NSTrackingAreaOptions options_;
    NSResponder *owner_;
    NSHolder<NSDictionary> userInfo_;
    bool inside_;
};

// The window's check of its views' tracking areas for a mouse-moved event: owners of areas
// the pointer entered get mouseEntered:, of areas it left mouseExited:, and of areas that
// want moves and hold it mouseMoved:.
void AppKitDispatchTrackingAreas(NSWindow *window, NSEvent *event);
