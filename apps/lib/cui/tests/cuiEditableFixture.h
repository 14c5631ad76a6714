// An editable over a device manager the test owns, on the local host the host services
// publish, with the power state, the stored boot order and the version and guest settings
// set as a loader would set them.
#pragma once

#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiVMEditable.h"
#include "vmdeviceDeviceList.h"

class TestEditable : public cui::VMEditable {
public:
    TestEditable(cui::Host *host, cui::DeviceMgr *devices, cui::VM *vm = nullptr)
        : cui::VMEditable(host), mDevices(devices), mEditedVM(vm)
    {
    }
    void Load() override {}
    void Save(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    cui::DeviceMgr *GetDeviceMgr() override { return mDevices; }
    bool IsOutOfDate() override { return false; }
    cui::VM *GetVM() const override { return mEditedVM; }

    void LoadPowerState(int state) { mPowerState = state; }
    void LoadBootOrder(const utf::string &text) { mBootOrder = text; }
    void LoadHardDiskOrder(const utf::string &text) { mHardDiskOrder = text; }
    void LoadHardware(int version, const cui::GuestOSInfo &guest)
    {
        mHardwareVersion = cui::HardwareVersion(version, 1);
        mGuestOS = guest;
    }
    void LoadTiers(const std::vector<cui::RollingSnapshotTier> &tiers) { mRollingTiers = tiers; }

private:
    cui::DeviceMgr *mDevices;
    cui::VM *mEditedVM;
};

class CuiEditableTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        devices = std::make_unique<cui::DeviceMgr>(nullptr);
        devices->SetHost(Local());
        editable = std::make_unique<TestEditable>(Local(), devices.get());
        editable->LoadPowerState(2);
    }
    void TearDown() override
    {
        editable.reset();
        devices.reset();
        CuiHostModelTest::TearDown();
    }
    cui::vmdevice::DeviceListBase &List(int type) { return *devices->GetDeviceList(type).Get(); }
    // Counts the emissions of signal.
    int *Count(sigc::signal<void> &signal)
    {
        counters.push_back(std::make_unique<int>(0));
        int *counter = counters.back().get();
        signal.connect([counter] { (*counter)++; });
        return counter;
    }

    std::unique_ptr<cui::DeviceMgr> devices;
    std::unique_ptr<TestEditable> editable;
    std::vector<std::unique_ptr<int>> counters;
};
