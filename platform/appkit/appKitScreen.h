// The displays the window server reports: frames in the global space (the first screen's
// origin at 0, 0), the visible frame without the menu bar (first screen) and any Dock
// reservation, the display number and the display it mirrors. A change the window server
// reports (AppKit_ScreensChanged) tells the application.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "foundationValues.h"

extern const char NSApplicationDidChangeScreenParametersNotification[];
inline constexpr CGFloat kNSScreenMenuBarHeight = 22;

struct NSScreenDescription {
    NSRect frame;
    unsigned displayID;
    CGFloat dockBottom = 0;  // reserved at the bottom edge
    unsigned mirrorOf = 0;   // display id of the screen shown, 0 for none
    int depth = 32;
};

class NSScreen : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The window server's screens, the first holding the menu bar; one 1920 × 1080 display
    // (id 1) when it reports none. The objects live until the next change.
    static std::vector<NSScreen *> screens();
    // The screen of the key window, else the first.
    static NSScreen *mainScreen();

    NSRect frame() const { return description_.frame; }
    NSRect visibleFrame() const;
    int depth() const { return description_.depth; }
    unsigned displayID() const { return description_.displayID; }
    unsigned mirrorOf() const { return description_.mirrorOf; }
    // {"NSScreenNumber": display id}, autoreleased.
    NSDictionary *deviceDescription() const;

    explicit NSScreen(const NSScreenDescription &d, bool first) : description_(d), first_(first) {}

private:
    NSScreenDescription description_;
    bool first_;
};

// The whole display's updates; the calls nest, so each disable needs one enable, and the
// window server hears of the first disable and the last enable. An enable without a disable
// is logged and ignored.
void NSDisableScreenUpdates(void);
void NSEnableScreenUpdates(void);

// Whether pointer motion moves the host cursor, told to the window server; a locked cursor
// stays put.
void CGAssociateMouseAndMouseCursorPosition(bool connected);
