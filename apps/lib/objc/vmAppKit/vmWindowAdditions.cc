/*
 * Helpers for windows that mostly ask the window server by window number, plus one for view
 * controllers. They keep no state of their own. Server errors are logged and turned into a
 * fallback, 1 for a workspace and nil for a surface list, so callers see no error code.
 */
#include "vmWindowAdditions.h"

#include <algorithm>

#include "appKitApplication.h"
#include "foundationUserDefaults.h"
#include "log.h"
#include "openGLSurface.h"
#include "quartzWorkspaces.h"

void NSWindowVMAppKitAdditions::makePublic(NSWindow *window)
{
    window->setSharingType(NSWindowSharingReadWrite);
}

// A result of 1 can mean the first workspace or a failed query.
int NSWindowVMAppKitAdditions::workspaceNumber(const NSWindow *window)
{
    int workspace = 1;
    const CGError error =
        CGSGetWindowWorkspace(_CGSDefaultConnection(), window->windowNumber(), &workspace);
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
        CGSSetWorkspaceForWindow(_CGSDefaultConnection(), window->windowNumber(), workspace);
    if (error != kCGErrorSuccess) {
        Warning("%s: Couldn't set workspace for window %d to %d: %d\n",
                "-[NSWindow(VMAppKitAdditions) setWorkspaceNumber:]", window->windowNumber(),
                workspace, error);
    }
}

// Centres the window when no frame is stored under the name or the stored one cannot be applied.
// The name is set for autosaving in either case, so later moves are remembered.
void NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(NSWindow *window, const std::string &name)
{
    const bool saved = NSUserDefaults::standardUserDefaults()->objectForKey(
                           ("NSWindow Frame " + name).c_str()) != nullptr;
    if (!saved || !window->setFrameUsingName(name)) {
        window->center();
    }
    window->setFrameAutosaveName(name);
}

// Every failure gives nil, and so does a window without surfaces, so an array that is returned has
// at least one number.
NSArray *NSWindowVMAppKitAdditions::surfaceArray(const NSWindow *window)
{
    static const char kMethod[] = "-[NSWindow(VMAppKitAdditions) surfaceArray]";
    // A null window becomes 0 and is refused together with windows that have no window server
    // number yet.
    const int number = window != nullptr ? window->windowNumber() : 0;
    if (number <= 0) {
        Warning("%s: Couldn't get window number for specified window.\n", kMethod);
        return nullptr;
    }
    int count = 0;
    int error = CGSGetSurfaceCount(CGSMainConnectionID(), number, &count);
    if (error != 0) {
        Warning("%s: Couldn't get surface count for window %d, err %d", kMethod, number, error);
        return nullptr;
    }
    if (count == 0) {
        Warning("%s: Window %d had no surfaces!\n", kMethod, number);
        return nullptr;
    }
    std::vector<CGSSurfaceID> ids(count);
    int listed = 0;
    error = CGSGetSurfaceList(CGSMainConnectionID(), number, count, ids.data(), &listed);
    if (error != 0) {
        Warning("%s: Couldn't get list of surfaces for window %d, count %d, err %d", kMethod,
                number, count, error);
        return nullptr;
    }
    // The window server answers for the moment of the second call: surfaces may have gone
    // since the count.
    ids.resize(std::clamp(listed, 0, count));
    // With a count of 3 and 2 listed, the resize has cut the unfilled last id, which would
    // otherwise be returned as 0.
    if (ids.empty()) {
        Warning("%s: Window %d had no surfaces!\n", kMethod, number);
        return nullptr;
    }
    NSMutableArray *surfaces = NSMutableArray::array();
    for (CGSSurfaceID id : ids) {
        surfaces->addObject(NSNumber::numberWithInt(id));
    }
    return surfaces;
}

// Keeps the order of the window list; numbers for which the application has no window are left
// out.
std::vector<NSWindow *> NSWindowVMAppKitAdditions::allOrderedWindows()
{
    std::vector<NSWindow *> windows;
    for (int number : NSWindowListForContext()) {
        if (NSWindow *window = NSApp->windowWithWindowNumber(number)) {
            windows.push_back(window);
        }
    }
    return windows;
}

// True when the visible windows form one unbroken run in the window list. Windows ahead of the
// first of ours do not count against it: with 3 and 5 visible, the list 7, 3, 5, 9 passes and 3,
// 9, 5 fails. An active application with no visible window also gives true.
bool NSWindowVMAppKitAdditions::areAllAppWindowsInFront()
{
    if (!NSApp->isActive()) {
        return false;
    }
    std::vector<int> visible;
    for (NSWindow *window : NSApp->windows()) {
        if (window->isVisible()) {
            visible.push_back(window->windowNumber());
        }
    }
    const auto ours = [&](int number) {
        return std::find(visible.begin(), visible.end(), number) != visible.end();
    };
    const std::vector<int> all = NSWindowList();
    const size_t first = std::find_if(all.begin(), all.end(), ours) - all.begin();
    // Keeps the range checked below from running past the end of the list.
    if (all.size() - first < visible.size()) {
        return false;
    }
    return std::all_of(all.begin() + first, all.begin() + first + visible.size(), ours);
}

// A missing controller or represented object matches nothing, not even a null object.
bool NSViewControllerVMAppKitAdditions::representsObject(const NSViewController *controller,
                                                         id object)
{
    id represented = controller != nullptr ? controller->representedObject() : nullptr;
    return represented != nullptr && represented->isEqual(object);
}
