// Seamwork mode of one VM: the guest's windows shown as host windows. This form keeps the
// mode flag and its signal; entering and leaving the mode come with the Seamwork model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VM;

class SeamworkMgr : public virtual sigc::trackable {
public:
    explicit SeamworkMgr(VM *vm) : mVM(vm) {}
    virtual ~SeamworkMgr() = default;

    VM *GetVM() const { return mVM; }
    bool IsOn() const { return mOn; }

    // The mode went on or off.
    sigc::signal<void> onChanged;

protected:
    bool mOn = false;

private:
    VM *mVM;
};

}  // namespace cui
