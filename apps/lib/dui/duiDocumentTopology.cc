#include "duiDocumentTopology.h"

#include <algorithm>

#include "appKitDocument.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiTopology.h"
#include "duiVM.h"
#include "log.h"
#include "vmLayout.h"
#include "vmScreenAdditions.h"
#include "vmipcPrefs.h"

const char DUIPrimaryWindowContentFramePref[] = "primaryWindowContentFrame";

namespace {

const NSRect kDefaultContentRect = NSMakeRect(0, 0, 640, 480);

NSRect ScreenRect(NSScreen *screen, bool excludeMenuBar)
{
    return excludeMenuBar ? NSScreenVMAdditions::frameExcludingMenuBar(screen) : screen->frame();
}

CGFloat MenuBarHeight()
{
    NSMenu *menu = NSApp->mainMenu();
    return menu == nullptr ? 0 : menu->menuBarHeight();
}

}  // namespace

const NSClassInfo &DUIDocumentTopology::Class()
{
    static const NSClassInfo info("DUIDocumentTopology", &NSObject::Class());
    return info;
}

DUIDocumentTopology *DUIDocumentTopology::initWithDocument(DUIDocument *document)
{
    document_.reset(document);
    return this;
}

DUIDocumentTopology::~DUIDocumentTopology()
{
    document_.reset();
}

std::string DUIDocumentTopology::vmUUID() const
{
    DUIVM *vm = document_ == nullptr ? nullptr : document_->vm();
    NSString *uuid = vm == nullptr ? nullptr : vm->vmUUID();
    return uuid == nullptr ? std::string() : uuid->UTF8String();
}

// The single window.

NSRect DUIDocumentTopology::primaryWindowContentRect()
{
    id delegate = document_ == nullptr ? nullptr : document_->delegate();
    SEL single = sel_registerName("singleWindowController");
    if (delegate != nullptr && delegate->respondsToSelector(single)) {
        id controller = delegate->performSelector(single).object;
        auto *windowController = dynamic_cast<NSWindowController *>(controller);
        auto *source = dynamic_cast<DUIGuestContentFrameSource *>(controller);
        if (windowController != nullptr && source != nullptr &&
            windowController->window() != nullptr && windowController->window()->isVisible()) {
            return source->guestContentFrame();
        }
    }
    const std::string uuid = vmUUID();
    if (uuid.empty()) {
        Warning(
            "%s, VM doesn't have a UUID yet, unable to determine primary window content "
            "rect\n",
            "-[DUIDocumentTopology primaryWindowContentRect]");
        return kDefaultContentRect;
    }
    auto *stored = dynamic_cast<NSString *>(
        VMPrefsDictionaryValue(DUIPrimaryWindowContentFramePref, uuid.c_str(), nullptr));
    return stored == nullptr ? kDefaultContentRect : NSRectFromString(stored->UTF8String());
}

void DUIDocumentTopology::updatePrimaryWindowContentFrame(NSRect frame)
{
    const std::string uuid = vmUUID();
    if (uuid.empty()) {
        Warning(
            "%s, VM doesn't have a UUID yet, unable to save the new primary window content "
            "frame\n",
            "-[DUIDocumentTopology updatePrimaryWindowContentFrame:]");
        return;
    }
    VMPrefsSetDictionaryValue(DUIPrimaryWindowContentFramePref, uuid.c_str(),
                              NSString::stringWithUTF8String(NSStringFromRect(frame).c_str()));
}

bool DUIDocumentTopology::isPrimaryWindowContentFramePrefSet()
{
    const std::string uuid = vmUUID();
    return !uuid.empty() && VMPrefsDictionaryValue(DUIPrimaryWindowContentFramePref, uuid.c_str(),
                                                   nullptr) != nullptr;
}

NSScreen *DUIDocumentTopology::primaryScreen()
{
    if (!isPrimaryWindowContentFramePrefSet()) {
        return NSScreenVMAdditions::menuBarScreen();
    }
    return NSScreenVMAdditions::bestScreenForWindowFrame(primaryWindowContentRect());
}

// Host topologies.

std::vector<NSRect> DUIDocumentTopology::hostTopologyForAllScreens()
{
    return hostTopologyForAllScreensShouldExcludeMenuBar(false);
}

std::vector<NSRect> DUIDocumentTopology::hostTopologyForAllScreensExcludingMenuBar()
{
    return hostTopologyForAllScreensShouldExcludeMenuBar(true);
}

std::vector<NSRect> DUIDocumentTopology::hostTopologyForAllScreensShouldExcludeMenuBar(bool exclude)
{
    const std::vector<NSScreen *> screens = VMNonMirroredScreens(NSScreen::screens());
    if (screens.empty()) {
        return {};
    }
    // A mirroring menu-bar screen is no primary: the first shown screen stands in.
    NSScreen *primary = primaryScreen();
    if (std::find(screens.begin(), screens.end(), primary) == screens.end()) {
        primary = screens.front();
    }
    std::vector<NSRect> rects = {ScreenRect(primary, exclude)};
    for (NSScreen *screen : screens) {
        if (!screen->isEqual(primary)) {
            rects.push_back(ScreenRect(screen, exclude));
        }
    }
    return DUIHostToGuestTopology(rects);
}

std::vector<NSRect> DUIDocumentTopology::hostTopologyForScreen(NSScreen *screen)
{
    if (screen == nullptr) {
        return {};
    }
    return DUIHostToGuestTopology({screen->frame()});
}

NSRect DUIDocumentTopology::hostBoundingBoxForTopology(const std::vector<NSRect> &topology)
{
    NSRect box;
    box.size = VMUnionOfRects(topology).size;
    if (topology.size() == 1) {
        NSScreen *primary = isPrimaryWindowContentFramePrefSet() ? primaryScreen() : nullptr;
        box.origin = primary == nullptr ? NSPoint() : primary->frame().origin;
    } else {
        box.origin = VMUnionOfScreenFrames(NSScreen::screens()).origin;
    }
    return box;
}

std::vector<NSRect> DUIDocumentTopology::desiredTopologyForViewMode(int viewMode,
                                                                    bool useAllDisplays)
{
    switch (viewMode) {
        case 1: {
            const NSSize size = primaryWindowContentRect().size;
            return {NSMakeRect(0, 0, size.width, size.height)};
        }
        case 3:
            return menuBarIsLocatedBetweenScreens() ? hostTopologyForAllScreens()
                                                    : hostTopologyForAllScreensExcludingMenuBar();
        default:
            return useAllDisplays ? hostTopologyForAllScreens()
                                  : hostTopologyForScreen(primaryScreen());
    }
}

bool DUIDocumentTopology::menuBarIsLocatedBetweenScreens()
{
    NSScreen *menuBarScreen = NSScreenVMAdditions::menuBarScreen();
    if (menuBarScreen == nullptr) {
        return false;
    }
    const NSRect m = menuBarScreen->frame();
    const CGFloat barBottom = m.origin.y + m.size.height - MenuBarHeight();
    for (NSScreen *screen : VMNonMirroredScreens(NSScreen::screens())) {
        if (screen != menuBarScreen && screen->frame().origin.y >= barBottom) {
            return true;
        }
    }
    return false;
}
