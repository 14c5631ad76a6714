#include "quartzWorkspaces.h"

#include <map>
#include <mutex>

namespace {

struct Workspaces {
    std::mutex lock;
    int current = 1;
    std::map<CGSWindowID, int> ofWindow;
};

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

CGSConnectionID CGSDefaultConnection(void)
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
    w.ofWindow[window] = workspace;
    return kCGErrorSuccess;
}

void CGSResetWorkspaces(void)
{
    Workspaces &w = TheWorkspaces();
    std::lock_guard<std::mutex> guard(w.lock);
    w.current = 1;
    w.ofWindow.clear();
}
