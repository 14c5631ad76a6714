// The guest applications of one VM and their launch menus. This form holds the VM; the
// menus and the cache come with the guest application model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VM;

class GuestAppMgr : public virtual sigc::trackable {
public:
    explicit GuestAppMgr(VM *vm) : mVM(vm) {}
    virtual ~GuestAppMgr() = default;

    VM *GetVM() const { return mVM; }

private:
    VM *mVM;
};

}  // namespace cui
