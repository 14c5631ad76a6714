// Device-activity LEDs: the list a VM's devices give, the labels and states the VM process's
// "led/" nodes drive, and rebuilds while those nodes change under the manager.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiRunningVMFixture.h"
#include "cuiFeatures.h"
#include "cuiGlobal.h"
#include "cuiStubDeviceMgr.h"
#include "cuiTestDb.h"
#include "dudoSchemaDecl.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "cuiVmLedMgr.h"
#include "logCapture.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceHardDisk.h"

namespace {

using cui::vmdevice::Device;

// Inherits both VMLed constructors used below, so one class serves device LEDs and USB LEDs alike.
class TestLed : public cui::VMLed {
public:
    using VMLed::VMLed;
    // Appends instead of overwriting, so a test sees how often a label was set as well as its last
    // value.
    void SetLabel(const utf::string &label) override { labels.push_back(label.c_str()); }
    std::vector<std::string> labels;
};

// Supplies the LED objects for VMLedMgr and counts emissions of its changed signal, which the
// tests take as the number of times the list was built.
class TestLedMgr : public cui::VMLedMgr {
public:
    TestLedMgr(cui::VM *vm, bool ignoreCPU, bool plain) : VMLedMgr(vm, ignoreCPU), plain(plain)
    {
        // Connected in the constructor, before Init, so the first build is counted too: rebuilds
        // is 0 after construction and 1 after Init.
        changed.connect([this] { rebuilds++; });
    }
    // A null result means no LED for that device; with plain set, the list stays empty even when
    // CPU and device nodes exist.
    cui::VMLed *CreateLed(Device *device) override { return plain ? nullptr : new TestLed(device); }
    cui::VMLed *CreateUSBLed(const cui::VMDeviceMgr::USBDeviceEntry &device) override
    {
        return plain ? nullptr : new TestLed(device);
    }
    // "name|key|type|state" per LED, in list order.
    std::vector<std::string> Describe() const
    {
        // Type and state are printed as their numbers, so a disk named System at ide0:0 that is
        // off reads "System|ide0:0|16|1".
        std::vector<std::string> out;
        for (cui::VMLed *led : GetLeds()) {
            out.push_back(std::string(led->GetName().c_str()) + "|" + led->GetKey().c_str() + "|" +
                          std::to_string(led->GetType()) + "|" + std::to_string(led->GetState()));
        }
        return out;
    }
    // The cast holds because the LEDs in the list come from the two create methods above, which
    // make nothing but TestLed. An index past the end throws from at() instead of reading beyond
    // the list.
    TestLed *At(size_t i) const { return static_cast<TestLed *>(GetLeds().at(i)); }

