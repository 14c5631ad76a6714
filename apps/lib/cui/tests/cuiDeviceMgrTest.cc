// The device manager on the host services' own limits: the lists a host gives, what a host
// change keeps and drops, the tracked hardware version and guest OS, and lookups by key.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiVM.h"
#include "cuiVMStatusDUDO.h"
#include "logCapture.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"
#include "vmdeviceSound.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::DeviceListBase;

// Type numbers that have a list, in the order the manager keeps them. The gaps are types without
// one, among them 17, the CD/DVD drive.
const std::vector<int> kListTypes = {0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 15, 18};

// Starts each test with a manager that has neither VM nor host, so a test must call SetHost before
// it asks for lists or appends devices.
class CuiDeviceMgrTest : public CuiHostModelTest {
protected:
    void TearDown() override
    {
        // The manager refers to the host that the base fixture looks after, so it has to go before
        // the base tears down.
        mgr.reset();
        CuiHostModelTest::TearDown();
    }
    // Reads the limit from the host's tree, so the expected values follow the machine the test
    // runs on. A node that is not a number makes std::stoi throw and fails the test.
    int HostLimit(const std::string &key)
    {
        return std::stoi(Get(hostRoot + "cfgLimits/dev/" + key));
    }
    // A device of the list's kind with the key, appended as a loader would.
    Device *Append(int type, const char *key)
    {
        // Needs a type that has a list: for others, or without a host, the pointer is null.
        DeviceListBase *list = mgr->GetDeviceList(type).Get();
        Device *device = list->NewDevice(nullptr);
        device->SetKey(key);
        list->AppendDevice(device);
        // The pointer is for comparison only; the tests leave deletion to the list.
        return device;
    }
    std::unique_ptr<cui::DeviceMgr> mgr = std::make_unique<cui::DeviceMgr>(nullptr);
    int hostChanges = 0;
};

TEST_F(CuiDeviceMgrTest, AHostGivesThirteenListsInTypeOrderWithItsLimits)
{
    // Connected before SetHost so that the first change from no host is counted.
    mgr->hostChanged.connect([this] { hostChanges++; });
    mgr->SetHost(Local());
    EXPECT_EQ(1, hostChanges);
    EXPECT_EQ(Local(), mgr->GetHost());

    std::vector<int> types;
    for (const cui::DeviceMgr::ListPtr &list : mgr->GetAllDeviceLists()) {
        // Asserted, not expected, because the next lines dereference the pointer.
        ASSERT_TRUE(list);
        types.push_back(list->GetDeviceType());
        EXPECT_EQ(mgr.get(), list->GetDeviceMgr());
    }
    EXPECT_EQ(kListTypes, types);
    // The gaps in the type order and the values just outside it give a null pointer rather than an
    // error.
    for (int type : {4, 5, 6, 14, 16, 17, 19, -1}) {
        EXPECT_FALSE(mgr->GetDeviceList(type)) << type;
    }

    // The first five limits are fixed numbers; the others must equal what the host's tree says.
    const struct {
        int type;
        unsigned int max;
    } limits[] = {
        {Device::TYPE_VCPU, 1},
        {Device::TYPE_MEMORY, 1},
        {Device::TYPE_SVGA, 1},
        {Device::TYPE_VMCI, 1},
        {Device::TYPE_USB_DEV, 20},
        {Device::TYPE_IDE_CTLR, unsigned(HostLimit("ideDev/maxCtlr"))},
        {Device::TYPE_SCSI_CTLR, unsigned(HostLimit("scsiDev/maxCtlr"))},
        {Device::TYPE_FLOPPY, unsigned(HostLimit("floppy/max"))},
        {Device::TYPE_SERIAL, unsigned(HostLimit("serial/max"))},
        {Device::TYPE_PARALLEL, unsigned(HostLimit("parallel/max"))},
        {Device::TYPE_AUDIO, unsigned(HostLimit("audio/max"))},
        {Device::TYPE_USB_CTLR, unsigned(HostLimit("usbCtlr/max"))},
    };
    for (const auto &l : limits) {
        EXPECT_EQ(l.max, mgr->GetDeviceList(l.type)->GetMaxDevices()) << l.type;
    }
    // The host's controller limits are real counts, not the one-device lists' 1.
    EXPECT_GT(HostLimit("ideDev/maxCtlr"), 1);
    EXPECT_GT(HostLimit("scsiDev/maxCtlr"), 1);
}

