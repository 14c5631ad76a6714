// The system status bar. Items line up from the right edge of the main screen's top, the
// newest leftmost; each holds a borderless window of the bar's thickness, never shown, whose
// content view is the item's view. A square or variable item is as wide as the bar is thick.
// The window server shows each item's window in the desktop's tray while the bar holds it.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "appKitWindow.h"
#include "foundationObject.h"

const CGFloat NSVariableStatusItemLength = -1;
const CGFloat NSSquareStatusItemLength = -2;

class NSStatusItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    CGFloat length() const { return length_; }
    // Whether the item highlights while clicked (it does by default).
    bool highlightMode() const { return highlightMode_; }
    void setHighlightMode(bool highlight) { highlightMode_ = highlight; }
    // The view goes into the item's window (retained); nil empties it.
    NSView *view() const { return view_.get(); }
    void setView(NSView *view);
    NSWindow *window() const { return window_.get(); }

protected:
    ~NSStatusItem() override;

private:
    friend class NSStatusBar;
    NSStatusItem(CGFloat length, NSRect frame);
    CGFloat length_;
    bool highlightMode_ = true;
    NSHolder<NSView> view_;
    NSHolder<NSWindow> window_;
};

class NSStatusBar : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSStatusBar *systemStatusBar();

    // The bar's height in points.
    CGFloat thickness() const { return 22; }
    // A new item of the length (autoreleased), held by the bar until removed.
    NSStatusItem *statusItemWithLength(CGFloat length);
    void removeStatusItem(NSStatusItem *item);
    // The items, oldest first.
    std::vector<NSStatusItem *> statusItems() const { return NSHeldObjects(items_); }

private:
    NSStatusBar() = default;
    std::vector<NSHolder<NSStatusItem>> items_;
};
