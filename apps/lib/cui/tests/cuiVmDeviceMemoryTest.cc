// The memory device of a VM the host services manage and the VM process stand-in runs: its
// configuration node, the running VM's size and hot-add limits, and the hot-add checks.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "dudoError.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceMemory.h"

// After the project headers, whose MIN and MAX it would otherwise see redefined.
#include "cuiText.h"
#include "gmorelProperty.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::Memory;

const char kNoHotRemove[] = "Memory cannot be decreased until the virtual machine is powered off.";

utf::string HotAddMin(unsigned int wanted, unsigned int next, unsigned int current)
{
    return cui::Format(
        "The memory value cannot be set to %u MB while this virtual machine is "
        "running.\n\nThe nearest allowed memory values for this guest operating "
        "system are %u MB or the original value of %u MB.",
        wanted, next, current);
}

utf::string NotGrowSizeStep(unsigned int step, unsigned int below, unsigned int above)
{
    return cui::Format(
        "The adjusted memory value must be a multiple of %u MB for this guest "
        "operating system while it is running.\n\nThe nearest allowed values "
        "are %u and %u MB.",
        step, below, above);
}

class CuiVmDeviceMemoryTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    void Open()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
    }
    Memory &Loaded()
    {
        auto &list = *vm->GetDeviceMgr()->GetDeviceList(Device::TYPE_MEMORY).Get();
        return dynamic_cast<Memory &>(*list.GetDevices().at(0));
    }
    std::string ClassPath() const { return vmRoot + "rux/cfgState/val/dev/#_memory/class/memory/"; }

    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
};

const char kHotAddCfg[] = "memsize = \"1000\"\nmem.hotadd = \"TRUE\"\n";

TEST_F(CuiVmDeviceMemoryTest, ANewMemoryDeviceHasNoSizeAndNoHotAdd)
{
    Memory memory(nullptr);
    EXPECT_EQ(0u, memory.GetSizeMB());
    EXPECT_FALSE(memory.GetHotAdd());
    EXPECT_FALSE(memory.GetChangeOnRestart());
    EXPECT_EQ(0u, memory.GetRunningSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddMaxSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddGrowStepMB());
    EXPECT_EQ(utf::string("0 MB"), memory.GetSummary());
}

TEST_F(CuiVmDeviceMemoryTest, ARunningVMJudgesNewSizesByItsHotAddStep)
{
    ManageVM({}, kHotAddCfg);
    PowerOn();
    Open();
    Memory &memory = Loaded();
    EXPECT_EQ(1000u, memory.GetSizeMB());
    EXPECT_TRUE(memory.GetHotAdd());
    EXPECT_EQ(1000u, memory.GetRunningSizeMB());
    EXPECT_EQ(4096u, memory.GetHotAddMaxSizeMB());
    EXPECT_EQ(128u, memory.GetHotAddGrowStepMB());
    EXPECT_EQ(utf::string("1000 MB"), memory.GetSummary());
    const struct {
        unsigned int current, wanted;
        utf::string text;
    } cases[] = {
        {1000, 900, kNoHotRemove},
        {1000, 1100, HotAddMin(1100, 1152, 1000)},
        {1000, 1200, NotGrowSizeStep(128, 1152, 1280)},
        {1000, 1280, ""},
        {1000, 1000 + 0u, HotAddMin(1000, 1152, 1000)},
        // On a step already: the next one up.
        {1024, 1100, HotAddMin(1100, 1152, 1024)},
        {1024, 1152, ""},
        {1024, 4294967295u, NotGrowSizeStep(128, 4294967168u, 4294967295u)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.wanted);
        memory.SetSizeMB(c.current);
        EXPECT_EQ(c.text, memory.GetHotAddError(c.wanted));
    }
}

TEST_F(CuiVmDeviceMemoryTest, NoTextWhenTheSizeWaitsForRestartHotAddIsOffOrNoVMRuns)
{
    ManageVM({}, kHotAddCfg);
    PowerOn();
    Open();
    Memory &memory = Loaded();
    ASSERT_EQ(utf::string(kNoHotRemove), memory.GetHotAddError(900));
    memory.SetChangeOnRestart(true);
    EXPECT_EQ(utf::string(), memory.GetHotAddError(900));
    memory.SetChangeOnRestart(false);
    memory.SetHotAdd(false);
    EXPECT_EQ(utf::string(), memory.GetHotAddError(900));

    Memory alone(nullptr);
    alone.SetHotAdd(true);
    alone.SetSizeMB(1000);
    EXPECT_EQ(utf::string(), alone.GetHotAddError(900));
}

TEST_F(CuiVmDeviceMemoryTest, APoweredOffVMHasNoRunningValuesAndNoText)
{
    ManageVM({}, kHotAddCfg);
    Open();
    Memory &memory = Loaded();
    EXPECT_EQ(1000u, memory.GetSizeMB());
    EXPECT_EQ(0u, memory.GetRunningSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddGrowStepMB());
    EXPECT_EQ(utf::string(), memory.GetHotAddError(900));
    EXPECT_EQ(utf::string(), memory.GetHotAddError(1100));
}

