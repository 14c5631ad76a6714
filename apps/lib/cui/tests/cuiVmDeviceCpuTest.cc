// The processor device over a VM the host services manage: the choices it offers from the
// guest, the hardware version, the host and the power state, its warnings, and its
// configuration node.
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiTestPower.h"
#include "cuiVM.h"
#include "logCapture.h"
#include "productState.h"
#include "vmdeviceCpu.h"

// After the project headers, whose MIN and MAX it would otherwise see redefined.
#include "cuiText.h"
#include "gmorelProperty.h"

namespace {

using cui::vmdevice::CPU;
using Choices = std::vector<CPU::CountChoice>;
using Ints = std::vector<int>;

class CuiVmDeviceCpuTest : public CuiHostModelTest {
protected:
    void TearDown() override
    {
        mgr.reset();
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // A VM of the configuration lines, its power state the test's, and its device manager.
    void Manage(const std::string &cfgLines)
    {
        std::string name = "vm" + std::to_string(++vms);
        std::string cfg = home.dir().write("vms/" + name + "/" + name + ".rux",
                                           "config.version = \"8\"\n" + cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&power));
        mgr = std::make_unique<cui::DeviceMgr>(vm.get());
        mgr->SetHost(Local());
    }
    void Guest(int maxVcpus, int maxSockets)
    {
        cui::GuestOSInfo guest;
        guest.key = "otherGuest";
        guest.maxVcpuNum = maxVcpus;
        guest.maxCPUSockets = maxSockets;
        mgr->SetGuestOS(guest);
    }
    std::string ClassPath() const { return vmRoot + "rux/cfgState/val/dev/#_vcpu/class/vcpu/"; }
    void Load(CPU &cpu) { cpu.Load(cui::NewCtx(), ClassPath().c_str()); }

