// Device lists on the host's real limits, and controlled and removable devices, over a VM the
// host services manage: slots, reserved places, saves into an editable configuration, the
// running VM's connection requests and remote objects.
#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiStubDeviceMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiTestPower.h"
#include "gmorelProperty.h"
#include "logCapture.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceNic.h"
#include "vmdeviceRemovableDevice.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceUsb.h"

namespace {

using cui::vmdevice::Controller;
using cui::vmdevice::Device;
using cui::vmdevice::DeviceList;
using cui::vmdevice::DeviceListBase;
using cui::vmdevice::RemoteObject;
using cui::vmdevice::RemoteObjectList;
using ombrix::test::LogCapture;
using ombrix::test::TestPower;

// One device a loader gives a list.
struct Stored {
    const char *key;
    int index;
    const char *node;
};

// A manager whose loader gives each list the devices a test stored for its type.
class TestDeviceMgr : public ombrix::test::StubDeviceMgr {
public:
    using StubDeviceMgr::StubDeviceMgr;
    void LoadDevices(DeviceListBase &list) override
    {
        for (const Stored &s : stored[list.GetDeviceType()]) {
            Device *device = list.NewDevice(nullptr);
            device->SetIsNew(false);
            device->SetNodePath(s.node);
            device->SetKey(s.key);
            device->SetIndex(s.index);
            list.AppendDevice(device);
        }
    }
    std::map<int, std::vector<Stored>> stored;
};

// A drive on a controller that can be connected: named after its node, as the drive kinds are.
class TestDrive : public cui::vmdevice::ControlledDevice, public cui::vmdevice::RemovableDevice {
public:
    TestDrive(cui::DeviceMgr *mgr, Controller *controller, Type type = TYPE_CDROM)
        : Device(mgr), ControlledDevice(controller), RemovableDevice(mgr), mType(type)
    {
    }
    void ResetDefaultName() override { SetDefaultName(GetNodeName()); }
    void Load(dudo::Ctx ctx, const utf::string &path) override { RemovableDevice::Load(ctx, path); }
    void Save(dudo::Ctx ctx, const utf::string &path) override { RemovableDevice::Save(ctx, path); }
    void LoadQOR(const RemoteObject &object) override { RemovableDevice::LoadQOR(object); }
    void SaveQOR(RemoteObjectList &) override {}
    Type GetType() const override { return mType; }
    utf::string GetSummary() override { return utf::string(); }
    Device *Clone(Controller *) const override { return nullptr; }
    utf::string GetTypeKey() const override { return "cdrom"; }
    utf::string GetConnectText() override { return "connect"; }
    utf::string GetDisconnectText() override { return "disconnect"; }
    utf::string GetConnectedText() override { return "connected"; }
    utf::string GetDisconnectedText() override { return "disconnected"; }

private:
    Type mType;
};

class CuiVmDeviceListTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        vm->SetPower(std::make_unique<TestPower>(&powerState));
        mgr = std::make_unique<TestDeviceMgr>(vm.get());
        // The editable configuration's values: those of a configuration command of the VM,
        // filled inside the command's transaction and never issued.
        gmorel::Wrap(nullptr);
        std::string cmd = NewCmd(vmRoot);
        cfgCtx = cui::NewCtx();
        cfgCtx->BeginTransaction();
        cfgCtx[(cmd + "op/").c_str()] = "setCfgState";
        cfgCtx->SetCurrentPath((cmd + "op/setCfgState/in/val/").c_str());
    }
    void TearDown() override
    {
        mgr.reset();
        vm.reset();
        cfgCtx->EndTransaction(false, {}, {});
        cfgCtx = dudo::Ctx();
        CuiHostModelTest::TearDown();
    }
    int Limit(const std::string &key) { return std::stoi(Get(hostRoot + "cfgLimits/dev/" + key)); }
    DeviceListBase &List(int type) { return *mgr->GetDeviceList(type).Get(); }
    // A node of the editable configuration, relative to its values.
    std::string Cfg(const std::string &rel)
    {
        return utf::string(cfgCtx[(rel + "/").c_str()]).c_str();
    }
    size_t Elements(const std::string &array)
    {
        size_t n = 0;
        for (dudo::ChildIterator it = cfgCtx[array.c_str()].Iterate(); it.IsValid(); ++it) {
            n++;
        }
        return n;
    }
    std::vector<int> Indexes(const DeviceListBase &list)
    {
        std::vector<int> indexes;
        for (Device *d : list.GetDevices()) {
            indexes.push_back(d->GetIndex());
        }
        return indexes;
    }
    // Fills list to its limit; the indexes given.
    std::vector<int> Fill(DeviceListBase &list)
    {
        std::vector<int> indexes;
        while (list.CanAddDevice()) {
            indexes.push_back(list.AddDevice()->GetIndex());
        }
        return indexes;
    }

    std::string vmRoot;
    int powerState = cui::VMPower::STATE_OFF;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<TestDeviceMgr> mgr;
    dudo::Ctx cfgCtx;
};

