// The window model's side of the manager: what the guest's window messages do to the window
// map. This form keeps the map and the no-window check; the window stream completes it.
#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"
#include "pollRegistry.h"

namespace cui {

void SeamworkMgr::UpdateSeamworkWindowAdd(uint32 window, const DynBuf &, const DynBuf &)
{
    if (mWindows.count(window) != 0) {
        return;
    }
    SeamworkWindow *created = CreateSeamworkWindow(window);
    if (created == nullptr) {
        return;
    }
    mWindows[window] = created;
    mNewWindows.push_back(window);
    mZOrderDirty = true;
    CheckNoWindows();
}

void SeamworkMgr::RemoveWindow(std::map<uint32, SeamworkWindow *>::iterator entry)
{
    SeamworkWindow *window = entry->second;
    uint32 id = entry->first;
    mWindows.erase(entry);
    mDraggingWindows.erase(id);
    mNewWindows.remove(id);
    mZOrderDirty = true;
    window->PrepareForRemoval();
    delete window;
}

void SeamworkMgr::CheckNoWindows()
{
    Poll_CB_RTimeRemove(OnNoWindowsTimer, this, FALSE);
    if (mOn && mWindows.empty()) {
        noWindows.emit();
    }
}

void SeamworkMgr::UpdateSeamworkWindowRect(uint32, int32, int32, int32, int32) {}
void SeamworkMgr::UpdateSeamworkWindowRegion(uint32, const _Region *) {}
void SeamworkMgr::UpdateSeamworkWindowTitle(uint32, const DynBuf &) {}
void SeamworkMgr::UpdateSeamworkZOrder(const uint32 *windows, uint32 count)
{
    mZOrder.assign(windows, windows + count);
    mZOrderDirty = true;
}
void SeamworkMgr::UpdateSeamworkWindowState(uint32, uint32) {}
void SeamworkMgr::UpdateSeamworkWindowAttr(uint32, uint32, uint32) {}
void SeamworkMgr::UpdateSeamworkWindowIcon(uint32, uint32) {}
void SeamworkMgr::UpdateSeamworkWindowType(uint32, uint32) {}
void SeamworkMgr::UpdateSeamworkWindowDesktop(uint32, int32) {}
void SeamworkMgr::UpdateZOrder()
{
    mZOrderDirty = false;
    OnZOrderUpdated();
}
void SeamworkMgr::OnUpdateComplete(_Region *)
{
    mNewWindows.clear();
}

}  // namespace cui