TEST_F(CuiDeviceMgrTest, TheSameHostAgainKeepsListsDevicesAndPointers)
{
    mgr->SetHost(Local());
    Device *nic = Append(Device::TYPE_NIC, "4000");
    // A list pointer turns null when its list is deleted, so checking it later shows that the list
    // itself survived, not merely that an equal one was built.
    cui::DeviceMgr::ListPtr nics = mgr->GetDeviceList(Device::TYPE_NIC);
    // Connected after the first SetHost, so a count of zero speaks for the repeated call alone.
    mgr->hostChanged.connect([this] { hostChanges++; });
    mgr->SetHost(Local());
    EXPECT_EQ(0, hostChanges);
    EXPECT_TRUE(nics);
    EXPECT_EQ(nics.Get(), mgr->GetDeviceList(Device::TYPE_NIC).Get());
    EXPECT_EQ(nic, mgr->FindDevice("4000"));
}

TEST_F(CuiDeviceMgrTest, ANullHostDeletesEveryListAndNullsItsPointersOnce)
{
    mgr->SetHost(Local());
    Append(Device::TYPE_AUDIO, "5000");
    // Copies the pointers before the change. The manager's own collection is empty afterwards, and
    // these copies show that the lists were really deleted.
    std::list<cui::DeviceMgr::ListPtr> before = mgr->GetAllDeviceLists();
    mgr->hostChanged.connect([this] { hostChanges++; });
    mgr->SetHost(nullptr);
    EXPECT_EQ(1, hostChanges);
    EXPECT_EQ(nullptr, mgr->GetHost());
    for (const cui::DeviceMgr::ListPtr &list : before) {
        EXPECT_FALSE(list);
    }
    // Covers each type with a list, the gaps, and one value beyond either end.
    for (int type = -1; type <= 19; type++) {
        EXPECT_FALSE(mgr->GetDeviceList(type)) << type;
    }
    EXPECT_TRUE(mgr->GetAllDeviceLists().empty());
    EXPECT_EQ(nullptr, mgr->FindDevice("5000"));
    // A second null host is no change.
    mgr->SetHost(nullptr);
    EXPECT_EQ(1, hostChanges);
}

TEST_F(CuiDeviceMgrTest, FindDevicePrefersTheLowerTypeAndThrowsForAListDestroyedBehindIt)
{
    mgr->SetHost(Local());
    // The sound device is appended before the NIC with the same key, so finding the NIC cannot be
    // due to the order of appending.
    Device *sound = Append(Device::TYPE_AUDIO, "7");
    Device *nic = Append(Device::TYPE_NIC, "7");
    Append(Device::TYPE_NIC, "8");
    EXPECT_EQ(nic, mgr->FindDevice("7"));
    EXPECT_NE(sound, mgr->FindDevice("7"));
    EXPECT_EQ(nullptr, mgr->FindDevice("9"));
    EXPECT_EQ(nullptr, mgr->FindDevice(""));

    // Deletes the list without telling the manager. Its entry stays in the collection as a null
    // pointer, and a search that reaches it throws instead of skipping it.
    delete mgr->GetDeviceList(Device::TYPE_NIC).Get();
    EXPECT_FALSE(mgr->GetDeviceList(Device::TYPE_NIC));
    EXPECT_THROW(mgr->FindDevice("7"), cui::NullPointerError);
    int nulls = 0;
    for (const cui::DeviceMgr::ListPtr &list : mgr->GetAllDeviceLists()) {
        nulls += list ? 0 : 1;
    }
    // Exactly one entry is null, so the other lists are unaffected.
    EXPECT_EQ(1, nulls);
    // The manager's destruction skips the list it no longer has.
}

