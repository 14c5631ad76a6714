#include "duiVMKeyboardMouseConnection.h"

#include "duiVM.h"

const NSClassInfo &DUIVMKeyboardMouseConnection::Class()
{
    static const NSClassInfo info("DUIVMKeyboardMouseConnection", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIVMKeyboardMouseConnection);

DUIVMKeyboardMouseConnection *DUIVMKeyboardMouseConnection::initWithVM(DUIVM *vm)
{
    mVM = vm;
    return this;
}

bool DUIVMKeyboardMouseConnection::canSendKey() const
{
    return mVM != nullptr && mVM->powerState() == 1;
}
