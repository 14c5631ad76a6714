#include "duiSeamworkMgr.h"

#include "duiGlue.h"
#include "duiVM.h"

namespace dui {

SeamworkMgr::SeamworkMgr(cui::VM *vm, cui::SeamworkCoordinateConverting *converter,
                         DUISeamworkMgr *peer)
    : cui::SeamworkMgr(vm, converter), mPeer(peer)
{
}

cui::SeamworkWindow *SeamworkMgr::CreateSeamworkWindow(uint32)
{
    return nullptr;
}

void SeamworkMgr::OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) {}

}  // namespace dui

const NSClassInfo &DUISeamworkMgr::Class()
{
    static const NSClassInfo info(
        "DUISeamworkMgr", &NSObject::Class(),
        {{"isOn", "c@:", [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUISeamworkMgr *>(self)->isOn());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUISeamworkMgr);

DUISeamworkMgr *DUISeamworkMgr::initWithVM(DUIVM *vm)
{
    mAdaptedSeamworkMgr = new dui::SeamworkMgr(vm->adaptedVM(), nullptr, this);
    mAdaptedSeamworkMgr->onChanged.connect(
        DUIMakeKVOChangeSlot(this, *mAdaptedSeamworkMgr, "isOn"));
    return this;
}

DUISeamworkMgr::~DUISeamworkMgr()
{
    delete mAdaptedSeamworkMgr;
}

bool DUISeamworkMgr::on()
{
    return mAdaptedSeamworkMgr->On();
}

void DUISeamworkMgr::off()
{
    mAdaptedSeamworkMgr->Off();
}

bool DUISeamworkMgr::isOn() const
{
    return mAdaptedSeamworkMgr->IsOn();
}

bool DUISeamworkMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "isOn" && NSObject::automaticallyNotifiesObserversForKey(key);
}