TEST_F(CuiDeviceMgrTest, TheHardwareVersionChangesOnlyWithItsNumber)
{
    // The defaults before anything is set: version 7, hosted.
    EXPECT_EQ(7, mgr->GetHardwareVersion().GetVersion());
    EXPECT_NE(0, mgr->GetHardwareVersion().IsHosted());
    int changes = 0;
    mgr->hardwareVersionChanged.connect([&] { changes++; });
    // The steps run on one manager and build on each other; changes is the running total, not the
    // count per step.
    const struct {
        int version, hosted;
        int changes;
        int storedHosted;
    } steps[] = {
        {4, 1, 1, 1},                // 7 -> 4
        {4, 0, 1, 1},                // the hosted flag alone is ignored
        {7, 0, 2, 1},                // from version 6 on the flag reads hosted
        {7, 1, 2, 1}, {4, 0, 3, 0},  // 7 -> 4 copies the flag with the number
    };
    for (const auto &s : steps) {
        // For example, 4/0 after 4/1 emits nothing and leaves the flag at 1, while the last step,
        // 4/0 after 7, emits and stores 0.
        mgr->SetHardwareVersion(cui::HardwareVersion(s.version, s.hosted));
        EXPECT_EQ(s.changes, changes) << s.version << "/" << s.hosted;
        EXPECT_EQ(s.version, mgr->GetHardwareVersion().GetVersion());
        EXPECT_EQ(s.storedHosted != 0, mgr->GetHardwareVersion().IsHosted() != 0);
    }
}

TEST_F(CuiDeviceMgrTest, EverySetGuestOSEmitsAndCopiesTheWholeDescriptor)
{
    EXPECT_EQ(utf::string(), mgr->GetGuestOS().key);
    EXPECT_EQ(0, mgr->GetGuestOS().memMaxMb);
    int changes = 0;
    mgr->guestOSChanged.connect([&] { changes++; });
    cui::GuestOSInfo info = Local()->GetGuestOSTable()->GetGuestOSByKey("other", 0);
    // Altered after the lookup, so the value read back proves that the descriptor passed in was
    // copied, not looked up again by its key.
    info.memMaxMb = 4096;
    mgr->SetGuestOS(info);
    // The same descriptor again still emits, unlike a repeated hardware version or host.
    mgr->SetGuestOS(info);
    EXPECT_EQ(2, changes);
    EXPECT_EQ(info.key, mgr->GetGuestOS().key);
    EXPECT_EQ(info.name, mgr->GetGuestOS().name);
    EXPECT_EQ(4096, mgr->GetGuestOS().memMaxMb);
}

