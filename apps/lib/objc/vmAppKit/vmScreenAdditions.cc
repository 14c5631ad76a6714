#include "vmScreenAdditions.h"

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "vmLayout.h"

std::vector<NSScreen *> VMNonMirroredScreens(const std::vector<NSScreen *> &screens)
{
    std::vector<NSScreen *> shown;
    for (NSScreen *screen : screens) {
        if (screen->mirrorOf() == 0) {
            shown.push_back(screen);
        }
    }
    return shown;
}

NSRect VMUnionOfScreenFrames(const std::vector<NSScreen *> &screens)
{
    return VMUnionOfFrames(screens);
}

unsigned VMScreenDisplayID(const NSScreen *screen)
{
    return screen->displayID();
}

NSScreen *VMScreenWithDisplayID(const std::vector<NSScreen *> &screens, unsigned displayID)
{
    for (NSScreen *screen : screens) {
        if (VMScreenDisplayID(screen) == displayID) {
            return screen;
        }
    }
    return nullptr;
}

NSScreen *NSScreenVMAdditions::menuBarScreen()
{
    const std::vector<NSScreen *> &screens = NSScreen::screens();
    return screens.empty() ? nullptr : screens.front();
}

bool NSScreenVMAdditions::hasMenuBar(const NSScreen *screen)
{
    return screen != nullptr && screen == menuBarScreen();
}

NSScreen *NSScreenVMAdditions::bestScreenForWindowFrame(NSRect frame)
{
    const std::vector<NSScreen *> screens = VMNonMirroredScreens(NSScreen::screens());
    NSScreen *best = screens.empty() ? nullptr : screens.front();
    CGFloat bestArea = 0;
    for (NSScreen *screen : screens) {
        const NSRect overlap = NSIntersectionRect(frame, screen->frame());
        const CGFloat area = VMMultiplyOrZero(overlap.size.width, overlap.size.height);
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

NSRect NSScreenVMAdditions::frameExcludingMenuBar(NSScreen *screen)
{
    if (screen == nullptr) {
        return NSRect();
    }
    NSRect frame = screen->frame();
    if (hasMenuBar(screen)) {
        NSMenu *menu = NSApp == nullptr ? nullptr : NSApp->mainMenu();
        const CGFloat bar = menu == nullptr ? 0 : menu->menuBarHeight();
        frame.size.height = std::max<CGFloat>(0, frame.size.height - bar);
    }
    return frame;
}
