#include "duiMKS.h"

#include "duiVM.h"

namespace dui {

MKS::MKS(VMClient *vmClient, cui::VM *vm, DUIMKS *face) : cui::MKS(vmClient, vm), mFace(face) {}

}  // namespace dui

const NSClassInfo &DUIMKS::Class()
{
    static const NSClassInfo info("DUIMKS", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIMKS *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIMKS);

DUIMKS *DUIMKS::mksWithVMClient(VMClient *vmClient, DUIVM *vm)
{
    if (vm == nullptr || !vm->adaptationIsValid()) {
        return nullptr;
    }
    return static_cast<DUIMKS *>((new DUIMKS)->initWithVMClient(vmClient, vm)->autorelease());
}

DUIMKS *DUIMKS::initWithVMClient(VMClient *vmClient, DUIVM *vm)
{
    mAdaptedMKS = new dui::MKS(vmClient, vm->adaptedVM(), this);
    mTracker = new Tracker(mAdaptedMKS, this, sel_registerName("invalidateAdaptation"));
    return this;
}

// The console model tells its VM that it goes, so it must end while the VM lives.
DUIMKS::~DUIMKS()
{
    delete mTracker;
    delete mAdaptedMKS;
}
