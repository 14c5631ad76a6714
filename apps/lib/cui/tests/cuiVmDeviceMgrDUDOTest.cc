// The device manager of a local VM: its lists from the VM's configuration nodes, the reload,
// and the USB devices and commands of the running VM process.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "logCapture.h"
#include "vmdeviceDeviceList.h"

namespace {

using cui::VMDeviceMgr;
using cui::vmdevice::Device;
using cui::vmdevice::DeviceListBase;
using ombrix::test::LogCapture;
using ombrix::test::TestDlgMgr;

class CuiVmDeviceMgrDUDOTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    void Manage(const std::vector<std::string> &switches, const std::string &cfgLines)
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n" + cfgLines);
        logPath = home.path() + "/vms/vm1/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
    }
    void Open()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
    }
    void PowerOn()
    {
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    // A configuration node of the VM, as the host services publish them.
    void SetDev(const std::string &element, const std::string &rel, const std::string &value)
    {
        std::string path = vmRoot + "rux/cfgState/val/dev/" + element + "/" + rel;
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
    }
    VMDeviceMgr &Mgr() { return *vm->GetDeviceMgr(); }
    DeviceListBase &List(int type) { return *Mgr().GetDeviceList(type).Get(); }
    std::vector<std::string> Keys(int type)
    {
        std::vector<std::string> keys;
        for (Device *d : List(type).GetDevices()) {
            keys.push_back(d->GetKey().c_str());
        }
        return keys;
    }
    bool Logged(const std::string &line) { return FileHasLine(logPath, line); }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    TestDlgMgr dialogs;
    std::string cfgPath;
    std::string vmRoot;
    std::string logPath;
    std::unique_ptr<cui::VM> vm;
};

TEST_F(CuiVmDeviceMgrDUDOTest, NodesWithABadIndexAreSkippedAndTheOthersLoad)
{
    Manage({}, "floppy0.present = \"TRUE\"\nfloppy0.startConnected = \"FALSE\"\n");
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    const struct {
        const char *element;
        const char *ix;
        const char *warning;
    } bad[] = {
        {"#beyond", "9", "Attempted to add floppy with index 9, but only 2 devices are supported"},
        {"#negative", "-1",
         "Attempted to add floppy with index -1, but only 2 devices are supported"},
        {"#repeated", "0",
         "Attempted to add floppy with index 0, which another device already has"},
    };
    for (const auto &c : bad) {
        SetDev(c.element, "class", "floppy");
        SetDev(c.element, "class/floppy/ix", c.ix);
        SetDev(c.element, "key", c.element);
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    LogCapture log;
    Open();
    ASSERT_EQ(2u, List(Device::TYPE_FLOPPY).GetMaxDevices());
    EXPECT_EQ(std::vector<std::string>{"floppy0"}, Keys(Device::TYPE_FLOPPY));
    Device *floppy = List(Device::TYPE_FLOPPY).GetDevices()[0];
    EXPECT_FALSE(floppy->IsNew());
    EXPECT_EQ(0, floppy->GetIndex());
    for (const auto &c : bad) {
        EXPECT_TRUE(log.contains(c.warning)) << c.element << "\n" << log.text();
    }
}

TEST_F(CuiVmDeviceMgrDUDOTest, EachIDEControllerTakesItsOwnUnitsWithoutAClashOfIndexes)
{
    std::string lines;
    for (const char *unit : {"ide0:0", "ide0:1", "ide1:0", "ide1:1"}) {
        lines += std::string(unit) + ".present = \"TRUE\"\n" + unit +
                 ".deviceType = \"cdrom-image\"\n" + unit + ".fileName = \"" + unit + ".iso\"\n";
    }
    Manage({}, lines);
    LogCapture log;
    Open();
    DeviceListBase &ide = List(Device::TYPE_IDE_CTLR);
    ASSERT_EQ(2u, ide.GetDevices().size());
    const std::vector<std::string> expected[] = {{"ide0:0", "ide0:1"}, {"ide1:0", "ide1:1"}};
    for (size_t c = 0; c < 2; c++) {
        auto *controller = dynamic_cast<DeviceListBase *>(ide.GetDevices()[c]);
        ASSERT_NE(nullptr, controller);
        std::vector<std::string> keys;
        for (Device *d : controller->GetDevices()) {
            keys.push_back(d->GetKey().c_str());
        }
        EXPECT_EQ(expected[c], keys) << c;
    }
    EXPECT_FALSE(log.contains("which another device already has")) << log.text();
}

TEST_F(CuiVmDeviceMgrDUDOTest, ReloadKeepsTheUSBListAndRebuildsNewIDEControllers)
{
    Manage({}, "");
    Open();
    Device *usb = List(Device::TYPE_USB_DEV).AddDevice();
    int loaded = 0;
    Mgr().devicesChanged.connect([&] { loaded++; });
    Mgr().Reload();
    EXPECT_EQ(1, loaded);
    ASSERT_EQ(1u, List(Device::TYPE_USB_DEV).GetDevices().size());
    EXPECT_EQ(usb, List(Device::TYPE_USB_DEV).GetDevices()[0]);
    DeviceListBase &ide = List(Device::TYPE_IDE_CTLR);
    ASSERT_GT(ide.GetMaxDevices(), 0u);
    EXPECT_EQ(ide.GetMaxDevices(), ide.GetDevices().size());
    for (Device *c : ide.GetDevices()) {
        EXPECT_TRUE(c->IsNew());
    }
}

TEST_F(CuiVmDeviceMgrDUDOTest, AChangedDeviceNodeReloadsTheLists)
{
    Manage({}, "floppy0.present = \"FALSE\"\n");
    Open();
    EXPECT_TRUE(List(Device::TYPE_FLOPPY).GetDevices().empty());
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    SetDev("#added", "class", "floppy");
    SetDev("#added", "key", "floppy1");
    SetDev("#added", "class/floppy/ix", "1");
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Keys(Device::TYPE_FLOPPY).size() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"floppy1"}, Keys(Device::TYPE_FLOPPY));
    EXPECT_EQ(1, List(Device::TYPE_FLOPPY).GetDevices()[0]->GetIndex());
}