    bool plain;
    int rebuilds = 0;
};

// A VM whose device manager is a stub, so a test decides which devices and USB entries exist while
// the "led/" nodes still come from the tree at root.
class LedVM : public cui::VM {
public:
    LedVM(const std::string &root, cui::Host *host) : VM(root.c_str())
    {
        auto owned = std::make_unique<ombrix::test::StubDeviceMgr>();
        // The raw pointer has to be taken before the move below, which empties owned. It gives
        // tests access to stub-only members such as usb.
        devices = owned.get();
        devices->SetHost(host);
        SetDeviceMgr(std::move(owned));
    }
    // Not owned: it points at the manager handed to SetDeviceMgr and must not be used once the VM
    // is gone.
    ombrix::test::StubDeviceMgr *devices;
};

// "/vm/#/led/dev/#/" with key and state of any text.
void DeclareFreeTextLeds(DudoDbH db)
{
    // Ordered from the root inwards, because each row names as its parent a node that an earlier
    // row added.
    const char *const levels[][2] = {
        {"/", "vm"},           {"/vm/", "#"},           {"/vm/#/", "led"},
        {"/vm/#/led/", "dev"}, {"/vm/#/led/dev/", "#"},
    };
    for (const auto &level : levels) {
        ASSERT_LE(0, DudoSchema_AddNode(db, level[0], level[1], 1, DUDO_TYPE_NONE, NULL));
    }
    // Both leaves are plain strings with an empty default and no list of permitted words, which
    // lets a test store a state such as "blink".
    for (const char *leaf : {"key", "state"}) {
        ASSERT_LE(0, DudoSchema_AddNode(db, "/vm/#/led/dev/#/", leaf, 1, DUDO_TYPE_STR, ""));
    }
}

class CuiVmLedMgrTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        // The manager goes before the VM it was built on, and the base teardown comes last because
        // the VM was made with the fixture's local host.
        mgr.reset();
        vm.reset();
        opened.reset();
        CuiRunningVMTest::TearDown();
    }
    // A VM tree of the host services whose "led/" nodes the test writes, and devices of the
    // test's own: a disk and a CD/DVD drive on the first IDE controller, two floppies, one
    // disconnected.
    void BuildVM(const std::string &root = "")
    {
        // The order in which devices are added here matters: without CPU LEDs the tests expect
        // ide0:0, ide0:1, floppy0 and floppy1 at indexes 0 to 3, and some of them address LEDs by
        // that index.
        ManageVM({});
        // vmRoot itself is replaced, so SetLed keeps writing below the same tree the VM reads.
        if (!root.empty()) {
            vmRoot = root;
        }
        vm = std::make_unique<LedVM>(vmRoot, Local());
        cui::DeviceMgr *devices = vm->GetDeviceMgr();
        // CPU LEDs carry this device's key, which is how the tests tell them from the others.
        devices->GetDeviceList(Device::TYPE_VCPU)->AddDevice()->SetKey("vcpu");
        auto *ctlr = dynamic_cast<cui::vmdevice::Controller *>(
            devices->GetDeviceList(Device::TYPE_IDE_CTLR)->AddDevice());
        ASSERT_NE(nullptr, ctlr);
        auto *disk = new cui::vmdevice::HardDisk(ctlr);
        ctlr->AddDevice(disk);
        disk->SetKey("ide0:0");
        disk->SetName("System");
        auto *cdrom = new cui::vmdevice::CDROM(ctlr);
        ctlr->AddDevice(cdrom);
        cdrom->SetKey("ide0:1");
        cdrom->SetConnected(true);
        cui::vmdevice::DeviceListBase *floppies = devices->GetDeviceList(Device::TYPE_FLOPPY).Get();
        floppies->AddDevice()->SetKey("floppy0");
        floppies->AddDevice()->SetKey("floppy1");
        // Only the first floppy is connected; floppy1 is left as created, which is why its LED
        // starts at 2 while floppy0 starts at 1.
        dynamic_cast<cui::vmdevice::RemovableDevice *>(floppies->GetDevices()[0])
            ->SetConnected(true);
    }
    // A failed assertion leaves only this helper, so a caller that must stop as well wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    void SetLed(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "led/" + rel).c_str(), value.c_str())) << rel;
    }

    std::unique_ptr<LedVM> vm;
    std::unique_ptr<cui::VM> opened;
    std::unique_ptr<TestLedMgr> mgr;
};

