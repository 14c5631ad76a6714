// Fits a VM's guest displays to the host's windows and displays; one per VM, owned by the VM's
// model object, which invalidates it when it ends.
#pragma once

#include "foundationObject.h"

class DUIVM;

class DUIVMFitGuestMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains vm until invalidate.
    DUIVMFitGuestMgr *initWithVM(DUIVM *vm);
    void invalidate();
    DUIVM *vm() const { return mVM; }

protected:
    ~DUIVMFitGuestMgr() override;

private:
    DUIVM *mVM = nullptr;
};
