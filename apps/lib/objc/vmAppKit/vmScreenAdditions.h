// The host screens as the windows use them: the screens that show a display of their own,
// the screen holding the menu bar, the best screen for a window frame and a screen's frame
// without the menu bar.
#pragma once

#include <vector>

#include "appKitScreen.h"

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
};
