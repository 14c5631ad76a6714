#include "appKitWorkspace.h"

#include <sys/stat.h>

#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "foundationNotificationCenter.h"
#include "launchServices.h"

const NSClassInfo &NSWorkspace::Class()
{
    static const NSClassInfo info("NSWorkspace", &NSObject::Class());
    return info;
}

const char NSWorkspaceWillSleepNotification[] = "NSWorkspaceWillSleepNotification";
const char NSWorkspaceDidWakeNotification[] = "NSWorkspaceDidWakeNotification";
const char NSWorkspaceSessionDidBecomeActiveNotification[] =
    "NSWorkspaceSessionDidBecomeActiveNotification";
const char NSWorkspaceSessionDidResignActiveNotification[] =
    "NSWorkspaceSessionDidResignActiveNotification";
const char AppKitScreenSaverDidStartNotification[] = "com.apple.screensaver.didstart";

NSWorkspace::NSWorkspace() = default;

NSWorkspace::~NSWorkspace()
{
    AppKitTell(&AppKitBackendOps::SessionEventsStop);
}

NSWorkspace *NSWorkspace::sharedWorkspace()
{
    static NSWorkspace *workspace = [] {
        auto *made = new NSWorkspace;
        AppKitTell(&AppKitBackendOps::SessionEventsStart, made->notificationCenter());
        return made;
    }();
    return workspace;
}

NSNotificationCenter *NSWorkspace::notificationCenter()
{
    if (center_ == nullptr) {
        center_ = new NSNotificationCenter;
    }
    return center_;
}

// A light sheet with a dark outline.
std::string NSWorkspace::absolutePathForAppBundleWithIdentifier(const std::string &bundleIdentifier)
{
    FSRef app;
    if (bundleIdentifier.empty() ||
        LSFindApplicationForInfo(kLSUnknownCreator, bundleIdentifier.c_str(), nullptr, &app,
                                 nullptr) != 0) {
        return "";
    }
    return app.path;
}

NSImage *NSWorkspace::iconForFiles(const std::vector<std::string> &)
{
    const unsigned side = 32;
    std::vector<unsigned char> pixels(side * side * 4);
    for (unsigned y = 0; y < side; y++) {
        for (unsigned x = 0; x < side; x++) {
            const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            unsigned char *p = &pixels[(y * side + x) * 4];
            p[0] = p[1] = p[2] = edge ? 0x40 : 0xf0;
            p[3] = 0xff;
        }
    }
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(side, side, std::move(pixels));
    return rep != nullptr ? rep->image() : nullptr;
}

NSImage *NSWorkspace::iconForFileType(uint32 type)
{
    const bool warning = type == 0x63617574;                      // 'caut'
    const bool folder = type == 0x666c6472;                       // 'fldr'
    const unsigned char fill = type == 0x646f6375 ? 0xff : 0xe0;  // 'docu' white
    auto *image =
        static_cast<NSImage *>((new NSImage)->initWithSize(NSMakeSize(32, 32))->autorelease());
    for (unsigned side : {16u, 32u, 48u, 128u, 256u, 512u}) {
        // A page an eighth of the side in from the left and right, or a full square.
        const unsigned inset = warning ? 0 : side / 8;
        auto *rep = (new NSBitmapImageRep)
                        ->initWithBitmapDataPlanes(nullptr, side, side, 8, 4, true, false,
                                                   NSCalibratedRGBColorSpace, 0, 0, 32);
        for (unsigned y = 0; y < side; y++) {
            for (unsigned x = inset; x < side - inset; x++) {
                const bool edge = x == inset || y == 0 || x == side - inset - 1 || y == side - 1;
                unsigned char *p = rep->bitmapBytes() + y * rep->bytesPerRow() + x * 4;
                p[0] = edge ? 0x40 : warning ? 0xff : folder ? 0x60 : fill;
                p[1] = edge ? 0x40 : warning ? 0xd0 : folder ? 0xa0 : fill;
                p[2] = edge ? 0x40 : warning ? 0x00 : folder ? 0xe0 : fill;
                p[3] = 0xff;
            }
        }
        image->addRepresentation(rep);
        rep->release();
    }
    return image;
}

NSImage *NSWorkspace::iconForFile(const std::string &path)
{
    struct stat st;
    const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return iconForFileType(folder ? 0x666c6472 : 0x646f6375);  // 'fldr', 'docu'
}

bool NSWorkspace::openURL(const std::string &url)
{
    return AppKitAsk(&AppKitBackendOps::OpenURL, false, url.c_str());
}

const NSClassInfo &NSHelpManager::Class()
{
    static const NSClassInfo info("NSHelpManager", &NSObject::Class());
    return info;
}

NSHelpManager *NSHelpManager::sharedHelpManager()
{
    static NSHelpManager *manager = new NSHelpManager;
    return manager;
}

void NSHelpManager::openHelpAnchor(const std::string &anchor, const std::string &book)
{
    AppKitTell(&AppKitBackendOps::OpenHelp, anchor.c_str(), book.c_str());
}
