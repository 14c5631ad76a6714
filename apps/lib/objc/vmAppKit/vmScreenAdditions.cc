#include "vmScreenAdditions.h"

#include "appKitApplication.h"
#include "appKitMenu.h"

namespace {

CGFloat Area(NSRect r)
{
    return NSIsEmptyRect(r) ? 0 : r.size.width * r.size.height;
}

}  // namespace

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
    NSRect u;
    for (NSScreen *screen : screens) {
        const NSRect f = screen->frame();
        if (NSIsEmptyRect(f)) {
            continue;
        }
        if (NSIsEmptyRect(u)) {
            u = f;
            continue;
        }
        const CGFloat left = std::min(u.origin.x, f.origin.x);
        const CGFloat bottom = std::min(u.origin.y, f.origin.y);
        const CGFloat right = std::max(u.origin.x + u.size.width, f.origin.x + f.size.width);
        const CGFloat top = std::max(u.origin.y + u.size.height, f.origin.y + f.size.height);
        u = NSMakeRect(left, bottom, right - left, top - bottom);
    }
    return u;
}

NSScreen *NSScreenVMAdditions::menuBarScreen()
{
    const std::vector<NSScreen *> &screens = NSScreen::screens();
    return screens.empty() ? nullptr : screens.front();
}

NSScreen *NSScreenVMAdditions::bestScreenForWindowFrame(NSRect frame)
{
    const std::vector<NSScreen *> screens = VMNonMirroredScreens(NSScreen::screens());
    NSScreen *best = screens.empty() ? nullptr : screens.front();
    CGFloat bestArea = 0;
    for (NSScreen *screen : screens) {
        const CGFloat area = Area(NSIntersectionRect(frame, screen->frame()));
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
    if (screen == menuBarScreen()) {
        NSMenu *menu = NSApp == nullptr ? nullptr : NSApp->mainMenu();
        const CGFloat bar = menu == nullptr ? 0 : menu->menuBarHeight();
        frame.size.height = std::max<CGFloat>(0, frame.size.height - bar);
    }
    return frame;
}
