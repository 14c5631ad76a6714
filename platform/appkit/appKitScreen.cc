#include "appKitScreen.h"

#include <algorithm>
#include <atomic>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "foundationNotificationCenter.h"
#include "log.h"

const char NSApplicationDidChangeScreenParametersNotification[] =
    "NSApplicationDidChangeScreenParametersNotification";

namespace {

const NSScreenDescription kDefaultScreen{NSRect{{0, 0}, {1920, 1080}}, 1};

std::vector<NSScreen *> &Screens()
{
    static auto *screens = new std::vector<NSScreen *>;
    return *screens;
}

void Install(const std::vector<NSScreenDescription> &descriptions)
{
    for (NSScreen *screen : Screens()) {
        screen->release();
    }
    Screens().clear();
    for (const NSScreenDescription &d : descriptions) {
        Screens().push_back(new NSScreen(d, Screens().empty()));
    }
    if (Screens().empty()) {
        Screens().push_back(new NSScreen(kDefaultScreen, true));
    }
}

}  // namespace

const NSClassInfo &NSScreen::Class()
{
    static const NSClassInfo info("NSScreen", &NSObject::Class());
    return info;
}

const std::vector<NSScreen *> &NSScreen::screens()
{
    if (Screens().empty()) {
        Install({});
    }
    return Screens();
}

NSScreen *NSScreen::mainScreen()
{
    NSWindow *key = NSApp->keyWindow();
    if (key != nullptr) {
        NSRect f = key->frame();
        NSPoint centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        for (NSScreen *screen : screens()) {
            if (NSPointInRect(centre, screen->frame())) {
                return screen;
            }
        }
    }
    return screens().front();
}

NSRect NSScreen::visibleFrame() const
{
    NSRect r = description_.frame;
    CGFloat top = first_ ? kNSScreenMenuBarHeight : 0;
    CGFloat bottom = description_.dockBottom;
    r.origin.y += bottom;
    r.size.height = std::max(0.0, r.size.height - top - bottom);
    return r;
}

NSDictionary *NSScreen::deviceDescription() const
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithInt((int)description_.displayID), "NSScreenNumber");
    return d;
}

void NSScreenSetFixture(const std::vector<NSScreenDescription> &screens)
{
    Install(screens);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationDidChangeScreenParametersNotification, NSApp);
}

namespace {

std::atomic<int> screenUpdatesDisabled{0};

}  // namespace

void NSDisableScreenUpdates(void)
{
    screenUpdatesDisabled++;
}

void NSEnableScreenUpdates(void)
{
    int count = screenUpdatesDisabled.load();
    while (count > 0 && !screenUpdatesDisabled.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        Log("NSEnableScreenUpdates: screen updates are not disabled\n");
    }
}

int NSScreenUpdatesDisabledCount(void)
{
    return screenUpdatesDisabled.load();
}

void CGAssociateMouseAndMouseCursorPosition(bool connected)
{
    AppKitTell(&AppKitBackendOps::CursorAssociate, connected);
}
