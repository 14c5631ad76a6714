#include "duiVMLed.h"

#include <atomic>

#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "log.h"

const char DUIVMLedMgrLedsChangedNotification[] = "DUIVMLedMgrLedsChangedNotification";
const char DUIVMLedDestroyedKey[] = "DUIVMLedDestroyed";

namespace dui {

VMLed::VMLed(cui::vmdevice::Device *device, DUIVMLed *face) : cui::VMLed(device), mFace(face)
{
    SetState(GetState());
}

VMLed::VMLed(const cui::VMDeviceMgr::USBDeviceEntry &device, DUIVMLed *face)
    : cui::VMLed(device), mFace(face)
{
    SetState(GetState());
}

VMLed::~VMLed()
{
    mFace->invalidateAdaptation();
    mFace.leak()->autorelease();  // let go once the call under way is over
}

// A state outside the table comes from the VM process: it reads as idle, logged once.
void VMLed::SetState(int state)
{
    if (state < STATE_ON || state > STATE_DISCONNECTED) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            Warning("VMLed: LED state %d of %s is not known; taken as idle\n", state,
                    GetKey().c_str());
        }
        state = STATE_OFF;
    }
    cui::VMLed::SetState(state);
    mFace->setState(state);
}

VMLedMgr::VMLedMgr(cui::VM *vm, bool ignoreCPU, DUIVMLedMgr *face)
    : cui::VMLedMgr(vm, ignoreCPU), mFace(face)
{
    face->setAdaptedVMLedMgr(this);
    Init();
}

VMLedMgr::~VMLedMgr()
{
    ClearLeds();
    mFace->invalidateAdaptation();
    mFace.leak()->autorelease();  // let go once the call under way is over
}

cui::VMLed *VMLedMgr::CreateLed(cui::vmdevice::Device *device)
{
    auto *face = (new DUIVMLed)->initWithDevice(device);
    face->autorelease();
    return face->adaptedVMLed();
}

cui::VMLed *VMLedMgr::CreateUSBLed(const cui::VMDeviceMgr::USBDeviceEntry &device)
{
    auto *face = (new DUIVMLed)->initWithUSBDevice(device);
    face->autorelease();
    return face->adaptedVMLed();
}

}  // namespace dui

const NSClassInfo &DUIVMLed::Class()
{
    static const NSClassInfo info("DUIVMLed", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIVMLed);

DUIVMLed *DUIVMLed::initWithDevice(cui::vmdevice::Device *device)
{
    setAdaptedVMLed(new dui::VMLed(device, this));
    return this;
}

DUIVMLed *DUIVMLed::initWithUSBDevice(const cui::VMDeviceMgr::USBDeviceEntry &device)
{
    setAdaptedVMLed(new dui::VMLed(device, this));
    return this;
}

NSString *DUIVMLed::name() const
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedVMLed->GetName()) : nullptr;
}

NSString *DUIVMLed::deviceKey() const
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedVMLed->GetKey()) : nullptr;
}

void DUIVMLed::setState(int state)
{
    willChangeValueForKey("state");
    state_ = state;
    didChangeValueForKey("state");
}

void DUIVMLed::invalidateAdaptation()
{
    willChangeValueForKey(DUIVMLedDestroyedKey);
    didChangeValueForKey(DUIVMLedDestroyedKey);
    mAdaptedVMLed = nullptr;
}

const NSClassInfo &DUIVMLedMgr::Class()
{
    static const NSClassInfo info("DUIVMLedMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIVMLedMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMLedMgr);

DUIVMLedMgr *DUIVMLedMgr::initWithVM(DUIVM *vm)
{
    return initWithVM(vm, true);
}

DUIVMLedMgr *DUIVMLedMgr::initWithVM(DUIVM *vm, bool ignoreCPU)
{
    cui::VM *model = vm != nullptr ? vm->adaptedVM() : nullptr;
    if (model == nullptr) {
        release();
        return nullptr;
    }
    auto *mgr = new dui::VMLedMgr(model, ignoreCPU, this);
    mTracker = new Tracker(mgr, this, sel_registerName("invalidateAdaptation"));
    mgr->changed.connect(
        DUIMakePostNotificationSlot(this, *mTracker, DUIVMLedMgrLedsChangedNotification));
    // The VM's close ends its LEDs: nothing else would free the manager, which holds this
    // face.
    model->destroyed.connect(sigc::track_obj(
        [this] {
            dui::VMLedMgr *adapted = mAdaptedVMLedMgr;
            mAdaptedVMLedMgr = nullptr;
            delete adapted;
        },
        *mTracker));
    return this;
}

DUIVMLedMgr::~DUIVMLedMgr()
{
    delete mTracker;
}

int DUIVMLedMgr::ledCount() const
{
    return adaptationIsValid() ? (int)mAdaptedVMLedMgr->GetLeds().size() : 0;
}

NSMutableArray *DUIVMLedMgr::leds() const
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    NSMutableArray *faces = NSMutableArray::array();
    for (DUIVMLed *face : objectEnumerator()) {
        faces->addObject(face);
    }
    return faces;
}

std::vector<DUIVMLed *> DUIVMLedMgr::objectEnumerator() const
{
    std::vector<DUIVMLed *> faces;
    if (adaptationIsValid()) {
        for (cui::VMLed *led : mAdaptedVMLedMgr->GetLeds()) {
            if (auto *ours = dynamic_cast<dui::VMLed *>(led)) {
                faces.push_back(ours->GetFace());
            }
        }
    }
    return faces;
}

std::vector<DUIVMLed *> DUIVMLedMgr::reverseObjectEnumerator() const
{
    std::vector<DUIVMLed *> faces = objectEnumerator();
    return std::vector<DUIVMLed *>(faces.rbegin(), faces.rend());
}

DUIVMLed *DUIVMLedMgr::ledForDeviceKey(NSString *key) const
{
    if (!adaptationIsValid() || key == nullptr) {
        return nullptr;
    }
    for (cui::VMLed *led : mAdaptedVMLedMgr->GetLeds()) {
        auto *ours = dynamic_cast<dui::VMLed *>(led);
        if (ours != nullptr && led->GetKey() == DUIUtfFromNSString(key)) {
            return ours->GetFace();
        }
    }
    return nullptr;
}