// The edge cases of the LED list, each on a freshly built VM tree and manager.
TEST_F(CuiVmLedMgrTest, TheListFollowsTheDevicesAndTheLedNodes)
{
    struct Case {
        const char *name;
        bool ignoreCPU;
        bool plain;
        // Paths relative to the VM's "led/" node, written in this order before the manager is
        // initialised.
        std::vector<std::pair<std::string, std::string>> nodes;
        // Keys and states in list order; CPU LEDs are keyed "vcpu".
        std::vector<std::string> leds;
        // The labels of all CPU LEDs joined in list order. In the second case 800, 2400 and 7 MHz
        // give "0800", "2400" and "0007", one label per LED, although the VM has a single vcpu
        // device.
        std::vector<std::string> cpuLabels;
    } cases[] = {
        {"ignoreCPU: no CPU LEDs even with CPU nodes",
         true,
         false,
         {{"cpu/#0/id", "0"}, {"cpu/#0/mhz", "2000"}},
         {"ide0:0=1", "ide0:1=1", "floppy0=1", "floppy1=2"},
         {}},
        {"three CPU nodes give three CPU LEDs labelled %04d",
         false,
         false,
         {{"cpu/#0/id", "0"},
          {"cpu/#0/mhz", "800"},
          {"cpu/#1/id", "1"},
          {"cpu/#1/mhz", "2400"},
          {"cpu/#2/id", "2"},
          {"cpu/#2/mhz", "7"}},
         {"vcpu=1", "vcpu=1", "vcpu=1", "ide0:0=1", "ide0:1=1", "floppy0=1", "floppy1=2"},
         {"0800", "2400", "0007"}},
        {"state words: on 0, off 1, disconnected 2; unmatched keys ignored",
         true,
         false,
         {{"dev/#a/key", "ide0:0"},
          {"dev/#a/state", "on"},
          {"dev/#b/key", "ide0:1"},
          {"dev/#b/state", "disconnected"},
          {"dev/#c/key", "floppy0"},
          {"dev/#c/state", "off"},
          {"dev/#d/key", "nothing"},
          {"dev/#d/state", "on"}},
         {"ide0:0=0", "ide0:1=2", "floppy0=1", "floppy1=2"},
         {}},
        {"a disconnected removable device starts at 2 without a node",
         true,
         false,
         {{"dev/#a/key", "floppy0"}, {"dev/#a/state", "on"}},
         {"ide0:0=1", "ide0:1=1", "floppy0=0", "floppy1=2"},
         {}},
        {"a plain manager builds nothing",
         false,
         true,
         {{"cpu/#0/id", "0"}, {"dev/#a/key", "ide0:0"}, {"dev/#a/state", "on"}},
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(BuildVM());
        for (const auto &[rel, value] : c.nodes) {
            ASSERT_NO_FATAL_FAILURE(SetLed(rel, value));
        }
        mgr = std::make_unique<TestLedMgr>(vm.get(), c.ignoreCPU, c.plain);
        // Construction alone builds nothing; the list appears with Init, which signals exactly one
        // change, even for the plain manager whose list stays empty.
        EXPECT_EQ(0, mgr->rebuilds);
        EXPECT_TRUE(mgr->GetLeds().empty());
        mgr->Init();
        EXPECT_EQ(1, mgr->rebuilds);
        std::vector<std::string> leds;
        std::vector<std::string> labels;
        for (cui::VMLed *led : mgr->GetLeds()) {
            leds.push_back(std::string(led->GetKey().c_str()) + "=" +
                           std::to_string(led->GetState()));
            if (led->GetKey() == "vcpu") {
                EXPECT_EQ(Device::TYPE_VCPU, led->GetType());
                for (const std::string &label : static_cast<TestLed *>(led)->labels) {
                    labels.push_back(label);
                }
            }
        }
        EXPECT_EQ(c.leds, leds);
        EXPECT_EQ(c.cpuLabels, labels);
        // Manager and VM are dropped first, then the whole fixture is cycled so that no LED node
        // of this case reaches the next. Ending on SetUp keeps the calls paired, since the
        // framework runs its own TearDown after the test body.
        mgr.reset();
        vm.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(CuiVmLedMgrTest, LedsCarryTheirDevicesNamesTypesAndUSBIdentifiers)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    cui::VMDeviceMgr::USBDeviceEntry plugged;
    plugged.name = "Reader";
    // Wider than 32 bits on purpose: it must come back in full as the decimal key 78187493520. The
    // second entry covers a negative identifier, which keeps its sign.
    plugged.id = 0x1234567890LL;
    plugged.connected = true;
    cui::VMDeviceMgr::USBDeviceEntry unplugged;
    unplugged.name = "Stick";
    unplugged.id = -5;
    // Has to be in place before Init, which reads the USB entries when it builds the list; they
    // follow the four other devices, at indexes 4 and 5.
    vm->devices->usb = {plugged, unplugged};
    mgr = std::make_unique<TestLedMgr>(vm.get(), true, false);
    mgr->Init();
    std::vector<std::string> described = mgr->Describe();
    ASSERT_EQ(6u, described.size());
    EXPECT_EQ("System|ide0:0|16|1", described[0]);
    // BuildVM gives the CD/DVD drive no name, so the comparison starts at the first bar and leaves
    // the name open.
    EXPECT_EQ("|ide0:1|17|1", described[1].substr(described[1].find('|')));
    EXPECT_EQ("Reader|78187493520|18|1", described[4]);
    EXPECT_EQ("Stick|-5|18|2", described[5]);
}

// Two LEDs with one key: both are listed, only the later follows the VM process.
TEST_F(CuiVmLedMgrTest, OfOneKeyTwiceOnlyTheLaterFollowsTheState)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    // The second floppy, at list index 3, takes the key of the first.
    vm->GetDeviceMgr()->GetDeviceList(Device::TYPE_FLOPPY)->GetDevices()[1]->SetKey("floppy0");
    SetLed("dev/#a/key", "floppy0");
    SetLed("dev/#a/state", "on");
    mgr = std::make_unique<TestLedMgr>(vm.get(), true, false);
    mgr->Init();
    ASSERT_EQ(4u, mgr->GetLeds().size());
    // The connected first floppy stays at its starting 1, while the second goes from 2 to 0
    // through the "on" node.
    EXPECT_EQ(1, mgr->At(2)->GetState());
    EXPECT_EQ(0, mgr->At(3)->GetState());
}

// Later changes reach the LED's SetState and label; a text outside the three words is logged
// and changes nothing.
TEST_F(CuiVmLedMgrTest, StateAndLabelChangesReachTheirLedOnly)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    SetLed("cpu/#0/id", "0");
    SetLed("cpu/#0/mhz", "1000");
    SetLed("dev/#a/key", "ide0:0");
    SetLed("dev/#a/state", "off");
    mgr = std::make_unique<TestLedMgr>(vm.get(), false, false);
    mgr->Init();
    // These pointers are kept across the changes below, which relies on the list not being rebuilt
    // meanwhile; the last check confirms that.
    TestLed *cpu = mgr->At(0);
    TestLed *disk = mgr->At(1);
    int diskChanges = 0;
    disk->changed.connect([&] { diskChanges++; });

    SetLed("dev/#a/state", "on");
    // Writing the node does not update the LED by itself: the change arrives while RunUntil runs
    // the event loop.
    ASSERT_TRUE(RunUntil([&] { return diskChanges > 0; }));
    EXPECT_EQ(0, disk->GetState());
    SetLed("cpu/#0/mhz", "1500");
    // The first label, "1000", was set during Init, so a second entry marks the arrival of the new
    // speed.
    ASSERT_TRUE(RunUntil([&] { return cpu->labels.size() > 1; }));
    EXPECT_EQ((std::vector<std::string>{"1000", "1500"}), cpu->labels);
    // The CPU speed change must neither touch the disk LED nor cause a rebuild.
    EXPECT_EQ(1, diskChanges);
    EXPECT_EQ(1, mgr->rebuilds);
}

