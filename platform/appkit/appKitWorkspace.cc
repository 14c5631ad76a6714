#include "appKitWorkspace.h"

#include "foundationNotificationCenter.h"
#include "launchServices.h"
#include "log.h"

const NSClassInfo &NSWorkspace::Class()
{
    static const NSClassInfo info("NSWorkspace", &NSObject::Class());
    return info;
}

const char NSWorkspaceWillSleepNotification[] = "NSWorkspaceWillSleepNotification";
const char NSWorkspaceDidWakeNotification[] = "NSWorkspaceDidWakeNotification";
const char NSWorkspaceSessionDidBecomeActiveNotification[] =
    "NSWorkspaceSessionDidBecomeActiveNotification";

NSWorkspace *NSWorkspace::sharedWorkspace()
{
    static NSWorkspace *workspace = new NSWorkspace;
    return workspace;
}

NSNotificationCenter *NSWorkspace::notificationCenter()
{
    if (center_ == nullptr) {
        center_ = new NSNotificationCenter;
    }
    return center_;
}

bool NSWorkspace::openURL(const std::string &url)
{
    return LaunchServices_OpenURL(url.c_str());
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
    Log("Help: anchor %s in book %s\n", anchor.c_str(), book.c_str());
    opened_.push_back({anchor, book});
}
