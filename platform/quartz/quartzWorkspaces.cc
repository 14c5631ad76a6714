/*
 * Holds two separate pieces of process-wide state, each behind its own lock: the workspace numbers
 * and the list of notification procedures. Functions that take a connection check it and their
 * other arguments before they lock. Changing a workspace sends no notice by itself; a notice goes
 * out through CGSPostConnectionNotification, which walks a copy of the list and holds no lock
 * while a procedure runs.
 */
#include "quartzWorkspaces.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Workspaces {
    std::mutex lock;
    int current = 1;
    // Has entries only for windows that were given a workspace.
    std::map<CGSWindowID, int> ofWindow;
};

struct NotifyProc {
    CGSNotifyProcPtr proc;
    CGSNotificationType type;
    void *context;
    // Compares all three fields, so the same procedure can be registered again with another type
    // or context.
    bool operator==(const NotifyProc &) const = default;
};

struct NotifyProcs {
    std::mutex lock;
    std::vector<NotifyProc> procs;
};

NotifyProcs &TheNotifyProcs()
{
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
    // static objects are initialized.
    static NotifyProcs procs;
    return procs;
}

Workspaces &TheWorkspaces()
{
    static Workspaces workspaces;
    return workspaces;
}

const CGSConnectionID kConnection = 1;

}  // namespace

CGSConnectionID CGSMainConnectionID(void)
{
    return kConnection;
}

CGSConnectionID _CGSDefaultConnection(void)
{
    return kConnection;
}

CGError CGSGetWorkspace(CGSConnectionID cid, int *workspace)
{
    if (cid != kConnection || workspace == nullptr) {
        return kCGErrorIllegalArgument;
    }
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    *workspace = w.current;
    return kCGErrorSuccess;
}

CGError CGSSetWorkspace(CGSConnectionID cid, int workspace)
{
    if (cid != kConnection || workspace < 1) {
        return kCGErrorIllegalArgument;
    }
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    w.current = workspace;
    return kCGErrorSuccess;
}

CGError CGSGetWindowWorkspace(CGSConnectionID cid, CGSWindowID window, int *workspace)
{
    if (cid != kConnection || window <= 0 || workspace == nullptr) {
        return kCGErrorIllegalArgument;
    }
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    // A window without an entry follows the current workspace: after a switch to 3 it answers 3,
    // while a window set to 2 still answers 2.
    auto found = w.ofWindow.find(window);
    *workspace = found != w.ofWindow.end() ? found->second : w.current;
    return kCGErrorSuccess;
}

CGError CGSSetWorkspaceForWindow(CGSConnectionID cid, CGSWindowID window, int workspace)
{
    if (cid != kConnection || window <= 0 || workspace < 1) {
        return kCGErrorIllegalArgument;
    }
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    // The entry is stored even when the number equals the current workspace, so the window stays
    // there after a later switch.
    w.ofWindow[window] = workspace;
    return kCGErrorSuccess;
}

void CGSResetWorkspaces(void)
{
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    // Registered notification procedures are not touched by the reset.
    w.current = 1;
    w.ofWindow.clear();
}

CGError CGSRegisterConnectionNotifyProc(CGSConnectionID cid, CGSNotifyProcPtr proc,
                                        CGSNotificationType type, void *context)
{
    if (cid != kConnection || proc == nullptr) {
        return kCGErrorIllegalArgument;
    }
    NotifyProcs &n = TheNotifyProcs();
    std::lock_guard<std::mutex> guard(n.lock);
    const NotifyProc entry{proc, type, context};
    if (std::find(n.procs.begin(), n.procs.end(), entry) != n.procs.end()) {
        return kCGErrorIllegalArgument;
    }
    n.procs.push_back(entry);
    return kCGErrorSuccess;
}

CGError CGSRemoveConnectionNotifyProc(CGSConnectionID cid, CGSNotifyProcPtr proc,
                                      CGSNotificationType type, void *context)
{
    if (cid != kConnection) {
        return kCGErrorIllegalArgument;
    }
    NotifyProcs &n = TheNotifyProcs();
    std::lock_guard<std::mutex> guard(n.lock);
    auto found = std::find(n.procs.begin(), n.procs.end(), NotifyProc{proc, type, context});
    if (found == n.procs.end()) {
        return kCGErrorIllegalArgument;
    }
    n.procs.erase(found);
    return kCGErrorSuccess;
}

void CGSPostConnectionNotification(CGSNotificationType type)
{
    std::vector<NotifyProc> procs;
    {
        NotifyProcs &n = TheNotifyProcs();
        std::lock_guard<std::mutex> guard(n.lock);
        // The mutex is not recursive, so calling procedures under it would deadlock as soon as one
        // registers or removes an entry. The copy also keeps the loop valid when the list changes;
        // a procedure added during a notice is first called for the next one.
        procs = n.procs;
    }
    for (const NotifyProc &p : procs) {
        if (p.type != type) {
            continue;
        }
        {
            // A procedure an earlier one removed is not called.
            NotifyProcs &n = TheNotifyProcs();
            std::lock_guard<std::mutex> guard(n.lock);
            // Looks in the live list, not the copy. The guard ends with this block, before the
            // procedure is called.
            if (std::find(n.procs.begin(), n.procs.end(), p) == n.procs.end()) {
                continue;
            }
        }
        p.proc(type, nullptr, 0, p.context);
    }
}
