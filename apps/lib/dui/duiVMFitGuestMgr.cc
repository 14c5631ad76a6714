#include "duiVMFitGuestMgr.h"

#include "duiVM.h"

const NSClassInfo &DUIVMFitGuestMgr::Class()
{
    static const NSClassInfo info("DUIVMFitGuestMgr", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIVMFitGuestMgr);

DUIVMFitGuestMgr *DUIVMFitGuestMgr::initWithVM(DUIVM *vm)
{
    mVM = vm;
    NSRetain(mVM);
    return this;
}

void DUIVMFitGuestMgr::invalidate()
{
    NSRelease(mVM);
    mVM = nullptr;
}

DUIVMFitGuestMgr::~DUIVMFitGuestMgr()
{
    invalidate();
}
