// The devices of the client machine that a VM can use.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VM;

class RemoteDeviceMgr : public sigc::trackable {
public:
    explicit RemoteDeviceMgr(VM *vm);
    virtual ~RemoteDeviceMgr();

    VM *GetVM() const { return mVM; }

private:
    VM *mVM;
};

}  // namespace cui
