// The start-menu window: a borderless non-activating panel above status windows on every
// Space, with a shadow and a clear background, that can become key. It hands modifier-key
// changes to its delegate and, where the window server can blur behind windows, attaches a
// Gaussian blur the first time it is shown.
#pragma once

#include "appKitPanel.h"

// What the window's delegate gives its background: the frames of the panes (content view
// coordinates) that the background draws around.
class HSMenuWindowDelegate {
public:
    virtual NSRect leftPaneFrameForWindow(NSWindow *window) = 0;
    virtual NSRect rightPaneFrameForWindow(NSWindow *window) = 0;
    virtual NSRect topPaneFrameForWindow(NSWindow *window) = 0;

protected:
    ~HSMenuWindowDelegate() = default;
};

// Whether the window server's private blur interface is there (looked up once).
bool HSWindowBlurAvailable();

class HSBorderlessWindow : public NSPanel {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Whatever the style mask asked, the panel is borderless and non-activating.
    HSBorderlessWindow *initWithContentRect(NSRect rect, unsigned styleMask,
                                            NSBackingStoreType backing, bool defer);
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
    // The inherited handling, then a flags-changed event to the delegate.
    void sendEvent(NSEvent *event) override;
    // Drops the background's capture (a fresh one is made when needed), shows the window and
    // attaches the blur once per process where the window server has it.
    void makeKeyAndOrderFront(id sender) override;
    HSMenuWindowDelegate *menuDelegate() const;
};
