// Image buttons with roll-over, pressed and selected pictures, and the text-only button whose
// title darkens under the mouse. The pictures are found by name: the base image's name
// followed by "-selected" and "-pressed" or "-rollover". The mouse counts as over the button
// only while its window is the main window.
#pragma once

#include "appKitCell.h"

class NSNotification;

class VMRolloverButtonCell : public NSButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool on) { isSelected_ = on; }
    bool hasMouseOver() const { return hasMouseOver_; }
    void setHasMouseOver(bool on) { hasMouseOver_ = on; }
    // The picture of the current look, or the base image when there is none of that name.
    NSImage *currentImage() const;
    void drawImage(NSImage *image, NSRect frame, NSView *view) override;
    // The title is never shown.
    NSRect drawTitle(NSAttributedString *title, NSRect frame, NSView *view) override;

private:
    bool isSelected_ = false;
    bool hasMouseOver_ = false;
};

class VMRolloverButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMRolloverButtonCell *rolloverCell() const;
    // Puts a roll-over cell in place (for this class only) and starts tracking the mouse.
    void awakeFromNib() override;
    void setIsSelected(bool on);
    void mouseEntered(NSEvent *event) override;
    void mouseExited(NSEvent *event) override;
    bool acceptsFirstResponder() override { return false; }
    void resetCursorRects() override;
    void viewWillMoveToWindow(NSWindow *window) override;
    void viewDidMoveToWindow() override;
    // updateTrackingRect: the frame changed or the window resized, became or resigned main.
    void updateTrackingRect(NSNotification *notification);
    int trackingRectTag() const { return trackingRectTag_; }

protected:
    ~VMRolloverButton() override;
    NSButtonCell *makeCell() const override;

private:
    void removeTrackingRect();
    int trackingRectTag_ = 0;
};

// A text-only roll-over button: its title in dark grey, black under the mouse or pressed,
// light grey when disabled, with the pointing-hand cursor over it.
class VMTextHighlightButtonCell : public VMRolloverButtonCell {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Draws the title centred vertically, one point lower; answers the rect drawn in.
    NSRect drawTitle(NSAttributedString *title, NSRect frame, NSView *view) override;
};

class VMTextHighlightButton : public VMRolloverButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void resetCursorRects() override;

protected:
    NSButtonCell *makeCell() const override;
};

// A button with the pointing-hand cursor over its visible part.
class VMHandCursorButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    void resetCursorRects() override;
};
