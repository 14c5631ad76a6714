// The appliance-view settings of one VM's configuration. This form holds the VM; the
// settings come with the appliance-view model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VM;

class ApplianceView : public virtual sigc::trackable {
public:
    explicit ApplianceView(VM *vm) : mVM(vm) {}
    virtual ~ApplianceView() = default;

    VM *GetVM() const { return mVM; }

private:
    VM *mVM;
};

}  // namespace cui
