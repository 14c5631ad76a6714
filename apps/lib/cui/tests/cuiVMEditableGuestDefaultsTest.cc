// Device settings an editable brings in line with its hardware version and guest OS, the
// walk over the devices on the controllers, and when the memory size may change.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiEditableFixture.h"
#include "cuiError.h"
#include "cuiHostInfo.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceCpu.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceMemory.h"
#include "vmdeviceSvga.h"

namespace {

using cui::GuestOSInfo;
using cui::vmdevice::CDROM;
using cui::vmdevice::ControlledDevice;
using cui::vmdevice::Controller;
using cui::vmdevice::CPU;
using cui::vmdevice::Device;
using cui::vmdevice::HardDisk;
using cui::vmdevice::Memory;
using cui::vmdevice::SVGA;

// maxVcpuNum is 8 in every case, so the limits the processor test expects, 4 or the host's count,
// vary with the version and the hot plug value alone.
GuestOSInfo Guest(int hotPlug, bool memHotAdd, bool accel3D)
{
    GuestOSInfo guest;
    guest.key = "testGuest";
    guest.defaultVcpuHotPlug = hotPlug;
    guest.memDefaultHotAdd = memHotAdd;
    guest.accel3D = accel3D;
    guest.maxVcpuNum = 8;
    return guest;
}

class CuiVMEditableGuestDefaultsTest : public CuiEditableTest {
protected:
    // Null when the device the list makes for the type is not a T, so T and the type constant have
    // to be changed together.
    template <typename T>
    T *Add(int type)
    {
        return dynamic_cast<T *>(List(type).AddDevice());
    }
    int HostCPUs() { return Local()->GetHostInfo()->GetLogicalCPUCount(); }
};

TEST_F(CuiVMEditableGuestDefaultsTest, ProcessorHotPlugNeedsVersion7AndAGuestThatHasIt)
{
    // One processor device serves all cases, so each starts from the hot plug value the last one
    // left: version 7 with a guest value of 0 follows a case that ended at 1 and has to bring it
    // back to 0.
    CPU *cpu = Add<CPU>(Device::TYPE_VCPU);
    ASSERT_GT(HostCPUs(), 0);
    const struct {
        int version;
        int guestHotPlug;
        int hotPlug;
        // The limit goes with the resulting hot plug value, not with the version: 7 with guest
        // value 2 allows the host's logical count, while 7 with guest value 0 stays at 4.
        int maxCPUs;
    } cases[] = {
        {6, 2, 0, 4}, {7, 2, 2, HostCPUs()}, {8, 1, 1, HostCPUs()}, {7, 0, 0, 4}, {3, 1, 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.guestHotPlug);
        editable->LoadHardware(c.version, Guest(c.guestHotPlug, false, false));
        editable->UpdateCPUHotPlug();
        EXPECT_EQ(c.hotPlug, cpu->GetHotPlug());
        EXPECT_EQ(c.maxCPUs, cpu->GetMaxCount());
    }
}

TEST_F(CuiVMEditableGuestDefaultsTest, MemoryHotAddNeedsVersion7AndAGuestThatHasIt)
{
    Memory *memory = Add<Memory>(Device::TYPE_MEMORY);
    const struct {
        int version;
        bool guestHotAdd;
        bool hotAdd;
    } cases[] = {{7, true, true}, {6, true, false}, {7, false, false}, {9, true, true}};
    // The device is shared here too: the second case has to clear the flag the first one set, and
    // the last has to set it again.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.guestHotAdd);
        editable->LoadHardware(c.version, Guest(0, c.guestHotAdd, false));
        editable->UpdateMemoryHotAdd();
        EXPECT_EQ(c.hotAdd, memory->GetHotAdd());
    }
}

TEST_F(CuiVMEditableGuestDefaultsTest, A3DFlagTheUserSetSurvivesAVersionChangeButNotAGuestChange)
{
    editable->LoadHardware(7, Guest(0, false, true));
    editable->UpdateAccel3D(false);  // no display: nothing to do

    SVGA *display = Add<SVGA>(Device::TYPE_SVGA);
    const struct {
        int version;
        bool on;
        bool guest3D;
        // Protects a flag that is on, not one that is off. On version 7, on with keep stays on
        // although the guest has no 3D; on version 4, off with keep still turns on because the
        // guest has it. Version 3 ends at off even with the flag, the guest and keep all true.
        bool keep;
        bool after;
    } cases[] = {
        {7, true, false, true, true},  {7, true, false, false, false},
        {3, true, true, true, false},  {3, true, true, false, false},
        {4, false, true, true, true},  {4, false, false, true, false},
        {7, false, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.version << " " << c.on << " " << c.guest3D << " " << c.keep);
        display->SetAccel3D(c.on);
        editable->LoadHardware(c.version, Guest(0, false, c.guest3D));
        editable->UpdateAccel3D(c.keep);
        EXPECT_EQ(c.after, display->GetAccel3D());
    }
}