const char kSmartCardReader[] = "deviceType:virtual info:1";

// USB devices the VM process offers: name, physical path, family, flags, state, port,
// description.
const std::vector<std::string> kUSBSwitches = {
    "ombrix.test.usb1=Stick:1-2:0:0:connected:3:info:2",
    "ombrix.test.usb2=Camera:1-3:0:0:disconnected:0:info:3",
    "ombrix.test.usb3=Gone:1-4:0:0:absent:0:info:4",
    "ombrix.test.usb4=Odd:1-5:0:0:none:0:info:5",
    std::string("ombrix.test.usb5=Reader:1-6:4096:1:connected:6:") + kSmartCardReader,
};

class CuiVmUSBPeerTest : public CuiVmDeviceMgrDUDOTest {
protected:
    void SetUp() override
    {
        CuiVmDeviceMgrDUDOTest::SetUp();
        Manage(kUSBSwitches, "");
        PowerOn();
        Open();
    }
    VMDeviceMgr::USBDeviceEntry Entry(const std::string &name)
    {
        unsigned int connected = 0;
        for (const auto &e : Mgr().GetUSBDevices(connected)) {
            if (e.name == name.c_str()) {
                return e;
            }
        }
        ADD_FAILURE() << "no USB device " << name;
        return {};
    }
};

TEST_F(CuiVmUSBPeerTest, TheListHoldsConnectedAndDisconnectedDevicesOnly)
{
    unsigned int connected = 99;
    std::vector<VMDeviceMgr::USBDeviceEntry> devices = Mgr().GetUSBDevices(connected);
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ(2u, connected);
    EXPECT_EQ(utf::string("Stick"), devices[0].name);
    EXPECT_EQ(utf::string("1-2"), devices[0].physPath);
    EXPECT_EQ(1, devices[0].id);
    EXPECT_EQ(3, devices[0].port);
    EXPECT_EQ(utf::string("port3"), devices[0].portName);
    EXPECT_FALSE(devices[0].sharable);
    EXPECT_EQ(utf::string(vmRoot.c_str()) + "rux/usbDev/#1/", devices[0].nodePath);
    EXPECT_EQ(utf::string("Camera"), devices[1].name);
    EXPECT_EQ(0, devices[1].port);
    EXPECT_EQ(utf::string(), devices[1].portName);
    EXPECT_EQ(utf::string("Reader"), devices[2].name);
    EXPECT_TRUE(devices[2].sharable);
    EXPECT_EQ(4096u, devices[2].family);
    EXPECT_EQ(1u, devices[2].flags);
}

