// Boxes: views that frame their area.
#pragma once

#include "appKitView.h"

class NSBox : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Made from an interface file, which gives the box its frame.
    virtual NSBox *initWithCoder(NSRect frame);
    // The rectangle the border lies in: the bounds.
    NSRect borderRect() const { return bounds(); }
    // The border rectangle framed by a 1-point line in the control shadow colour.
    void drawRect(NSRect dirtyRect) override;
};

// Frames the rect with a 1-point line inside it in the colour, in the current graphics
// context (source-over); nothing without one.
void NSFrameRectWithColor(NSRect rect, const NSColor *color);
