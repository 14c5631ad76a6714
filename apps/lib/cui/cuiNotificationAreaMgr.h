// The guest's notification area (its system tray) for one VM: starts and stops the guest's
// icon updates, passes its icon changes and clicks through, and decides which icons show,
// from the VM's configuration first, else from a black list of key patterns.
#pragma once

#include <sigc++/sigc++.h>

#include <set>
#include <vector>

#include "cuiWeakPtr.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VM;

class NotificationAreaMgr : public virtual sigc::trackable {
public:
    // Click kinds of SendItemEvent.
    enum ItemEvent {
        ITEM_LEFT_CLICK = 0,
        ITEM_LEFT_DOUBLE_CLICK = 1,
        ITEM_RIGHT_CLICK = 2,
    };

    explicit NotificationAreaMgr(VM *vm);
    virtual ~NotificationAreaMgr();

    // Null once the VM is gone.
    VM *GetVM() const { return mVM.Get(); }

    // Each but SendItemEvent throws NullPointerError once the VM is gone.
    void StartUpdates();
    void StopUpdates();
    // Follows the guest's confirmations, not the calls.
    bool IsUpdating() const { return mUpdating; }
    // Patterns ending in "*" are prefixes; both kinds match without regard to case.
    void SetBlackList(const std::set<utf::string> &blackList) { mBlackList = blackList; }
    bool IsItemVisible(const utf::string &id);
    utf::string GetItemTooltip(const utf::string &id);
    std::vector<uint8> GetItemIcon(const utf::string &id);
    // Nothing once the VM is gone; another type is ignored.
    void SendItemEvent(const utf::string &id, int type, int x, int y);

    // The id of the icon that was added, changed or removed.
    sigc::signal<void, utf::string> itemChanged;

private:
    WeakPtr<VM> mVM;
    std::set<utf::string> mBlackList;
    sigc::connection mItemConnection;
    bool mUpdating = false;
    unsigned mUpdateRequests = 0;  // starts and stops asked for
};

}  // namespace cui