// A state that is none of the three words is logged and leaves the LED as it was. The VM
// tree's schema admits only those, so here the manager reads a database without one.
TEST_F(CuiVmLedMgrTest, AnUnknownStateTextIsLoggedAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    {
        ombrix::test::CuiTestDb bare(false);
        DeclareFreeTextLeds(bare.db);
        // The same vmRoot path as in the host services' tree, because the manager looks for the
        // nodes below its VM's path.
        bare.Set(vmRoot + "led/dev/#a/key", "ide0:0");
        bare.Set(vmRoot + "led/dev/#a/state", "on");
        mgr = std::make_unique<TestLedMgr>(vm.get(), true, false);
        mgr->Init();
        TestLed *disk = mgr->At(0);
        // Starting from "on" makes a wrong fallback visible: an unknown word treated as off would
        // move the state from 0 to 1.
        ASSERT_EQ(0, disk->GetState());
        int changes = 0;
        disk->changed.connect([&] { changes++; });
        ombrix::test::LogCapture log;
        // An unknown word, an empty text, a known word in the wrong case, and one with a trailing
        // byte that is not valid UTF-8.
        for (const char *text : {"blink", "", "ON", "on\xff"}) {
            SCOPED_TRACE(text);
            // Counted anew for each text, so a message left from the previous one cannot satisfy
            // the wait. The log is what to wait for, as an ignored state gives no signal.
            size_t before = log.count("unknown LED state");
            ASSERT_EQ(DUDO_S_OK, bare.Set(vmRoot + "led/dev/#a/state", text));
            ASSERT_TRUE(bare.RunUntil([&] { return log.count("unknown LED state") > before; }));
            EXPECT_EQ(0, disk->GetState());
            EXPECT_EQ(0, changes);
        }
        // The manager watches nodes of the bare database and so must go before that database
        // leaves scope.
        mgr.reset();
    }
    // Makes the fixture's own context the root again, so that what follows reads the host
    // services' tree.
    cui::SetRootCtx(&root);
}

