// The status bar under the library list and its flat buttons: the bar draws a light line at
// its left edge, each button a dark line at its right edge, and a button's title is drawn
// without a bezel's highlight, etched where the platform has no background styles.
// Main thread only.
#pragma once

#include "appKitCell.h"
#include "appKitControls.h"
#include "vmColoredBackgroundView.h"

class NSAttributedString;
class NSColor;

class KXLibraryStatusBar : public VMStatusBar {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void drawRect(NSRect dirtyRect) override;
};

class KXLibraryStatusBarButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Darkens the frame (a point wider on each side) while pressed; then the platform's
    // title, or the title centred over a white copy a point higher.
    NSRect drawTitle(NSAttributedString *title, NSRect frame, NSView *view) override;
    // A copy of the title in the colour over its whole length, autoreleased.
    static NSAttributedString *titleInColor(const NSAttributedString *title, NSColor *color);
    // Whether the platform draws titles by their cell's background style.
    virtual bool hasBackgroundStyles() const { return true; }
};

class KXLibraryStatusBarButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Takes a status bar button cell in place of the one it has, keeping its title, bezel,
    // border and enabled state; it highlights nothing when pressed.
    void awakeFromNib() override;
    void drawRect(NSRect dirtyRect) override;
};
