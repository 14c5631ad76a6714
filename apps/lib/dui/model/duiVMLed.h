// Device-activity LEDs of one VM for the status bar: DUIVMLedMgr lists the LEDs and posts a
// notification after every rebuild of the list; each DUIVMLed shows one device's name, key
// and state (0 busy, 1 idle, 2 disconnected) to key-value observing. The model's LEDs and
// LED manager own their faces.
#pragma once

#include <vector>

#include "cuiVmLedMgr.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationValues.h"

class DUIVM;
class DUIVMLed;
class DUIVMLedMgr;

extern const char DUIVMLedMgrLedsChangedNotification[];
// The key observers of a DUIVMLed register for to hear that its LED is gone.
extern const char DUIVMLedDestroyedKey[];

namespace dui {

class VMLed : public cui::VMLed {
public:
    VMLed(cui::vmdevice::Device *device, DUIVMLed *face);
    VMLed(const cui::VMDeviceMgr::USBDeviceEntry &device, DUIVMLed *face);
    ~VMLed() override;
    void SetState(int state) override;
    DUIVMLed *GetFace() const { return mFace.get(); }

private:
    NSHolder<DUIVMLed> mFace;
};

class VMLedMgr : public cui::VMLedMgr {
public:
    VMLedMgr(cui::VM *vm, bool ignoreCPU, DUIVMLedMgr *face);
    ~VMLedMgr() override;
    cui::VMLed *CreateLed(cui::vmdevice::Device *device) override;
    cui::VMLed *CreateUSBLed(const cui::VMDeviceMgr::USBDeviceEntry &device) override;

private:
    NSHolder<DUIVMLedMgr> mFace;
};

}  // namespace dui

class DUIVMLed : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMLed *initWithDevice(cui::vmdevice::Device *device);
    DUIVMLed *initWithUSBDevice(const cui::VMDeviceMgr::USBDeviceEntry &device);

    NSString *name() const;
    NSString *deviceKey() const;
    int state() const { return state_; }
    // Observable as "state".
    void setState(int state);

    bool adaptationIsValid() const override { return mAdaptedVMLed != nullptr; }
    // Observers of DUIVMLedDestroyedKey hear of it first.
    void invalidateAdaptation() override;
    dui::VMLed *adaptedVMLed() const { return mAdaptedVMLed; }
    void setAdaptedVMLed(dui::VMLed *led) { mAdaptedVMLed = led; }

private:
    dui::VMLed *mAdaptedVMLed = nullptr;
    int state_ = cui::VMLed::STATE_OFF;
};

class DUIVMLedMgr : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The CPU LEDs are left out.
    DUIVMLedMgr *initWithVM(DUIVM *vm);
    // Nil when the VM's model object is gone.
    DUIVMLedMgr *initWithVM(DUIVM *vm, bool ignoreCPU);

    int ledCount() const;
    // Autoreleased, in the manager's order; nil when invalid.
    NSMutableArray *leds() const;
    // The LEDs in the manager's order and in reverse; empty when invalid.
    std::vector<DUIVMLed *> objectEnumerator() const;
    std::vector<DUIVMLed *> reverseObjectEnumerator() const;
    // The first LED of that key, or nil.
    DUIVMLed *ledForDeviceKey(NSString *key) const;

    bool adaptationIsValid() const override { return mAdaptedVMLedMgr != nullptr; }
    void invalidateAdaptation() override { mAdaptedVMLedMgr = nullptr; }
    dui::VMLedMgr *adaptedVMLedMgr() const { return mAdaptedVMLedMgr; }
    void setAdaptedVMLedMgr(dui::VMLedMgr *mgr) { mAdaptedVMLedMgr = mgr; }

protected:
    ~DUIVMLedMgr() override;

private:
    Tracker *mTracker = nullptr;
    dui::VMLedMgr *mAdaptedVMLedMgr = nullptr;
};