const char kFull[] = "The maximum number of devices of this type has been reached";

TEST_F(CuiVmDeviceListTest, ListsFillToTheHostsLimitsAndThenRefuse)
{
    const struct {
        int type;
        const char *key;
    } cases[] = {
        {Device::TYPE_FLOPPY, "floppy/max"},        {Device::TYPE_SERIAL, "serial/max"},
        {Device::TYPE_PARALLEL, "parallel/max"},    {Device::TYPE_AUDIO, "audio/max"},
        {Device::TYPE_USB_CTLR, "usbCtlr/max"},     {Device::TYPE_IDE_CTLR, "ideDev/maxCtlr"},
        {Device::TYPE_SCSI_CTLR, "scsiDev/maxCtlr"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        DeviceListBase &list = List(c.type);
        int limit = Limit(c.key);
        ASSERT_GT(limit, 0);
        EXPECT_EQ(unsigned(limit), list.GetMaxDevices());
        std::vector<int> expected;
        for (int i = 0; i < limit; i++) {
            expected.push_back(i);
        }
        int added = 0;
        list.deviceAdded.connect([&](Device *d) { added += d->IsNew() ? 1 : 0; });
        EXPECT_EQ(expected, Fill(list));
        EXPECT_EQ(limit, added);
        EXPECT_FALSE(list.CanAddDevice());
        try {
            list.AddDevice();
            ADD_FAILURE() << "a full list took a device";
        } catch (const cui::Error &e) {
            EXPECT_EQ(kFull, std::string(e.what()));
        }
        EXPECT_EQ(size_t(limit), list.GetDevices().size());
        // Inserting into a full list leaves the device with its caller.
        cui::vmdevice::Floppy spare(mgr.get());
        EXPECT_THROW(list.InsertDevice(&spare), cui::Error);
        EXPECT_EQ(size_t(limit), list.GetDevices().size());
    }
}

TEST_F(CuiVmDeviceListTest, NetworkAdaptersFollowTheHardwareVersion)
{
    ASSERT_GE(Limit("nic/max"), 10);
    DeviceListBase &nics = List(Device::TYPE_NIC);
    const struct {
        int version;
        unsigned int adapters;
    } cases[] = {{5, 4}, {6, 10}, {4, 4}, {7, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        nics.Clear();
        mgr->SetHardwareVersion(cui::HardwareVersion(c.version, 1));
        EXPECT_EQ(c.adapters, nics.GetMaxDevices());
        EXPECT_EQ(c.adapters, Fill(nics).size());
        EXPECT_THROW(nics.AddDevice(), cui::Error);
    }
}

TEST_F(CuiVmDeviceListTest, BadHostLimitsGiveNoOrBoundedSlots)
{
    const struct {
        const char *value;
        unsigned int slots;
        const char *warning;
    } cases[] = {{"0", 0, nullptr},
                 {"-1", 0, "Device limit -1 of type 7 is negative"},
                 {"2147483647", 256, "Device limit 2147483647 of type 7 is beyond 256"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SetHostNode("cfgLimits/dev/floppy/max", c.value);
        LogCapture log;
        DeviceList<cui::vmdevice::Floppy> floppies(mgr.get(), Device::TYPE_FLOPPY, 0);
        EXPECT_EQ(c.slots, floppies.GetMaxDevices());
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
        EXPECT_EQ(c.slots != 0, floppies.CanAddDevice());
        if (c.slots == 0) {
            EXPECT_THROW(floppies.AddDevice(), cui::Error);
            EXPECT_EQ(nullptr, floppies.GetDeviceAt(0));
        } else {
            EXPECT_EQ(0, floppies.AddDevice()->GetIndex());
        }
    }
}

TEST_F(CuiVmDeviceListTest, APlaceRemovedWhilePoweredOnStaysReserved)
{
    mgr->stored[Device::TYPE_SERIAL] = {{"s0", 0, "dev/#a/"}, {"s1", 1, "dev/#b/"}};
    DeviceListBase &serials = List(Device::TYPE_SERIAL);
    serials.Load();
    ASSERT_EQ((std::vector<int>{0, 1}), Indexes(serials));
    powerState = cui::VMPower::STATE_ON;
    int reservedChanges = 0;
    serials.reservedChanged.connect([&] { reservedChanges++; });
    serials.RemoveDevice(serials.GetDeviceAt(0), true);
    EXPECT_TRUE(serials.IsReserved(0));
    EXPECT_EQ(1, reservedChanges);
    EXPECT_EQ("Reserved", serials.GetReservedName(0));
    // The next device takes another place, and with no other place free none is given.
    EXPECT_EQ(2, serials.AddDevice()->GetIndex());
    while (serials.CanAddDevice()) {
        EXPECT_NE(0, serials.AddDevice()->GetIndex());
    }
    EXPECT_EQ(nullptr, serials.GetDeviceAt(0));
    EXPECT_THROW(serials.AddDevice(), cui::Error);
    // A device added and removed while running was never written: nothing to reserve.
    Device *fresh = serials.GetDeviceAt(2);
    serials.RemoveDevice(fresh, true);
    EXPECT_FALSE(serials.IsReserved(2));
    EXPECT_EQ(2, serials.AddDevice()->GetIndex());
    // A load forgets the reservations.
    serials.Load();
    EXPECT_FALSE(serials.IsReserved(0));
}

TEST_F(CuiVmDeviceListTest, SaveWritesNewChangedAndRemovedDevicesOnly)
{
    mgr->stored[Device::TYPE_FLOPPY] = {{"f0", 0, "dev/#f0/"}};
    DeviceListBase &floppies = List(Device::TYPE_FLOPPY);
    floppies.Load();
    Device *loaded = floppies.GetDeviceAt(0);
    EXPECT_FALSE(loaded->IsDirty());
    Device *added = floppies.AddDevice();
    ASSERT_EQ(1, added->GetIndex());
    floppies.Save(cfgCtx);
    // The clean loaded device is not written; the new one gets a fresh element.
    EXPECT_EQ("", Cfg("dev/#f0/class"));
    std::string node = added->GetNodePath().c_str();
    ASSERT_EQ(0u, node.rfind("dev/#", 0)) << node;
    EXPECT_FALSE(added->IsNew());
    EXPECT_EQ("1", Cfg(node + "present"));
    EXPECT_EQ("floppy", Cfg(node + "class"));
    // A floppy is removable: its own save replaces the list's fixed media.
    EXPECT_EQ("removable", Cfg(node + "media"));
    EXPECT_EQ("1", Cfg(node + "class/floppy/ix"));
    // A second save keeps the element.
    added->SetName("A");
    floppies.Save(cfgCtx);
    EXPECT_EQ(node, added->GetNodePath().c_str());

    // Removing the loaded device marks its node; removing a never-saved one leaves none.
    floppies.RemoveDevice(loaded, true);
    Device *unsaved = floppies.AddDevice();
    ASSERT_EQ(0, unsaved->GetIndex());
    floppies.RemoveDevice(unsaved, true);
    added->SetDirty(false);
    floppies.Save(cfgCtx);
    EXPECT_EQ("0", Cfg("dev/#f0/present"));
    EXPECT_EQ("", Cfg("dev/#f0/class"));
}

TEST_F(CuiVmDeviceListTest, AnIdeControllerIsSavedWithoutANode)
{
    DeviceListBase &ides = List(Device::TYPE_IDE_CTLR);
    Device *ide = ides.AddDevice();
    ides.Save(cfgCtx);
    EXPECT_TRUE(ide->GetNodePath().empty());
    EXPECT_TRUE(ide->IsNew());
    EXPECT_EQ(0u, Elements("dev/#/"));
}

TEST_F(CuiVmDeviceListTest, KindsASideCannotWriteAreSkippedAndTheRestSaved)
{
    LogCapture log;
    DeviceListBase &usb = List(Device::TYPE_USB_DEV);
    Device *usbDevice = usb.AddDevice();
    usb.Save(cfgCtx);
    EXPECT_TRUE(usbDevice->IsNew());
    EXPECT_TRUE(log.contains("A usbDev device cannot be written to the configuration; skipped"));
    RemoteObjectList specs;
    usbDevice->SetDirty(true);
    usb.SaveQOR(specs);
    EXPECT_TRUE(log.contains("A usbDev device cannot be written to the server; skipped"));

    // On the remote side a network adapter is skipped, a floppy in the same save is not.
    DeviceListBase &nics = List(Device::TYPE_NIC);
    nics.AddDevice()->SetDirty(true);
    nics.AddDevice()->SetDirty(true);
    nics.SaveQOR(specs);
    EXPECT_EQ(2u, log.count("A nic device cannot be written to the server; skipped"));
    DeviceListBase &floppies = List(Device::TYPE_FLOPPY);
    floppies.AddDevice()->SetDirty(true);
    floppies.SaveQOR(specs);
    EXPECT_FALSE(log.contains("A floppy device cannot"));
    // A network adapter is written to the configuration.
    nics.Save(cfgCtx);
    EXPECT_EQ("nic", Cfg(std::string(nics.GetDevices()[1]->GetNodePath().c_str()) + "class"));
}

TEST_F(CuiVmDeviceListTest, LoadGivesSlotsAndCleanDevices)
{
    mgr->stored[Device::TYPE_PARALLEL] = {
        {"p2", 2, "dev/#2/"}, {"p0", 0, "dev/#0/"}, {"twin", 2, "dev/#3/"}};
    DeviceListBase &ports = List(Device::TYPE_PARALLEL);
    ports.AddDevice();
    int changes = 0;
    ports.changed.connect([&] { changes++; });
    LogCapture log;
    ports.Load();
    EXPECT_EQ(1, changes);
    ASSERT_EQ(3u, ports.GetDevices().size());
    EXPECT_EQ("p2", ports.GetDeviceAt(2)->GetKey());
    EXPECT_EQ("p0", ports.GetDeviceAt(0)->GetKey());
    EXPECT_EQ(nullptr, ports.GetDeviceAt(1));
    EXPECT_TRUE(log.contains("Device twin has index 2, which is taken")) << log.text();
    for (Device *d : ports.GetDevices()) {
        EXPECT_FALSE(d->IsDirty());
        EXPECT_FALSE(d->IsNew());
    }
    EXPECT_EQ("Parallel Port 3", ports.GetDeviceAt(2)->GetName());
    EXPECT_EQ(ports.GetDeviceAt(2), mgr->FindDevice("p2"));
}

TEST_F(CuiVmDeviceListTest, IndexChangesMoveTheSlotAndCopiesKeepPlaces)
{
    mgr->stored[Device::TYPE_FLOPPY] = {{"f1", 1, "dev/#1/"}};
    DeviceListBase &floppies = List(Device::TYPE_FLOPPY);
    floppies.Load();
    Device *f = floppies.GetDeviceAt(1);
    std::vector<int> moves;
    floppies.deviceIndexChanged.connect([&](Device *d, int old) {
        EXPECT_EQ(f, d);
        moves.push_back(old);
    });
    f->SetIndex(0);
    EXPECT_EQ(std::vector<int>{1}, moves);
    EXPECT_EQ(f, floppies.GetDeviceAt(0));
    EXPECT_EQ(nullptr, floppies.GetDeviceAt(1));
    EXPECT_EQ("Floppy", f->GetName());

    powerState = cui::VMPower::STATE_ON;
    floppies.AddDevice();
    floppies.RemoveDevice(f, true);
    DeviceList<cui::vmdevice::Floppy> copy(mgr.get(), Device::TYPE_FLOPPY, 1);
    copy.CopyDevicesFrom(floppies, nullptr);
    EXPECT_EQ(floppies.GetMaxDevices(), copy.GetMaxDevices());
    EXPECT_TRUE(copy.IsReserved(0));
    ASSERT_EQ(1u, copy.GetDevices().size());
    EXPECT_NE(floppies.GetDeviceAt(1), copy.GetDeviceAt(1));
    EXPECT_EQ(copy.GetDevices()[0], copy.GetDeviceAt(1));
    copy.Save(cfgCtx);
    EXPECT_EQ("0", Cfg("dev/#1/present"));
}

// Random additions and removals, with the VM running or not, never put a device outside the
// list's places or two in one place.
TEST_F(CuiVmDeviceListTest, TenThousandCyclesKeepIndexesWithinTheLimit)
{
    DeviceListBase &nics = List(Device::TYPE_NIC);
    mgr->SetHardwareVersion(cui::HardwareVersion(5, 1));
    std::mt19937 random(128);
    for (int cycle = 0; cycle < 10000; cycle++) {
        powerState = random() % 2 ? cui::VMPower::STATE_ON : cui::VMPower::STATE_OFF;
        if (random() % 7 == 0) {
            nics.ClearReserved();
        }
        if (nics.CanAddDevice() && random() % 2) {
            Device *d = nics.AddDevice();
            if (random() % 2) {
                d->SetIsNew(false);
                d->SetNodePath("dev/#x/");
            }
        } else if (!nics.GetDevices().empty()) {
            auto &devices = nics.GetDevices();
            nics.RemoveDevice(devices[random() % devices.size()], true);
        }
        std::set<int> seen;
        for (Device *d : nics.GetDevices()) {
            ASSERT_GE(d->GetIndex(), 0);
            ASSERT_LT(d->GetIndex(), 4);
            ASSERT_TRUE(seen.insert(d->GetIndex()).second);
            ASSERT_EQ(d, nics.GetDeviceAt(d->GetIndex()));
        }
    }
}

// Node names, ordinals and renumbering of drives on controllers.
TEST_F(CuiVmDeviceListTest, DrivesAreNamedAfterTheirControllerAndUnit)
{
    const struct {
        bool scsi;
        int controller, index, unit;
        const char *name;
    } cases[] = {{true, 1, 3, -1, "scsi1:3"},
                 {true, 1, 3, 5, "scsi1:5"},
                 {false, 0, 1, -1, "ide0:1"},
                 {false, 1, 0, 0, "ide1:0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Controller> ctlr;
        if (c.scsi) {
            ctlr = std::make_unique<cui::vmdevice::SCSICtlr>(mgr.get());
        } else {
            ctlr = std::make_unique<cui::vmdevice::IDECtlr>(mgr.get());
        }
        ctlr->SetIndex(c.controller);
        TestDrive drive(mgr.get(), ctlr.get());
        drive.SetIndex(c.index);
        drive.SetUnitNumber(c.unit);
        EXPECT_EQ(c.name, drive.GetNodeName());
        EXPECT_EQ(c.name, drive.GetDefaultName());
    }
    // Renumbering the controller renames its drives; a drive moved elsewhere stops following.
    cui::vmdevice::SCSICtlr first(mgr.get()), second(mgr.get());
    TestDrive drive(mgr.get(), &first);
    drive.SetIndex(2);
    first.SetIndex(1);
    EXPECT_EQ("scsi1:2", drive.GetDefaultName());
    drive.SetController(&second);
    EXPECT_EQ("scsi0:2", drive.GetDefaultName());
    first.SetIndex(3);
    EXPECT_EQ("scsi0:2", drive.GetDefaultName());
    second.SetIndex(2);
    EXPECT_EQ("scsi2:2", drive.GetDefaultName());
}

TEST_F(CuiVmDeviceListTest, OrdinalsCountIdeBeforeScsiWhateverTheCreationOrder)
{
    auto *scsi = new cui::vmdevice::SCSICtlr(mgr.get());
    auto *ide = new cui::vmdevice::IDECtlr(mgr.get());
    List(Device::TYPE_SCSI_CTLR).InsertDevice(scsi);
    List(Device::TYPE_IDE_CTLR).InsertDevice(ide);
    auto *onScsi = new TestDrive(mgr.get(), scsi);
    onScsi->SetKey("scsi0:0");
    scsi->InsertDevice(onScsi);
    auto *disk = new TestDrive(mgr.get(), ide, Device::TYPE_DISK);
    disk->SetKey("ide0:0");
    ide->InsertDevice(disk);
    auto *onIde = new TestDrive(mgr.get(), ide);
    onIde->SetKey("ide0:1");
    ide->InsertDevice(onIde);

    EXPECT_EQ(1, onIde->GetTypeOrdinal(Device::TYPE_CDROM));
    EXPECT_EQ(2, onScsi->GetTypeOrdinal(Device::TYPE_CDROM));
    EXPECT_EQ(1, disk->GetTypeOrdinal(Device::TYPE_DISK));
    // Counted up to the device itself, of whatever type.
    EXPECT_EQ(0, disk->GetTypeOrdinal(Device::TYPE_CDROM));
    TestDrive stranger(mgr.get(), ide);
    stranger.SetKey("nowhere");
    EXPECT_EQ(2, stranger.GetTypeOrdinal(Device::TYPE_CDROM));
    EXPECT_EQ(onScsi, mgr->FindDevice("scsi0:0"));
}

// A VM process's connection state for a removable device.
class CuiRemovableDeviceTest : public CuiVmDeviceListTest {
protected:
    void PublishRemoteDevice(const std::string &key, const std::string &state)
    {
        std::string element = NewElement(vmRoot, "rux/remDev/#");
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (element + "key").c_str(), key.c_str());
        Dudo_Set(ctx, (element + "connectState/val").c_str(), state.c_str());
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    // The connection requests beside the editable configuration.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> keys;
        for (dudo::ChildIterator it = cfgCtx["../remDev/#/"].Iterate(); it.IsValid(); ++it) {
            keys.push_back(std::string(utf::string(cfgCtx[*it + "key/"]).c_str()) + "=" +
                           utf::string(cfgCtx[*it + "connected/"]).c_str());
        }
        return keys;
    }
    TestDrive *Drive(const char *key)
    {
        auto *drive = new TestDrive(mgr.get(), nullptr);
        drive->SetKey(key);
        drive->SetNodePath("dev/#d/");
        drives.emplace_back(drive);
        return drive;
    }
    void SetUp() override
    {
        CuiVmDeviceListTest::SetUp();
        cfgCtx["dev/#d/media/"] = "removable";
        cfgCtx["dev/#d/media/removable/startConnected/"] = false;
    }
    std::vector<std::unique_ptr<TestDrive>> drives;
};

TEST_F(CuiRemovableDeviceTest, LoadReadsTheRunningVMsState)
{
    PublishRemoteDevice("ide1:0", "connected");
    PublishRemoteDevice("ide1:1", "disconnected");
    const struct {
        const char *key;
        bool connected;
    } cases[] = {{"ide1:0", true}, {"ide1:1", false}, {"sata0:0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        TestDrive *drive = Drive(c.key);
        drive->SetConnected(!c.connected);
        drive->Load(cfgCtx, "dev/#d/class/cdrom/");
        EXPECT_FALSE(drive->GetStartConnected());
        EXPECT_EQ(c.connected, drive->IsConnected());
    }
    // A node kept as fixed media leaves the start-connected flag as it was.
    cfgCtx["dev/#e/media/"] = "fixed";
    TestDrive *fixed = Drive("ide1:0");
    fixed->SetNodePath("dev/#e/");
    fixed->Load(cfgCtx, "dev/#e/class/cdrom/");
    EXPECT_TRUE(fixed->GetStartConnected());
    EXPECT_TRUE(fixed->IsConnected());
    std::string found = vm->FindRemoteDevicePath("ide1:1").c_str();
    EXPECT_EQ(0u, found.rfind(vmRoot + "rux/remDev/#", 0)) << found;
    EXPECT_EQ("ide1:1", Get(found + "key"));
    EXPECT_EQ("", vm->FindRemoteDevicePath("sata0:0"));
}

TEST_F(CuiRemovableDeviceTest, AnUnreadableStateIsLoggedAndDisconnected)
{
    cui::VM elsewhere("/nowhere/#0/");
    TestDeviceMgr stray(&elsewhere);
    TestDrive drive(&stray, nullptr);
    drive.SetKey("ide1:0");
    drive.SetNodePath("dev/#d/");
    drive.SetConnected(true);
    LogCapture log;
    drive.Load(cfgCtx, "dev/#d/class/cdrom/");
    EXPECT_TRUE(log.contains("Error getting device connected state: ")) << log.text();
    EXPECT_FALSE(drive.IsConnected());
}

TEST_F(CuiRemovableDeviceTest, ConnectionRequestsAreWrittenOnlyWhileRunningAndReused)
{
    std::string cfgPath = cfgCtx->GetCurrentPath().c_str();
    TestDrive *drive = Drive("ide1:0");
    drive->SetStartConnected(false);
    drive->Save(cfgCtx, "dev/#d/class/cdrom/");
    EXPECT_EQ("removable", Cfg("dev/#d/media"));
    EXPECT_EQ("0", Cfg("dev/#d/media/removable/startConnected"));
    EXPECT_TRUE(Requests().empty());

    powerState = cui::VMPower::STATE_ON;
    drive->SetConnected(true);
    drive->Save(cfgCtx, "dev/#d/class/cdrom/");
    EXPECT_EQ(std::vector<std::string>{"ide1:0=1"}, Requests());
    drive->SetConnected(false);
    drive->Save(cfgCtx, "dev/#d/class/cdrom/");
    EXPECT_EQ(std::vector<std::string>{"ide1:0=0"}, Requests());
    // The save leaves the context where it was.
    EXPECT_EQ(cfgPath, std::string(cfgCtx->GetCurrentPath().c_str()));
    EXPECT_EQ("removable", Cfg("dev/#d/media"));

    // A device without a key asks for nothing.
    TestDrive *keyless = Drive("");
    keyless->Save(cfgCtx, "dev/#d/class/cdrom/");
    EXPECT_EQ(std::vector<std::string>{"ide1:0=0"}, Requests());
}

TEST_F(CuiRemovableDeviceTest, TheListWritesTheMediaOfRemovableDevices)
{
    auto *ide = new cui::vmdevice::IDECtlr(mgr.get());
    List(Device::TYPE_IDE_CTLR).InsertDevice(ide);
    auto *drive = new TestDrive(mgr.get(), ide);
    drive->SetKey("ide0:0");
    drive->SetStartConnected(false);
    ide->InsertDevice(drive);
    static_cast<DeviceListBase *>(ide)->Save(cfgCtx);
    std::string node = drive->GetNodePath().c_str();
    EXPECT_EQ("removable", Cfg(node + "media"));
    EXPECT_EQ("0", Cfg(node + "media/removable/startConnected"));
    EXPECT_EQ("ideDev", Cfg(node + "class"));
    EXPECT_EQ("0", Cfg(node + "class/ideDev/ix"));
}

TEST_F(CuiRemovableDeviceTest, RemoteConnectInfoRoundTripsAndBadObjectsChangeNothing)
{
    TestDrive *drive = Drive("3000");
    auto object = cui::NewGObject(tessel_qor_vm_device_virtual_cdrom_get_type());
    // No connect info, or an object of another kind, leaves the flags alone.
    drive->LoadQOR(object);
    gmorel::SetObjectProperty(object->gobj(), "connectable",
                              cui::NewGObject(tessel_qor_description_get_type()));
    drive->LoadQOR(object);
    drive->LoadQOR(RemoteObject());
    EXPECT_TRUE(drive->GetStartConnected());
    EXPECT_TRUE(drive->GetAllowGuestControl());
    EXPECT_FALSE(drive->IsConnected());

    drive->SetConnected(true);
    drive->SetAllowGuestControl(false);
    auto saved = cui::NewGObject(tessel_qor_vm_device_virtual_cdrom_get_type());
    drive->SaveConnectInfoQOR(saved);
    auto info = gmorel::GetObjectProperty(saved->gobj(), "connectable");
    ASSERT_TRUE(
        gmorel::IsA(info->gobj(), tessel_qor_vm_device_virtual_device_connect_info_get_type()));
    EXPECT_TRUE(gmorel::GetBoolProperty(info->gobj(), "startConnected"));
    EXPECT_TRUE(gmorel::GetBoolProperty(info->gobj(), "connected"));
    EXPECT_FALSE(gmorel::GetBoolProperty(info->gobj(), "allowGuestControl"));

    TestDrive *other = Drive("3001");
    int changes = 0;
    other->changed.connect([&] { changes++; });
    other->LoadQOR(saved);
    EXPECT_TRUE(other->IsConnected());
    EXPECT_FALSE(other->GetAllowGuestControl());
    EXPECT_EQ(2, changes);
}

}  // namespace

// Against the VM process: it publishes an element per removable device of its configuration
// and applies the connection requests a configuration change carries.
class CuiRemovableDevicePeerTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
        std::string cfg = home.dir().write("vms/vm1/vm1.rux",
                                           "config.version = \"8\"\n"
                                           "ide1:0.present = \"TRUE\"\n"
                                           "ide1:0.deviceType = \"cdrom-image\"\n"
                                           "ide1:0.fileName = \"a.iso\"\n"
                                           "ide1:0.startConnected = \"TRUE\"\n"
                                           "floppy0.present = \"TRUE\"\n"
                                           "floppy0.startConnected = \"FALSE\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        logPath = home.path() + "/vms/vm1/ombrix.log";
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        mgr = std::make_unique<TestDeviceMgr>(vm.get());
    }
    void TearDown() override
    {
        mgr.reset();
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    bool Connected(const char *key)
    {
        TestDrive drive(mgr.get(), nullptr);
        drive.SetKey(key);
        drive.SetNodePath(("rux/cfgState/val/" + Element(key)).c_str());
        dudo::Ctx vmCtx = cui::NewCtx();
        vmCtx->SetCurrentPath(vmRoot.c_str());
        drive.Load(vmCtx, "");
        return drive.IsConnected();
    }
    // The configuration's element of the device with key, relative to the values.
    std::string Element(const std::string &key)
    {
        std::string dev = vmRoot + "rux/cfgState/val/dev/";
        char child[DUDO_PATH_BUF_SIZE];
        for (DudoRet r = Dudo_GetFirstChild(ctx, dev.c_str(), child); r == DUDO_S_OK;
             r = Dudo_GetNextSibling(ctx, child, child)) {
            std::string element = child;
            if (Get(element + "key") == key) {
                return element.substr(element.rfind("dev/#"));
            }
        }
        return "dev/#none/";
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string vmRoot;
    std::string logPath;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<TestDeviceMgr> mgr;
};

TEST_F(CuiRemovableDevicePeerTest, DrivesReadTheStatesTheVMProcessPublishes)
{
    EXPECT_TRUE(Connected("ide1:0"));
    EXPECT_FALSE(Connected("floppy0"));
    // A device the configuration does not have has no element.
    EXPECT_EQ("", vm->FindRemoteDevicePath("ide0:0"));
}

TEST_F(CuiRemovableDevicePeerTest, AConnectionRequestReachesTheVMProcess)
{
    std::string floppy = vm->FindRemoteDevicePath("floppy0").c_str();
    ASSERT_FALSE(floppy.empty());
    // A configuration request carrying the whole configuration and one connection request,
    // as the host services pass on a configuration change.
    std::string base = vmRoot + "rux/cfgState/";
    std::string request = NewElement(base, "req/#");
    ASSERT_EQ(DUDO_S_OK,
              Dudo_CopyTreeForce(ctx, ctx, (base + "val").c_str(), (request + "val").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    Dudo_Set(ctx, (request + "param/remDev/#1/key").c_str(), "floppy0");
    Dudo_Set(ctx, (request + "param/remDev/#1/connected").c_str(), "1");
    Dudo_Set(ctx, (base + "new").c_str(), request.c_str());
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Get(floppy + "connectState/val") == "connected"; }));
    EXPECT_TRUE(Connected("floppy0"));
    EXPECT_TRUE(FileHasLine(logPath, "remote device floppy0 connected: OK")) << logPath;
    // The reload kept the elements.
    EXPECT_EQ(floppy, vm->FindRemoteDevicePath("floppy0").c_str());
}
