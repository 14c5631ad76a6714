// The path of host keyboard input to a VM's guest console; one per VM while it has a console.
#pragma once

#include "foundationObject.h"

class DUIVM;

class DUIVMKeyboardMouseConnection : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // vm is not retained.
    DUIVMKeyboardMouseConnection *initWithVM(DUIVM *vm);
    // Keys reach only a powered-on guest.
    bool canSendKey() const;

private:
    DUIVM *mVM = nullptr;
};
