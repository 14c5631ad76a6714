#include "vmScreenAdditions.h"

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "foundationNotificationCenter.h"
#include "notificationCenter.h"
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

const char VMAppKitScreenVisibleFrameChangedNotification[] =
    "VM_APP_KIT_SCREEN_VISIBLE_FRAME_CHANGED_NOTIFICATION";

const char *NSScreenVMAdditions::visibleFrameChangedNotificationName()
{
    static VMAppKitVisibleFrameNotificaitonUtility *utility =
        (new VMAppKitVisibleFrameNotificaitonUtility)->init();
    (void)utility;
    return VMAppKitScreenVisibleFrameChangedNotification;
}

namespace {

const char kDockPreferencesChanged[] = "com.apple.dock.prefchanged";
// After a dock change, the dock needs this long to take its new place.
const CFTimeInterval kDockSettleSeconds = 0.5;

id FirstArgument(const NSInvocation &invocation)
{
    return invocation.arguments().empty() ? nullptr : invocation.arguments()[0].object;
}

}  // namespace

const NSClassInfo &VMAppKitVisibleFrameNotificaitonUtility::Class()
{
    using Self = VMAppKitVisibleFrameNotificaitonUtility;
    static const NSClassInfo info(
        "VMAppKitVisibleFrameNotificaitonUtility", &NSObject::Class(),
        {{"onScreenParametersChanged:", "v@:@",
          [](id self, NSInvocation &invocation) {
              static_cast<Self *>(self)->onScreenParametersChanged(FirstArgument(invocation));
              return NSArgument();
          }},
         {"postNotification:", "v@:@", [](id self, NSInvocation &invocation) {
              static_cast<Self *>(self)->postNotification(FirstArgument(invocation));
              return NSArgument();
          }}});
    return info;
}

VMAppKitVisibleFrameNotificaitonUtility *VMAppKitVisibleFrameNotificaitonUtility::init()
{
    dockObserver_ = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
        [this](const std::string &, const std::string &) { onDockPreferenceChanged(nullptr); },
        kDockPreferencesChanged);
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("onScreenParametersChanged:"),
        NSApplicationDidChangeScreenParametersNotification, nullptr);
    return this;
}

VMAppKitVisibleFrameNotificaitonUtility::~VMAppKitVisibleFrameNotificaitonUtility()
{
    foundation::DistributedNotificationCenter::defaultCenter().removeObserver(dockObserver_);
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (pending_ != nullptr) {
        pending_->invalidate();
    }
}

void VMAppKitVisibleFrameNotificaitonUtility::onDockPreferenceChanged(id)
{
    if (pending_ != nullptr) {
        pending_->invalidate();
    }
    pending_.reset(NSTimer::scheduledTimerWithTimeInterval(
        kDockSettleSeconds, this, sel_registerName("postNotification:"), nullptr, false));
}

void VMAppKitVisibleFrameNotificaitonUtility::onScreenParametersChanged(id)
{
    postNotification(nullptr);
}

void VMAppKitVisibleFrameNotificaitonUtility::postNotification(id sender)
{
    if (sender != nullptr && sender == pending_) {
        pending_.reset();
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VMAppKitScreenVisibleFrameChangedNotification, nullptr);
}

NSTimer *VMAppKitVisibleFrameNotificaitonUtility::pendingNotice() const
{
    return pending_.get();
}
