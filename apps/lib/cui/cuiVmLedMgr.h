// Device-activity LEDs of one VM: the virtual CPUs, the hard disks, the removable devices and
// the host's USB devices, each LED following the activity nodes the running VM publishes
// under "led/". The UI derives both classes; the base factories make no LEDs.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <vector>

#include "cuiVMDeviceMgr.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

namespace vmdevice {
class Device;
class RemovableDevice;
}  // namespace vmdevice

class VMLed : public virtual sigc::trackable {
public:
    enum State {
        STATE_ON = 0,
        STATE_OFF = 1,
        STATE_DISCONNECTED = 2,
    };

    // Named and keyed like device; disconnected only for a removable device that is.
    explicit VMLed(vmdevice::Device *device);
    // Keyed by the device's identifier in decimal.
    explicit VMLed(const VMDeviceMgr::USBDeviceEntry &device);
    VMLed(const VMLed &) = delete;
    VMLed &operator=(const VMLed &) = delete;
    virtual ~VMLed();

    int GetState() const { return mState; }
    const utf::string &GetName() const { return mName; }
    const utf::string &GetKey() const { return mKey; }
    int GetType() const { return mType; }
    // Stores state and emits changed.
    virtual void SetState(int state);
    // The base class shows no label.
    virtual void SetLabel(const utf::string &label);

    sigc::signal<void> changed;

private:
    int mState = STATE_OFF;
    utf::string mName;
    utf::string mKey;
    int mType = 0;
};

class VMLedMgr : public virtual sigc::trackable {
public:
    // No LEDs until Init; ignoreCPU leaves "led/cpu/" unread and unwatched.
    VMLedMgr(VM *vm, bool ignoreCPU);
    VMLedMgr(const VMLedMgr &) = delete;
    VMLedMgr &operator=(const VMLedMgr &) = delete;
    virtual ~VMLedMgr();

    // Connects the rebuild triggers and rebuilds once; throws NullPointerError when the VM
    // is gone.
    void Init();
    // In build order; valid until the next changed.
    std::vector<VMLed *> GetLeds() const { return mLeds; }

    // The factories the UI overrides; null skips the device.
    virtual VMLed *CreateLed(vmdevice::Device *device);
    virtual VMLed *CreateUSBLed(const VMDeviceMgr::USBDeviceEntry &device);
    virtual void ClearLeds();

    // After every rebuild.
    sigc::signal<void> changed;

private:
    void RebuildFromVM();
    void Rebuild(const std::list<vmdevice::RemovableDevice *> &removable);
    void AddCpuLeds(VM *vm);
    void AddDiskLeds(VM *vm);
    void Append(VMLed *led);
    void FollowDeviceStates();
    void ReadLabel(VMLed *led, const utf::string &mhzPath);
    void ReadState(VMLed *led, const utf::string &statePath);

    WeakPtr<VM> mVM;
    bool mIgnoreCPU;
    dudo::Ctx mCtx;
    std::vector<VMLed *> mLeds;
    // Built with the list: a later LED with a key replaces an earlier one.
    std::map<utf::string, VMLed *> mLedsByKey;
};

}  // namespace cui