// With the policy switch on, a removable device the VM's policy refuses gets no LED; disks are
// not filtered.
TEST_F(CuiVmLedMgrTest, ThePolicySwitchDropsRefusedDevices)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    ASSERT_EQ(
        DUDO_S_OK,
        Dudo_Set(ctx, (vmRoot + "mvm/policyState/val/policySet/devices/#_floppy0/allow").c_str(),
                 "0"));
    std::vector<std::string> keys;
    // The first pass, with the switch off, shows that the stored refusal has no effect by itself:
    // floppy0 is dropped only in the second.
    for (bool policies : {false, true}) {
        cui::Features::Get().policies = policies;
        mgr = std::make_unique<TestLedMgr>(vm.get(), true, false);
        mgr->Init();
        // Features are shared by the whole process, so the switch is turned off as soon as the
        // list is built, before any check could leave the test early.
        cui::Features::Get().policies = false;
        keys.clear();
        for (cui::VMLed *led : mgr->GetLeds()) {
            keys.push_back(led->GetKey().c_str());
        }
        EXPECT_EQ(policies ? (std::vector<std::string>{"ide0:0", "ide0:1", "floppy1"})
                           : (std::vector<std::string>{"ide0:0", "ide0:1", "floppy0", "floppy1"}),
                  keys)
            << policies;
    }
}

// Without the VM a rebuild does nothing; Init needs it.
TEST_F(CuiVmLedMgrTest, AGoneVMStopsRebuildsAndInitRefuses)
{
    ASSERT_NO_FATAL_FAILURE(BuildVM());
    mgr = std::make_unique<TestLedMgr>(vm.get(), false, false);
    // Built while the VM still exists but not initialised, so that its Init is the first to find
    // the VM gone.
    auto early = std::make_unique<TestLedMgr>(vm.get(), false, false);
    mgr->Init();
    vm.reset();
    EXPECT_THROW(early->Init(), cui::NullPointerError);
    EXPECT_EQ(1, mgr->rebuilds);
}

}  // namespace

namespace {

// The VM process publishes the LEDs; a change of a CPU LED's id rebuilds the list while the
// process republishes its device LEDs and drops CPU LEDs in the same turn.
class CuiVmLedMgrPeerTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        // Without this, writing to a connection whose other end has closed would end the test
        // process by signal instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        watching.reset();
        ignoring.reset();
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    void Open()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        vm = std::make_unique<cui::VM>(params);
        // The VM fills in its status asynchronously; waiting for a version number that is not
        // negative keeps the managers from being built on a VM that has not loaded yet.
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    }
    // Returns the first LED with the key, or null. Look it up again after a rebuild instead of
    // keeping the pointer.
    TestLed *Find(TestLedMgr &mgr, const std::string &key)
    {
        for (cui::VMLed *led : mgr.GetLeds()) {
            if (led->GetKey() == key.c_str()) {
                return static_cast<TestLed *>(led);
            }
        }
        return nullptr;
    }
    int CpuLeds(TestLedMgr &mgr)
    {
        int n = 0;
        for (cui::VMLed *led : mgr.GetLeds()) {
            // The comparison adds 1 or 0; CPU LEDs share one key, so counting is the way to tell
            // how many there are.
            n += led->GetKey() == "vcpu";
        }
        return n;
    }

    // Declared before the managers, so that they are destroyed first even without TearDown.
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<TestLedMgr> watching;
    std::unique_ptr<TestLedMgr> ignoring;
};

