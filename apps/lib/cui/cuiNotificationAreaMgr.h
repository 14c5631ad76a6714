// The guest's notification area (its system tray) for one VM. This form holds the VM and
// the per-icon signal; the icons come with the guest integration model.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiWeakPtr.h"
#include "utfString.h"

namespace cui {

class VM;

class NotificationAreaMgr : public virtual sigc::trackable {
public:
    explicit NotificationAreaMgr(VM *vm);
    virtual ~NotificationAreaMgr();

    // Null once the VM is gone.
    VM *GetVM() const { return mVM.Get(); }

    // The id of the icon that was added, changed or removed.
    sigc::signal<void, utf::string> itemChanged;

private:
    WeakPtr<VM> mVM;
};

}  // namespace cui