TEST_F(CuiDeviceMgrTest, ControllerLimitsOutsideACountBuildUsableLists)
{
    // Zero means no controllers and is accepted silently, a negative limit counts as zero with a
    // warning, and the largest int is cut down to a bounded count.
    const struct {
        const char *value;
        bool none;
        bool warns;
    } cases[] = {
        {"0", true, false},
        {"-1", true, true},
        {"2147483647", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SetHostNode("cfgLimits/dev/ideDev/maxCtlr", c.value);
        SetHostNode("cfgLimits/dev/scsiDev/maxCtlr", c.value);
        SetHostNode("cfgLimits/dev/nic/max", c.value);
        // Confirms that the override reached the tree; otherwise the checks would run on the
        // host's ordinary limit.
        ASSERT_EQ(std::string(c.value), Get(hostRoot + "cfgLimits/dev/ideDev/maxCtlr"));
        // A new capture for each case, started before the lists are built, so a warning from an
        // earlier case cannot be mistaken for this one's.
        ombrix::test::LogCapture log;
        // Lists take their limits when a host is set, and setting the same host again keeps the
        // old lists, so each case needs a new manager.
        auto m = std::make_unique<cui::DeviceMgr>(nullptr);
        m->SetHost(Local());
        unsigned int ide = m->GetDeviceList(Device::TYPE_IDE_CTLR)->GetMaxDevices();
        unsigned int scsi = m->GetDeviceList(Device::TYPE_SCSI_CTLR)->GetMaxDevices();
        if (c.none) {
            EXPECT_EQ(0u, ide);
            EXPECT_EQ(0u, scsi);
        } else {
            // Bounded, not 2^31 index slots.
            EXPECT_GT(ide, 0u);
            EXPECT_LT(ide, 1u << 16);
            EXPECT_LT(scsi, 1u << 16);
        }
        EXPECT_EQ(c.warns, log.text().find("is negative") != std::string::npos);
        // The lists take and drop devices all the same.
        DeviceListBase *nics = m->GetDeviceList(Device::TYPE_NIC).Get();
        // Appending works even where the NIC limit is zero or negative.
        nics->AppendDevice(nics->NewDevice(nullptr));
        // Destroys the lists with the device still in one of them, inside the case that built
        // them.
        m.reset();
    }
}

// A VM whose status aspect the test drives through the database.
class StatusVM : public cui::VM {
public:
    StatusVM(const std::string &path, const dudo::Ctx &ctx) : cui::VM(path.c_str())
    {
        mStatus = std::make_unique<cui::VMStatusDUDO>(ctx, this);
    }
    // The status was given a pointer to this VM, so it is released while the derived object still
    // exists, before the base destructor runs.
    ~StatusVM() override { mStatus.reset(); }
    cui::VMStatus *GetStatus() override { return mStatus.get(); }
    // A fixed path that the test expects back from the manager's GetCfgPath().
    utf::string GetCfgPath() const override { return "/vms/a/a.rux"; }

private:
    std::unique_ptr<cui::VMStatusDUDO> mStatus;
};

TEST_F(CuiDeviceMgrTest, AManagerOfAVMTakesItsContextAndFollowsItsStatus)
{
    const std::string vmPath = "/vm/#dm/";
    StatusVM vm(vmPath, root);
    // The manager gets its host from the VM here; there is no SetHost call. The VM is a local and
    // the manager a fixture member, so the manager has to be reset before the test returns.
    mgr = std::make_unique<cui::DeviceMgr>(&vm);
    EXPECT_EQ(&vm, mgr->GetVM());
    EXPECT_EQ(Local(), mgr->GetHost());
    EXPECT_EQ(utf::string("/vms/a/a.rux"), mgr->GetCfgPath());
    EXPECT_EQ(nullptr, mgr->GetDlgMgr());
    EXPECT_EQ(nullptr, mgr->GetRemoteDeviceMgr());
    EXPECT_EQ(kListTypes.size(), mgr->GetAllDeviceLists().size());
    // Nothing is read until the status reports.
    EXPECT_EQ(7, mgr->GetHardwareVersion().GetVersion());
    EXPECT_EQ(utf::string(), mgr->GetGuestOS().key);

    int versions = 0, guests = 0;
    mgr->hardwareVersionChanged.connect([&] { versions++; });
    mgr->guestOSChanged.connect([&] { guests++; });
    // Must differ from the default 7, since an unchanged number would emit nothing and the wait
    // would not end in success.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmPath + "rux/hwVersion").c_str(), "4"));
    // The status reports the database change later, so the loop has to run before the manager can
    // be checked.
    ASSERT_TRUE(RunUntil([&] { return versions == 1; }));
    EXPECT_EQ(4, mgr->GetHardwareVersion().GetVersion());
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmPath + "rux/cfgState/val/guestOS").c_str(), "other"));
    ASSERT_TRUE(RunUntil([&] { return guests == 1; }));
    EXPECT_EQ(utf::string("other"), mgr->GetGuestOS().key);

    // A destroyed manager leaves nothing connected to the status (ASan would see its slot).
    mgr.reset();
    int reported = 0;
    // A listener directly on the status shows when the new version was reported; without it, an
    // unchanged count could just mean that nothing had arrived yet.
    vm.GetStatus()->hardwareVersionChanged.connect([&] { reported++; });
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmPath + "rux/hwVersion").c_str(), "7"));
    ASSERT_TRUE(RunUntil([&] { return reported == 1; }));
    EXPECT_EQ(1, versions);
}

}  // namespace