TEST_F(CuiVMEditableGuestDefaultsTest, TheWalkVisitsIDEThenSCSIDevicesUntilThePredicateSaysStop)
{
    // The SCSI controller is added before the IDE one, so the IDE-first order expected below
    // cannot come from the order of adding.
    auto *scsi = Add<Controller>(Device::TYPE_SCSI_CTLR);
    auto *ide = Add<Controller>(Device::TYPE_IDE_CTLR);
    ASSERT_NE(nullptr, scsi);
    ASSERT_NE(nullptr, ide);
    auto *scsiDisk = new HardDisk(nullptr);
    scsi->AddDevice(scsiDisk);
    auto *ideDisk = new HardDisk(nullptr);
    ide->AddDevice(ideDisk);
    auto *ideCdrom = new CDROM(nullptr);
    ide->AddDevice(ideCdrom);

    std::vector<ControlledDevice *> seen;
    editable->ForEachControlledDevice([&seen](ControlledDevice *device) {
        seen.push_back(device);
        return true;
    });
    EXPECT_EQ((std::vector<ControlledDevice *>{ideDisk, ideCdrom, scsiDisk}), seen);

    seen.clear();
    editable->ForEachControlledDevice([&seen](ControlledDevice *device) {
        seen.push_back(device);
        return false;
    });
    // The predicate's false takes effect after the device it was asked about, so the first device
    // is still visited.
    EXPECT_EQ(std::vector<ControlledDevice *>{ideDisk}, seen);

    editable->ForEachControlledDevice(cui::VMEditable::ControlledDeviceSlot());
}

TEST_F(CuiVMEditableGuestDefaultsTest, ANewVMMayChangeItsMemoryWhenItHasAMemoryDevice)
{
    EXPECT_EQ(0, editable->GetMemoryEditState());
    Add<Memory>(Device::TYPE_MEMORY);
    // For a new VM the power state has no say: 3 gives 1 here, yet 0 for the running VM further
    // down.
    for (int powerState : {1, 2, 3}) {
        editable->LoadPowerState(powerState);
        EXPECT_EQ(1, editable->GetMemoryEditState()) << powerState;
    }
}

TEST_F(CuiVMEditableGuestDefaultsTest, EachOperationThrowsWithoutItsDeviceList)
{
    // A manager without a host is an error that each call has to throw, unlike a list that merely
    // holds no device, with which UpdateAccel3D returns quietly.
    devices->SetHost(nullptr);
    EXPECT_THROW(editable->UpdateCPUHotPlug(), cui::NullPointerError);
    EXPECT_THROW(editable->UpdateMemoryHotAdd(), cui::NullPointerError);
    EXPECT_THROW(editable->UpdateAccel3D(true), cui::NullPointerError);
    EXPECT_THROW(editable->GetMemoryEditState(), cui::NullPointerError);
    int calls = 0;
    EXPECT_THROW(editable->ForEachControlledDevice([&calls](ControlledDevice *) {
        calls++;
        return true;
    }),
                 cui::NullPointerError);
    EXPECT_EQ(0, calls);
}

}  // namespace

namespace {

// A running VM whose memory the VM process stand-in reports: 1000 MB now, hot add up to
// 4096 MB in steps of 128 MB.
class CuiVMEditableRunningMemoryTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        // A write to a pipe or socket whose other end has closed raises SIGPIPE, which by default
        // ends the whole test process. Ignored, it comes back as a failed write.
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void Start(const std::string &moreCfg = "")
    {
        ManageVM({}, "memsize = \"1000\"\nmem.hotadd = \"TRUE\"\n" + moreCfg);
        PowerOn();
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        editable = std::make_unique<TestEditable>(Local(), vm->GetDeviceMgr(), vm.get());
    }
    void TearDown() override
    {
        // The editable was given raw pointers to the VM and its device manager, so it goes first.
        editable.reset();
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    Memory &Loaded()
    {
        // at() throws on an empty list and the cast to a reference throws on another kind of
        // device, so a VM that loaded no memory fails the test here.
        auto &list = *vm->GetDeviceMgr()->GetDeviceList(Device::TYPE_MEMORY).Get();
        return dynamic_cast<Memory &>(*list.GetDevices().at(0));
    }

    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<TestEditable> editable;
};

TEST_F(CuiVMEditableRunningMemoryTest, ARunningVMGrowsOnlyWithHotAddAboveItsRunningSize)
{
    Start();
    Memory &memory = Loaded();
    ASSERT_EQ(1000u, memory.GetRunningSizeMB());
    ASSERT_EQ(4096u, memory.GetHotAddMaxSizeMB());
    ASSERT_EQ(128u, memory.GetHotAddGrowStepMB());
    const struct {
        // The sizes lie around the figures asserted above: 1000 and 2048 leave room to grow, 900
        // is below the running 1000, and 4096 is already the maximum, so no further step of 128
        // fits. Power state 2 is powered off, where even 900 without hot add may be changed; 3
        // refuses even with hot add on.
        int powerState;
        unsigned int sizeMB;
        bool hotAdd;
        int state;
    } cases[] = {
        {1, 1000, true, 1},  {1, 2048, true, 1}, {1, 900, true, 0},  {1, 4096, true, 0},
        {1, 1000, false, 0}, {2, 900, false, 1}, {3, 1000, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.powerState << " " << c.sizeMB << " " << c.hotAdd);
        editable->LoadPowerState(c.powerState);
        memory.SetSizeMB(c.sizeMB);
        memory.SetHotAdd(c.hotAdd);
        EXPECT_EQ(c.state, editable->GetMemoryEditState());
    }
}

TEST_F(CuiVMEditableRunningMemoryTest, AManagedVMLeavesItToItsPolicyUnlessPoweredOff)
{
    Start("policy.vm.managedVM = \"TRUE\"\n");
    // With hot add off, a running VM without the policy gives 0, so the 2 expected for power state
    // 1 shows that the policy is what decides there.
    Loaded().SetHotAdd(false);
    const struct {
        int powerState;
        int state;
    } cases[] = {{1, 2}, {2, 1}, {3, 0}};
    for (const auto &c : cases) {
        editable->LoadPowerState(c.powerState);
        EXPECT_EQ(c.state, editable->GetMemoryEditState()) << c.powerState;
    }
}

}  // namespace