TEST_F(CuiVmUSBPeerTest, TogglingSendsTheOppositeOfTheStateByPattern)
{
    LogCapture log;
    Mgr().ToggleUSBDevice(Entry("Stick").nodePath);
    EXPECT_TRUE(log.contains("Attempting devKey with '" + vmRoot + "rux/usbDev/#1/'"));
    ASSERT_TRUE(RunUntil([&] { return Logged("usb disconnectByPattern 1-2: OK"); }));
    ASSERT_TRUE(RunUntil([&] { return Entry("Stick").port == 0; }));
    Mgr().ToggleUSBDevice(Entry("Camera").nodePath);
    ASSERT_TRUE(RunUntil([&] { return Logged("usb connectByPattern 1-3: OK"); }));
    ASSERT_TRUE(RunUntil([&] { return Entry("Camera").port == 2; }));
    EXPECT_TRUE(dialogs.dialogs().empty());
}

TEST_F(CuiVmUSBPeerTest, ARefusedToggleShowsTheError)
{
    // No device answers an empty pattern.
    Mgr().ToggleUSBDevice(vmRoot.c_str() + utf::string("rux/usbDev/#99/"));
    ASSERT_TRUE(RunUntil([&] { return !dialogs.dialogs().empty(); }));
    EXPECT_EQ("Error toggling USB device: No USB device matches the pattern.",
              std::string(dialogs.dialogs()[0]->text.c_str()));
}

TEST_F(CuiVmUSBPeerTest, SmartCardEventsAreRefusedUnlessTheReaderCanTakeThem)
{
    VMDeviceMgr::USBDeviceEntry reader = Entry("Reader");
    const struct {
        const char *name;
        int port;
        unsigned int flags;
        bool insert;
        const char *error;
    } cases[] = {
        {"not connected", 0, 1, true,
         "The virtual Smart Card device cannot emulate a Smart Card event because the device "
         "is not connected to the virtual machine."},
        {"no card", 6, 0, true,
         "The virtual Smart Card device cannot emulate a Smart Card event because the physical "
         "Smart Card is not inserted into the reader."},
        {"inserted twice", 6, 3, true,
         "The virtual Smart Card device cannot emulate a Smart Card insertion event until a "
         "removal event is issued by the virtual device."},
        {"removed twice", 6, 1, false,
         "The virtual Smart Card device cannot emulate a Smart Card removal event until an "
         "insertion event is issued by the virtual device."},
    };
    for (const auto &c : cases) {
        VMDeviceMgr::USBDeviceEntry e = reader;
        e.port = c.port;
        e.flags = c.flags;
        std::vector<std::string> errors;
        int dones = 0;
        Mgr().EmulateSmartCardEvent(
            e, c.insert,
            [&](bool cancelled, const cui::Error &err) {
                EXPECT_FALSE(cancelled);
                errors.push_back(err.what());
            },
            [&] { dones++; });
        EXPECT_EQ(std::vector<std::string>{c.error}, errors) << c.name;
        EXPECT_EQ(0, dones) << c.name;
    }
}

TEST_F(CuiVmUSBPeerTest, ASmartCardEventOfAnotherFamilyOnlyLogs)
{
    LogCapture log;
    int calls = 0;
    Mgr().EmulateSmartCardEvent(
        Entry("Stick"), true, [&](bool, const cui::Error &) { calls++; }, [&] { calls++; });
    EXPECT_EQ(0, calls);
    EXPECT_TRUE(
        log.contains("EmulateSmartCardEvent - Only virtual Smart Card devices can "
                     "emulate a Smart Card event: family(0), sharable(0)."));
}

TEST_F(CuiVmUSBPeerTest, ASmartCardEventReachesTheVMProcess)
{
    bool done = false;
    bool aborted = false;
    Mgr().EmulateSmartCardEvent(
        Entry("Reader"), true, [&](bool, const cui::Error &) { aborted = true; },
        [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done || aborted; }));
    EXPECT_TRUE(done);
    EXPECT_TRUE(
        Logged("usb smartCardEmulation id=5 family=4096 physPath=1-6 name=Reader "
               "flags=1 insert=1"));
}

}  // namespace
