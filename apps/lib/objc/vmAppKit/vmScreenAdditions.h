// The host screens as the windows use them: the screens that show a display of their own,
// the screen holding the menu bar, the best screen for a window frame and a screen's frame
// without the menu bar.
#pragma once

#include <vector>

#include "appKitScreen.h"
#include "foundationTimer.h"

// The screens whose display mirrors no other display, in order.
std::vector<NSScreen *> VMNonMirroredScreens(const std::vector<NSScreen *> &screens);
// The union of the screens' frames (VMUnionOfFrames), the zero rectangle for none.
NSRect VMUnionOfScreenFrames(const std::vector<NSScreen *> &screens);
// The number of the display the screen shows.
unsigned VMScreenDisplayID(const NSScreen *screen);
// The first of the screens showing that display, nil when none does.
NSScreen *VMScreenWithDisplayID(const std::vector<NSScreen *> &screens, unsigned displayID);

struct NSScreenVMAdditions {
    // The first screen, nil when there is none.
    static NSScreen *menuBarScreen();
    static bool hasMenuBar(const NSScreen *screen);
    // Among the non-mirrored screens, the one whose intersection with the frame is the
    // largest; the first of them when none intersects; nil when there are none.
    static NSScreen *bestScreenForWindowFrame(NSRect frame);
    // The frame, less the main menu's bar height on the menu-bar screen.
    static NSRect frameExcludingMenuBar(NSScreen *screen);
    // The name of the notice, posted on the default centre without object, that a screen's
    // visible frame may have changed; the first call starts watching for it.
    static const char *visibleFrameChangedNotificationName();
};

extern const char VMAppKitScreenVisibleFrameChangedNotification[];

// Posts the visible-frame notice at once when the screens change and half a second after a
// change of the dock's preferences (so that the dock has moved). One lives for the process.
class VMAppKitVisibleFrameNotificaitonUtility : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMAppKitVisibleFrameNotificaitonUtility *init();

    void onDockPreferenceChanged(id notification);
    void onScreenParametersChanged(id notification);
    void postNotification(id sender);
    // The timer of the delayed notice, while one is pending (not retained for the caller).
    NSTimer *pendingNotice() const;

protected:
    ~VMAppKitVisibleFrameNotificaitonUtility() override;

private:
    int dockObserver_ = 0;
    NSHolder<NSTimer> pending_;
};
