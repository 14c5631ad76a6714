// The start-menu window's content view: the window outline (square top corners, rounded
// bottom ones), a translucent light body over a blurred view of what lies behind the window,
// a white right pane and a coloured strip at the top. Its tracking area tells the window's
// delegate where the pointer moves.
#pragma once

#include "appKitTrackingArea.h"
#include "appKitDrawing.h"
#include "quartzCIImage.h"

class HSThemeView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The blurred screen capture drawn where the window server cannot blur; retained.
    CIImage *backgroundImage() const { return backgroundImage_.get(); }
    void setBackgroundImage(CIImage *image) { backgroundImage_.reset(image); }

    // One area over the visible rect, owned by the window's delegate.
    void updateTrackingAreas() override;
    // The outline: bottom corners rounded by 5, autoreleased.
    NSBezierPath *windowPath() const;
    void drawRect(NSRect dirtyRect) override;

protected:
    ~HSThemeView() override = default;

private:
    void makeBackgroundImage();

    NSHolder<CIImage> backgroundImage_;
    NSHolder<NSTrackingArea> trackingArea_;
};
