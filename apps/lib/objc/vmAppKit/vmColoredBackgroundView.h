// Backgrounds of panes: a view filled with a colour, with a translucent watermark picture in
// its corner and a black frame; and the status bar at a window's bottom, which gives the
// window's bottom border its own height.
#pragma once

#include "appKitImage.h"
#include "appKitView.h"

class VMColoredBackgroundView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMColoredBackgroundView();

    // Retained; white at first, nil draws no fill. Setting redisplays.
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    // Retained; none at first. Setting redisplays.
    NSImage *watermark() const { return watermark_.get(); }
    void setWatermark(NSImage *image);
    CGFloat watermarkImageAlpha() const { return watermarkImageAlpha_; }
    void setWatermarkImageAlpha(CGFloat alpha) { watermarkImageAlpha_ = alpha; }
    CGFloat watermarkImageOffset() const { return watermarkImageOffset_; }
    void setWatermarkImageOffset(CGFloat offset) { watermarkImageOffset_ = offset; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool on) { bordered_ = on; }
    bool isOpaque() const { return false; }
    // The fill, the watermark at (offset, offset) over it, then the frame inside the bounds.
    void drawRect(NSRect dirtyRect) override;

protected:
    ~VMColoredBackgroundView() override;

private:
    NSHolder<NSColor> backgroundColor_;
    NSHolder<NSImage> watermark_;
    CGFloat watermarkImageAlpha_ = 0.2;
    CGFloat watermarkImageOffset_ = 0;
    bool bordered_ = false;
};

class VMStatusBar : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void viewDidMoveToWindow() override;
    void setHidden(bool hidden) override;
    // Shown in a window: the window's bottom border is the bar's height, no longer
    // recalculated by the window; otherwise 0.
    void updateWindowStatusBarState();
};
