/*
 * Keeps one process-wide list of NSScreen objects built from the display descriptions the backend
 * returns. screens() fills the list on first use, and AppKit_ScreensChanged replaces it whole
 * before it posts the change notification. mainScreen() picks from the same list by the key
 * window's position. Apart from that, a count under a mutex nests the calls that stop and resume
 * screen updates.
 */
#include "appKitScreen.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "foundationNotificationCenter.h"
#include "log.h"

const char NSApplicationDidChangeScreenParametersNotification[] =
    "NSApplicationDidChangeScreenParametersNotification";

namespace {

const NSScreenDescription kDefaultScreen{NSRect{{0, 0}, {1920, 1080}}, 1};

std::vector<NSHolder<NSScreen>> &Screens()
{
    // Never deleted, so no screen object is released by static destruction at exit.
    static auto *screens = new std::vector<NSHolder<NSScreen>>;
    return *screens;
}

// The window server's screens; one default screen when it reports none.
std::vector<NSScreenDescription> ReadScreens()
{
    std::vector<NSScreenDescription> read(4);
    size_t count = AppKitAsk(&AppKitBackendOps::Screens, size_t(0), read.data(), read.size());
    // The count may exceed the room offered: with 6 displays the first call answers 6 for 4 slots,
    // so the buffer grows and the question is asked again.
    if (count > read.size()) {
        read.resize(count);
        count = AppKitAsk(&AppKitBackendOps::Screens, size_t(0), read.data(), read.size());
    }
    // The second answer may differ from the first, so the size is capped at what the buffer holds.
    read.resize(std::min(count, read.size()));
    if (read.empty()) {
        read.push_back(kDefaultScreen);
    }
    return read;
}

void Install(const std::vector<NSScreenDescription> &descriptions)
{
    Screens().clear();
    for (const NSScreenDescription &d : descriptions) {
        // The list was just cleared, so empty() is true for the first description only; that
        // screen gets the menu bar.
        Screens().push_back(NSAdopt(new NSScreen(d, Screens().empty())));
    }
}

}  // namespace

const NSClassInfo &NSScreen::Class()
{
    static const NSClassInfo info("NSScreen", &NSObject::Class());
    return info;
}

std::vector<NSScreen *> NSScreen::screens()
{
    if (Screens().empty()) {
        Install(ReadScreens());
    }
    return NSHeldObjects(Screens());
}

NSScreen *NSScreen::mainScreen()
{
    NSWindow *key = NSApp->keyWindow();
    if (key != nullptr) {
        NSRect f = key->frame();
        // The centre decides, so a window across two displays belongs to the one under its middle.
        NSPoint centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        for (NSScreen *screen : screens()) {
            if (NSPointInRect(centre, screen->frame())) {
                return screen;
            }
        }
    }
    // front() is valid because ReadScreens never returns an empty list.
    return screens().front();
}

NSRect NSScreen::visibleFrame() const
{
    NSRect r = description_.frame;
    CGFloat top = first_ ? kNSScreenMenuBarHeight : 0;
    CGFloat bottom = description_.dockBottom;
    r.origin.y += bottom;
    // A first screen 1080 high with 60 reserved for the Dock gives y 60 and height 1080 - 22 - 60
    // = 998; the height stops at 0.
    r.size.height = std::max(0.0, r.size.height - top - bottom);
    return r;
}

NSDictionary *NSScreen::deviceDescription() const
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithInt((int)description_.displayID), "NSScreenNumber");
    return d;
}

void AppKit_ScreensChanged(void)
{
    // Installed before the post, so observers that call screens() get the new list.
    Install(ReadScreens());
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationDidChangeScreenParametersNotification, NSApp);
}

namespace {

// The nesting count; the window server is told under the lock, so its transitions come in
// the order the count took them.
std::mutex screenUpdatesLock;
int screenUpdatesDisabled = 0;

}  // namespace

void NSDisableScreenUpdates(void)
{
    std::lock_guard<std::mutex> guard(screenUpdatesLock);
    if (screenUpdatesDisabled++ == 0) {
        AppKitTell(&AppKitBackendOps::SetScreenUpdatesEnabled, false);
    }
}

void NSEnableScreenUpdates(void)
{
    std::lock_guard<std::mutex> guard(screenUpdatesLock);
    // Returning here keeps the count from going negative, which would make the next disable miss
    // its 0 to 1 step.
    if (screenUpdatesDisabled <= 0) {
        Log("NSEnableScreenUpdates: screen updates are not disabled\n");
        return;
    }
    if (--screenUpdatesDisabled == 0) {
        AppKitTell(&AppKitBackendOps::SetScreenUpdatesEnabled, true);
    }
}

void CGAssociateMouseAndMouseCursorPosition(bool connected)
{
    AppKitTell(&AppKitBackendOps::CursorAssociate, connected);
}