TEST_F(CuiVmLedMgrPeerTest, TheVMProcessDrivesLabelsStatesAndRebuilds)
{
    // The ombrix.test settings tell the VM process what to publish: three CPU LEDs, ide0:0 on,
    // ide1:0 off, and three rounds of churn. ide1:0 is configured not to start connected, so the 1
    // expected for it below comes from the published "off".
    ASSERT_NO_FATAL_FAILURE(ManageVM({"ombrix.test.ledCpus=3", "ombrix.test.ledDev1=ide0:0:on",
                                      "ombrix.test.ledDev2=ide1:0:off", "ombrix.test.ledChurn=3"},
                                     "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm1.vmdk\"\n"
                                     "ide1:0.present = \"TRUE\"\n"
                                     "ide1:0.deviceType = \"cdrom-image\"\n"
                                     "ide1:0.fileName = \"disc.iso\"\n"
                                     "ide1:0.startConnected = \"FALSE\"\n"));
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    ASSERT_NO_FATAL_FAILURE(Open());
    watching = std::make_unique<TestLedMgr>(vm.get(), false, false);
    ignoring = std::make_unique<TestLedMgr>(vm.get(), true, false);
    watching->Init();
    ignoring->Init();
    ASSERT_EQ(3, CpuLeds(*watching));
    EXPECT_EQ((std::vector<std::string>{"0800"}), watching->At(0)->labels);
    EXPECT_EQ((std::vector<std::string>{"1000"}), watching->At(2)->labels);
    EXPECT_EQ(0, CpuLeds(*ignoring));
    ASSERT_NE(nullptr, Find(*watching, "ide0:0"));
    EXPECT_EQ(0, Find(*watching, "ide0:0")->GetState());
    ASSERT_NE(nullptr, Find(*ignoring, "ide1:0"));
    EXPECT_EQ(1, Find(*ignoring, "ide1:0")->GetState());

    // A reset sets the VM process churning: three commits, each changing the watched id,
    // dropping CPU LEDs and republishing the device LEDs under new names.
    bool reset = false;
    vm->GetPower()->DoPowerOp(
        cui::VMPower::OP_RESET, cui::VMPower::OPTION_HARD, false,
        [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { reset = true; });
    // Completion of the reset and the third round's log line may come in either order. Waiting for
    // the line's start alone lets a failed round show up in the next check instead of as a
    // timeout.
    ASSERT_TRUE(RunUntil([&] { return reset && LoggedStart("led churn 3: "); }));
    EXPECT_TRUE(Logged("led churn 3: OK")) << logPath;
    // At least 2 rather than an exact number, as several commits may be covered by one rebuild.
    ASSERT_TRUE(RunUntil([&] { return CpuLeds(*watching) == 1 && watching->rebuilds >= 2; }));
    // The rebuilt list follows the republished elements.
    ASSERT_TRUE(RunUntil([&] {
        // Searched on every poll, because a rebuild may replace the LED or leave it missing for a
        // moment.
        TestLed *disk = Find(*watching, "ide0:0");
        return disk != nullptr && disk->GetState() == 0;
    }));
    // A manager that ignores CPUs is not rebuilt by changes of CPU ids, so its count stays at the
    // one from Init.
    EXPECT_EQ(1, ignoring->rebuilds);
}

}  // namespace
