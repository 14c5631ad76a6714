// Copy and paste between the host and one VM's guest. This form holds what it is built
// from; the exchange comes with the copy/paste model.
#pragma once

#include <sigc++/sigc++.h>

#include "utfString.h"

namespace cui {
class VMGuest;
class VMStatus;
}  // namespace cui

namespace cui::dnd {

class DnD;

class CopyPaste : public virtual sigc::trackable {
public:
    CopyPaste(VMGuest *guest, VMStatus *status, DnD *dnd, const utf::string &vmPath)
        : mGuest(guest), mStatus(status), mDnD(dnd), mVMPath(vmPath)
    {
    }
    virtual ~CopyPaste() = default;

    DnD *GetDnD() const { return mDnD; }
    const utf::string &GetVMPath() const { return mVMPath; }

private:
    VMGuest *mGuest;
    VMStatus *mStatus;
    DnD *mDnD;
    utf::string mVMPath;
};

}  // namespace cui::dnd