    int vms = 0;
    std::string vmRoot;
    int power = cui::VMPower::STATE_OFF;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::DeviceMgr> mgr;
};

TEST_F(CuiVmDeviceCpuTest, ANewProcessorHasOneCoreOfMostlyFourAndNoHotPlug)
{
    Manage("");
    CPU cpu(mgr.get());
    EXPECT_EQ(1, cpu.GetCount());
    EXPECT_EQ(1, cpu.GetCoresPerSocket());
    EXPECT_EQ(4, cpu.GetMaxCount());
    EXPECT_EQ(CPU::HotPlugNone, cpu.GetHotPlug());
    EXPECT_EQ(utf::string("1"), cpu.GetSummary());
    // Before any load the powered-on VM is offered its one core, not nothing.
    Guest(4, 0);
    power = cui::VMPower::STATE_ON;
    EXPECT_EQ(Ints{1}, cpu.GetSupportedCounts(true));
    EXPECT_EQ(Ints{1}, cpu.GetSupportedSocketCounts(true));
    EXPECT_EQ(Ints{1}, cpu.GetSupportedCoresPerSocket(true));
}

TEST_F(CuiVmDeviceCpuTest, CountsListThePowersOfTwoWithTheCoresPerSocketTheGuestAllows)
{
    Manage("");
    const struct {
        int hwVersion, maxVcpus, maxSockets;
        Choices choices;
    } cases[] = {
        {7, 4, 2, {{1, {1}}, {2, {1, 2}}, {4, {2, 4}}}},
        {6, 4, 2, {{1, {1}}, {2, {1}}}},
        // No socket limit: as many sockets as processors.
        {7, 4, 0, {{1, {1}}, {2, {1, 2}}, {4, {1, 2, 4}}}},
        {7, 3, 1, {{1, {1}}, {2, {2}}}},
        {7, 0, 0, {}},
        {7, -4, 2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "v" << c.hwVersion << " " << c.maxVcpus << "/" << c.maxSockets);
        mgr->SetHardwareVersion(cui::HardwareVersion(c.hwVersion, 1));
        Guest(c.maxVcpus, c.maxSockets);
        CPU cpu(mgr.get());
        EXPECT_EQ(c.choices, cpu.GetSupportedCountsAndCoresPerSocket());
    }
}

TEST_F(CuiVmDeviceCpuTest, PowerOfTwoListsStopAtALimitNearTheTopOfInt)
{
    Manage("");
    Guest(INT_MAX, INT_MAX);
    CPU cpu(mgr.get());
    Ints counts = cpu.GetSupportedCounts(true);
    ASSERT_EQ(31u, counts.size());
    EXPECT_EQ(1 << 30, counts.back());
    EXPECT_EQ(31u, cpu.GetSupportedCoresPerSocket(true).size());
    Choices choices = cpu.GetSupportedCountsAndCoresPerSocket();
    ASSERT_EQ(31u, choices.size());
    EXPECT_EQ(31u, choices.back().second.size());
    // Sockets are held to the hardware version's processors.
    EXPECT_EQ((Ints{1, 2, 4}), cpu.GetSupportedSocketCounts(true));
}

TEST_F(CuiVmDeviceCpuTest, SetCountTakesTheSmallestAllowedCoresPerSocketWhenAsked)
{
    Manage("");
    Guest(4, 2);
    const struct {
        int count, coresPerSocket;
        bool tryDefault;
        int storedCount, storedCoresPerSocket, changes;
    } cases[] = {
        {4, 0, true, 4, 2, 1},
        {4, 0, false, 4, 1, 1},
        {4, 4, true, 4, 2, 1},
        {2, 2, false, 2, 2, 1},
        // A count the guest does not list keeps the cores per socket given.
        {3, 3, true, 3, 3, 1},
        {1, -1, true, 1, 1, 0},
        {1, 1, false, 1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.count << ", " << c.coresPerSocket << ", " << c.tryDefault);
        CPU cpu(mgr.get());
        cpu.ResetDefaultName();
        int changes = 0;
        cpu.changed.connect([&] { changes++; });
        cpu.SetCount(c.count, c.coresPerSocket, c.tryDefault);
        EXPECT_EQ(c.storedCount, cpu.GetCount());
        EXPECT_EQ(c.storedCoresPerSocket, cpu.GetCoresPerSocket());
        EXPECT_EQ(c.changes, changes);
    }
}

TEST_F(CuiVmDeviceCpuTest, WarningsTakeTheFirstRuleThatApplies)
{
    Manage("");
    const struct {
        int count, coresPerSocket, hwVersion;
        const char *logical, *physical;
        int maxVcpus, maxSockets;
        int warning;
    } cases[] = {
        {8, 1, 7, "8", "8", 8, 8, CPU::ErrorInvalidTotalCores},
        {0, 1, 7, "8", "8", 8, 8, CPU::ErrorInvalidTotalCores},
        {3, 2, 7, "8", "8", 8, 8, CPU::ErrorInvalidCoresPerSocket},
        {2, 0, 7, "8", "8", 8, 8, CPU::ErrorInvalidCoresPerSocket},
        {3, 1, 7, "8", "8", 8, 8, CPU::WarningNone},
        {2, 2, 6, "8", "8", 8, 8, CPU::ErrorMulticoreNotSupported},
        {4, 1, 7, "2", "2", 8, 8, CPU::WarningMoreVCPUsThanHost},
        {4, 1, 7, "8", "8", 2, 2, CPU::WarningMoreVCPUsThanGuestSupports},
        {4, 1, 7, "8", "8", 4, 2, CPU::WarningMoreSocketsThanGuestSupports},
        {4, 2, 7, "8", "4", 4, 2, CPU::WarningNone},
        {4, 4, 7, "4", "2", 4, 4, CPU::WarningMoreCoresPerSocketThanHost},
        {4, 2, 7, "4", "2", 4, 4, CPU::WarningNone},
        // No physical count, or more than the logical one: one core per socket.
        {2, 2, 7, "4", "0", 4, 4, CPU::WarningMoreCoresPerSocketThanHost},
        {2, 2, 7, "4", "8", 4, 4, CPU::WarningMoreCoresPerSocketThanHost},
        {2, 1, 7, "4", "0", 4, 4, CPU::WarningNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.coresPerSocket << " v" << c.hwVersion
                                        << " host " << c.logical << "/" << c.physical << " guest "
                                        << c.maxVcpus << "/" << c.maxSockets);
        SetHostNode("info/logCpuNum", c.logical);
        SetHostNode("info/physCpuNum", c.physical);
        mgr->SetHardwareVersion(cui::HardwareVersion(c.hwVersion, 1));
        Guest(c.maxVcpus, c.maxSockets);
        CPU cpu(mgr.get());
        cpu.SetCount(c.count);
        cpu.SetCoresPerSocket(c.coresPerSocket);
        EXPECT_EQ(c.warning, cpu.GetWarning());
    }
}

TEST_F(CuiVmDeviceCpuTest, EachWarningHasItsTextAndTheMulticoreOneNamesTheUpgradeMenu)
{
    const struct {
        int warning;
        const char *start;
    } cases[] = {
        {CPU::WarningNone, ""},
        {CPU::ErrorInvalidTotalCores,
         "Powering on the virtual machine will fail because the total number of processor "
         "cores exceeds the maximum supported value of 4."},
        {CPU::ErrorInvalidCoresPerSocket,
         "Powering on the virtual machine will fail because the number of cores per socket is "
         "invalid."},
        {CPU::ErrorMulticoreNotSupported,
         "Upgrade the virtual hardware to use a multi-core CPU configuration. To upgrade, select "
         "VM > Upgrade or Change Version."},
        {CPU::WarningMoreVCPUsThanHost,
         "Powering on the virtual machine will fail because it is configured to use more "
         "virtual processor cores than the host supports."},
        {CPU::WarningMoreVCPUsThanGuestSupports,
         "The virtual machine might not run properly because it is configured to use more "
         "virtual processor cores than the guest supports."},
        {CPU::WarningMoreSocketsThanGuestSupports,
         "The virtual machine might not run properly because it is configured to use more "
         "virtual processor sockets than the guest supports."},
        {CPU::WarningMoreCoresPerSocketThanHost,
         "The virtual machine might not run properly because it is configured to use more "
         "virtual processor cores per socket than the host supports."},
    };
    ProductState_Set(PRODUCT_GENERIC, "p", "1.0", 1, 0);
    for (const auto &c : cases) {
        EXPECT_EQ(utf::string(c.start), CPU::GetWarningText(c.warning)) << c.warning;
    }
    ProductState_Set(PRODUCT_DROVER, "p", "1.0", 1, 0);
    EXPECT_EQ(utf::string("Upgrade the virtual hardware to use a multi-core CPU configuration."),
              CPU::GetWarningText(CPU::ErrorMulticoreNotSupported));
    ProductState_Reset();
    EXPECT_DEATH(CPU::GetWarningText(8), "NOT_REACHED .*vmdeviceCpu.cc");
}

TEST_F(CuiVmDeviceCpuTest, APoweredOnVMIsOfferedItsLoadedValuesAndWithHotAddLargerCounts)
{
    const struct {
        const char *cfg;
        int power;
        Ints counts, sockets, coresPerSocket;
    } cases[] = {
        {"numvcpus = \"2\"\n", cui::VMPower::STATE_OFF, {1, 2, 4}, {1, 2, 4}, {1, 2, 4}},
        {"numvcpus = \"2\"\n", cui::VMPower::STATE_ON, {2}, {2}, {1}},
        {"numvcpus = \"2\"\nvcpu.hotadd = \"TRUE\"\n", cui::VMPower::STATE_ON, {2, 4}, {2, 4}, {1}},
        // Hot add grows sockets of one core only.
        {"numvcpus = \"4\"\ncpuid.coresPerSocket = \"2\"\nvcpu.hotadd = \"TRUE\"\n",
         cui::VMPower::STATE_ON,
         {4},
         {2},
         {2}},
        // A loaded count that is no power of two is not offered.
        {"numvcpus = \"3\"\n", cui::VMPower::STATE_ON, {}, {}, {1}},
        // Suspended: neither on nor off.
        {"numvcpus = \"2\"\nvcpu.hotadd = \"TRUE\"\n",
         cui::VMPower::STATE_SUSPENDED,
         {2},
         {2},
         {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cfg << "power " << c.power);
        mgr.reset();
        vm.reset();
        Manage(c.cfg);
        Guest(4, 4);
        power = c.power;
        CPU cpu(mgr.get());
        Load(cpu);
        EXPECT_EQ(c.counts, cpu.GetSupportedCounts(true));
        EXPECT_EQ(c.sockets, cpu.GetSupportedSocketCounts(true));
        EXPECT_EQ(c.coresPerSocket, cpu.GetSupportedCoresPerSocket(true));
        // Without the guest's limits the lists stop at four.
        if (c.power == cui::VMPower::STATE_OFF) {
            Guest(16, 16);
            EXPECT_EQ((Ints{1, 2, 4}), cpu.GetSupportedCounts(false));
            EXPECT_EQ(5u, cpu.GetSupportedCounts(true).size());
        }
    }
}

TEST_F(CuiVmDeviceCpuTest, TheServerKernelGuestGetsTwoProcessorsInAnyCase)
{
    const struct {
        const char *key;
        int count;
    } cases[] = {{"zalcore", 2},  {"ZALCORE", 2}, {"ZalCore", 2},
                 {"zalcore4", 1}, {"", 1},        {"winXPPro", 1}};
    for (const auto &c : cases) {
        cui::GuestOSInfo guest;
        guest.key = c.key;
        EXPECT_EQ(c.count, CPU::GetDefaultCount(guest)) << c.key;
    }
}

TEST_F(CuiVmDeviceCpuTest, LoadReadsTheNodeAndHotRemoveAloneLoadsAsNoHotPlug)
{
    const struct {
        const char *cfg;
        int hotPlug;
        bool logged;
    } cases[] = {
        {"", CPU::HotPlugNone, false},
        {"vcpu.hotadd = \"TRUE\"\n", CPU::HotPlugAdd, false},
        {"vcpu.hotadd = \"TRUE\"\nvcpu.hotremove = \"TRUE\"\n", CPU::HotPlugAddRemove, false},
        {"vcpu.hotremove = \"TRUE\"\n", CPU::HotPlugNone, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cfg);
        mgr.reset();
        vm.reset();
        Manage(std::string("numvcpus = \"4\"\ncpuid.coresPerSocket = \"2\"\nmaxvcpus = \"8\"\n") +
               c.cfg);
        ombrix::test::LogCapture log;
        CPU cpu(mgr.get());
        cpu.SetHotPlug(CPU::HotPlugAdd);
        Load(cpu);
        EXPECT_EQ(4, cpu.GetCount());
        EXPECT_EQ(2, cpu.GetCoresPerSocket());
        EXPECT_EQ(8, cpu.GetMaxCount());
        EXPECT_EQ(c.hotPlug, cpu.GetHotPlug());
        EXPECT_EQ(c.logged, log.contains("Processor hot remove without hot add; using neither"))
            << log.text();
    }
}

TEST_F(CuiVmDeviceCpuTest, SaveWritesCountsAndBothHotPlugFlags)
{
    Manage("");
    const struct {
        int hotPlug;
        const char *hotAdd, *hotRemove;
    } cases[] = {{CPU::HotPlugNone, "0", "0"},
                 {CPU::HotPlugAdd, "1", "0"},
                 {CPU::HotPlugAddRemove, "1", "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hotPlug);
        dudo::Ctx ctx = cui::NewCtx();
        std::string cmd = NewCmd(vmRoot);
        ctx->BeginTransaction();
        ctx[(cmd + "op/").c_str()] = "setCfgState";
        std::string node = cmd + "op/setCfgState/in/val/dev/#_vcpu/";
        ctx[(node + "class/").c_str()] = "vcpu";
        CPU cpu(mgr.get());
        cpu.SetCount(2, 2, false);
        cpu.SetMaxCount(6);
        cpu.SetHotPlug(c.hotPlug);
        std::string path = node + "class/vcpu/";
        cpu.Save(ctx, path.c_str());
        auto read = [&](const char *key) {
            return std::string(utf::string(ctx[(path + key).c_str()]).c_str());
        };
        EXPECT_EQ("2", read("num/"));
        EXPECT_EQ("6", read("max/"));
        EXPECT_EQ("2", read("coresPerSocket/"));
        EXPECT_EQ(c.hotAdd, read("hotAdd/"));
        EXPECT_EQ(c.hotRemove, read("hotRemove/"));
        ctx->EndTransaction(false, {}, {});
    }
    CPU bad(mgr.get());
    bad.SetHotPlug(3);
    EXPECT_DEATH(bad.Save(cui::NewCtx(), ClassPath().c_str()), "NOT_REACHED .*vmdeviceCpu.cc");
}

TEST_F(CuiVmDeviceCpuTest, ACloneCopiesTheSettingsButNotTheLoadedValues)
{
    Manage("numvcpus = \"2\"\nvcpu.hotadd = \"TRUE\"\nmaxvcpus = \"6\"\n");
    Guest(4, 4);
    power = cui::VMPower::STATE_ON;
    CPU cpu(mgr.get());
    Load(cpu);
    std::unique_ptr<cui::vmdevice::Device> copy(cpu.Clone(nullptr));
    CPU &clone = dynamic_cast<CPU &>(*copy);
    EXPECT_EQ(2, clone.GetCount());
    EXPECT_EQ(6, clone.GetMaxCount());
    EXPECT_EQ(CPU::HotPlugAdd, clone.GetHotPlug());
    EXPECT_EQ((Ints{2, 4}), cpu.GetSupportedCounts(true));
    EXPECT_EQ((Ints{1, 2, 4}), clone.GetSupportedCounts(true));
}

TEST_F(CuiVmDeviceCpuTest, GuestAndHardwareVersionChangesAnnounceAProcessorChange)
{
    Manage("");
    auto cpu = std::make_unique<CPU>(mgr.get());
    std::unique_ptr<cui::vmdevice::Device> clone(cpu->Clone(nullptr));
    cpu->ResetDefaultName();
    clone->ResetDefaultName();
    int changes = 0, cloneChanges = 0;
    cpu->changed.connect([&] { changes++; });
    clone->changed.connect([&] { cloneChanges++; });
    Guest(4, 2);
    mgr->SetHardwareVersion(cui::HardwareVersion(6, 1));
    EXPECT_EQ(2, changes);
    EXPECT_EQ(2, cloneChanges);
    EXPECT_TRUE(cpu->IsDirty());
    // A processor gone leaves no slot behind (ASan).
    cpu.reset();
    Guest(2, 2);
    EXPECT_EQ(3, cloneChanges);
}

TEST_F(CuiVmDeviceCpuTest, RemoteLoadTakesTheCountOfTheHardwareObject)
{
    Manage("");
    // Remote objects are wrapped once the library registered its wrapper.
    gmorel::Wrap(nullptr);
    cui::vmdevice::RemoteObject hardware = cui::NewGObject(tessel_qor_virtual_hardware_get_type());
    g_object_set(hardware->gobj(), "numCPU", 2, NULL);
    CPU cpu(mgr.get());
    cpu.SetCoresPerSocket(2);
    cpu.LoadQOR(hardware);
    EXPECT_EQ(2, cpu.GetCount());
    EXPECT_EQ(2, cpu.GetCoresPerSocket());
    cui::vmdevice::RemoteObjectList specs;
    EXPECT_DEATH(cpu.SaveQOR(specs), "NOT_IMPLEMENTED .*vmdeviceCpu.cc");
}

}  // namespace
