#include "vmWindowAdditions.h"

#include "foundationUserDefaults.h"
#include "log.h"
#include "quartzWorkspaces.h"

void NSWindowVMAppKitAdditions::makePublic(NSWindow *window)
{
    window->setSharingType(NSWindowSharingReadWrite);
}

int NSWindowVMAppKitAdditions::workspaceNumber(const NSWindow *window)
{
    int workspace = 1;
    const CGError error =
        CGSGetWindowWorkspace(CGSDefaultConnection(), window->windowNumber(), &workspace);
    if (error != kCGErrorSuccess) {
        Warning("%s: Couldn't get workspace for window %d: %d\n",
                "-[NSWindow(VMAppKitAdditions) workspaceNumber]", window->windowNumber(), error);
        return 1;
    }
    return workspace;
}

void NSWindowVMAppKitAdditions::setWorkspaceNumber(NSWindow *window, int workspace)
{
    const CGError error =
        CGSSetWorkspaceForWindow(CGSDefaultConnection(), window->windowNumber(), workspace);
    if (error != kCGErrorSuccess) {
        Warning("%s: Couldn't set workspace for window %d to %d: %d\n",
                "-[NSWindow(VMAppKitAdditions) setWorkspaceNumber:]", window->windowNumber(),
                workspace, error);
    }
}

void NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(NSWindow *window, const std::string &name)
{
    const bool saved = NSUserDefaults::standardUserDefaults()->objectForKey(
                           ("NSWindow Frame " + name).c_str()) != nullptr;
    if (!saved || !window->setFrameUsingName(name)) {
        window->center();
    }
    window->setFrameAutosaveName(name);
}