TEST_F(CuiVmDeviceMemoryTest, AVMWithoutAHotAddStepOnlyRefusesLessMemory)
{
    ManageVM({"ombrix.test.memHotAddStepMb=0"}, kHotAddCfg);
    PowerOn();
    Open();
    Memory &memory = Loaded();
    ASSERT_EQ(1000u, memory.GetRunningSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddGrowStepMB());
    EXPECT_EQ(utf::string(kNoHotRemove), memory.GetHotAddError(900));
    EXPECT_EQ(utf::string(), memory.GetHotAddError(1000));
    EXPECT_EQ(utf::string(), memory.GetHotAddError(1001));
    EXPECT_EQ(utf::string(), memory.GetHotAddError(4294967295u));
}

TEST_F(CuiVmDeviceMemoryTest, ARuntimeNodeOfAnotherClassLeavesTheRunningValuesAlone)
{
    ManageVM({"ombrix.test.memRuntimeClass=nic"}, kHotAddCfg);
    PowerOn();
    Open();
    ASSERT_EQ("nic", Get(vmRoot + "rux/runtimeState/dev/#_memory/class"));
    Memory &memory = Loaded();
    EXPECT_EQ(1000u, memory.GetSizeMB());
    EXPECT_EQ(0u, memory.GetRunningSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddMaxSizeMB());
    EXPECT_EQ(0u, memory.GetHotAddGrowStepMB());
}

TEST_F(CuiVmDeviceMemoryTest, LoadEmitsOnceJoinsAnOpenTransactionAndSavesTheConfiguration)
{
    ManageVM({}, kHotAddCfg + std::string("memory.changeOnRestart = \"TRUE\"\n"));
    PowerOn();
    Open();
    dudo::Ctx vmCtx = cui::NewCtx();
    Memory memory(vm->GetDeviceMgr());
    int changes = 0;
    memory.changed.connect([&] { changes++; });
    vmCtx->BeginTransaction();
    memory.Load(vmCtx, ClassPath().c_str());
    // The caller's transaction stays open.
    EXPECT_TRUE(vmCtx->InTransaction());
    vmCtx->EndTransaction(false, {}, {});
    EXPECT_EQ(1000u, memory.GetRunningSizeMB());
    EXPECT_GE(changes, 1);
    int afterFirst = changes;
    memory.Load(vmCtx, ClassPath().c_str());
    EXPECT_EQ(afterFirst + 1, changes);

    std::string cmd = NewCmd(vmRoot);
    vmCtx->BeginTransaction();
    vmCtx[(cmd + "op/").c_str()] = "setCfgState";
    std::string node = cmd + "op/setCfgState/in/val/dev/#_memory/";
    vmCtx[(node + "class/").c_str()] = "memory";
    memory.SetSizeMB(2048);
    memory.SetHotAdd(false);
    memory.SetChangeOnRestart(true);
    std::string path = node + "class/memory/";
    memory.Save(vmCtx, path.c_str());
    auto read = [&](const char *key) {
        return std::string(utf::string(vmCtx[(path + key).c_str()]).c_str());
    };
    EXPECT_EQ("2048", read("sizeMb/"));
    EXPECT_EQ("0", read("hotAdd/"));
    EXPECT_EQ("1", read("changeOnRestart/"));
    vmCtx->EndTransaction(false, {}, {});
}

TEST_F(CuiVmDeviceMemoryTest, AFailedRuntimeReadEndsTheTransactionLoadOpened)
{
    ManageVM({}, kHotAddCfg);
    cui::VM elsewhere("/nosuch/");
    cui::DeviceMgr mgr(&elsewhere);
    Memory memory(&mgr);
    dudo::Ctx vmCtx = cui::NewCtx();
    EXPECT_THROW(memory.Load(vmCtx, ClassPath().c_str()), dudo::Error);
    EXPECT_FALSE(vmCtx->InTransaction());
    // The configuration was read before the runtime state.
    EXPECT_EQ(1000u, memory.GetSizeMB());
}

TEST_F(CuiVmDeviceMemoryTest, RemoteLoadStoresTheSizeWithoutASignalAndACloneCopiesAll)
{
    ManageVM({}, kHotAddCfg);
    PowerOn();
    Open();
    // Remote objects are wrapped once the library registered its wrapper.
    gmorel::Wrap(nullptr);
    cui::vmdevice::RemoteObject hardware = cui::NewGObject(tessel_qor_virtual_hardware_get_type());
    g_object_set(hardware->gobj(), "memoryMB", 3072, NULL);
    Memory &memory = Loaded();
    memory.SetChangeOnRestart(true);
    int changes = 0;
    memory.changed.connect([&] { changes++; });
    memory.LoadQOR(hardware);
    EXPECT_EQ(3072u, memory.GetSizeMB());
    EXPECT_EQ(0, changes);
    std::unique_ptr<Device> copy(memory.Clone(nullptr));
    Memory &clone = dynamic_cast<Memory &>(*copy);
    EXPECT_EQ(3072u, clone.GetSizeMB());
    EXPECT_TRUE(clone.GetHotAdd());
    EXPECT_TRUE(clone.GetChangeOnRestart());
    EXPECT_EQ(1000u, clone.GetRunningSizeMB());
    EXPECT_EQ(4096u, clone.GetHotAddMaxSizeMB());
    EXPECT_EQ(128u, clone.GetHotAddGrowStepMB());
}

}  // namespace
