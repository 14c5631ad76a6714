// The devices a running VM offers in its menus and their toggles, over the host services and
// the VM process stand-in: the list's order, connecting and disconnecting through a saved
// configuration, the question for another console's device and the client backing of a VM
// on a remote server.
#include <memory>
#include <string>
#include <vector>

#include "cuiText.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMPower.h"
#include "cuiVMObjectFixture.h"
#include "dudoError.h"
#include "logCapture.h"
#include "vmdeviceDevice.h"

namespace {

using cui::vmdevice::Device;

// Each test writes a configuration, has the VM managed and usually powered on, opens the fixture's
// vm object on it and calls that object's device methods. Effects come back through the event
// loop, so most tests act, run the loop until a condition holds and then check. Results are read
// from the VM's device list, the VM process's log, the configuration file, and the recorded errors
// and dialogs. The device lookups go through vm, so Open has to come before them.
const char kDrives[] =
    "ide1:0.present = \"TRUE\"\n"
    "ide1:0.deviceType = \"cdrom-image\"\n"
    "ide1:0.fileName = \"a.iso\"\n"
    "ide1:0.startConnected = \"TRUE\"\n"
    "floppy0.present = \"TRUE\"\n"
    "floppy0.startConnected = \"FALSE\"\n"
    "ethernet0.present = \"TRUE\"\n";

// A drive of the client machine, connected in the VM, that no console of this process serves.
const char kClientDrive[] =
    "ide1:1.present = \"TRUE\"\n"
    "ide1:1.deviceType = \"cdrom-raw\"\n"
    "ide1:1.clientDevice = \"TRUE\"\n"
    "ide1:1.fileName = \"auto detect\"\n"
    "ide1:1.startConnected = \"TRUE\"\n";

// Switches for the VM process, one per USB device. The first starts connected and the second
// disconnected, which the list test reads back in that order.
const std::vector<std::string> kUSB = {
    "ombrix.test.usb1=Stick:1-2:0:0:connected:3:info:2",
    "ombrix.test.usb2=Camera:1-3:0:0:disconnected:0:info:3",
};

// Builds the expected message through the same localisation and formatting helpers, so the
// comparisons don't depend on a literal of the finished text.
std::string ToggleError(const std::string &detail)
{
    // Format's result is a temporary. The trailing c_str() is copied into the returned std::string
    // before that temporary is destroyed.
    return cui::Format(cui::GetLocalString("@&!*@*@(msg.cui.VM.toggleRemDevError)Error toggling "
                                           "removable device: %s")
                           .c_str(),
                       detail.c_str())
        .c_str();
}

// The lookups keep no copy of the device list. They ask vm again on each call, which is what lets
// a RunUntil condition see a change arrive.
class CuiVMDevicesTest : public CuiVMObjectTest {
protected:
    // The order matters: the configuration must be managed before power-on, and the VM is opened
    // last. A null cnx opens the VM as a local one, while the tests for a remote server pass
    // serverCnx.
    void Start(const std::string &cfg, const std::vector<std::string> &switches = {},
               cui::Cnx *cnx = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfg));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        Open(cnx);
    }
    // Returns a pointer into the VM's list, or null when no key matches. Use it at once and look
    // the device up again after the loop has run, as the list may have changed by then.
    const cui::VM::AvailableDevice *Find(const std::string &key)
    {
        for (const auto &d : vm->GetAvailableDevices()) {
            if (d.key == key.c_str()) {
                return &d;
            }
        }
        return nullptr;
    }
    // False means either disconnected or not in the list. A test waiting for a disconnect must
    // therefore also check Find, or a vanished device would pass.
    bool ConnectedNow(const std::string &key)
    {
        const cui::VM::AvailableDevice *d = Find(key);
        return d != nullptr && d->connected;
    }
    // The configuration requests the VM process has taken.
    int Requests()
    {
        // The count covers the whole log, so it grows over a test: 1 after the first saved toggle,
        // 2 after the second.
        int count = 0;
        for (const std::string &line : ReadLines(logPath)) {
            count += line == "configuration request: OK";
        }
        return count;
    }
    // Keeps the list's own order, which the order test compares and prints if the wait fails.
    std::vector<std::string> Keys()
    {
        std::vector<std::string> keys;
        for (const auto &d : vm->GetAvailableDevices()) {
            keys.push_back(d.key.c_str());
        }
        return keys;
    }
};

TEST_F(CuiVMDevicesTest, DrivesFollowTheirControllerAndUSBDevicesComeLastAsTypeEleven)
{
    Start(kDrives, kUSB);
    // Three devices come from kDrives and two from kUSB. The wait is needed because the list may
    // not be complete right after opening.
    ASSERT_TRUE(RunUntil([&] { return vm->GetAvailableDevices().size() == 5; }))
        << ::testing::PrintToString(Keys());
    // USB devices are keyed by their path below the VM's root, unlike the drives, whose keys are
    // configuration names such as ide1:0.
    std::string usb = vmRoot + "rux/usbDev/";
    EXPECT_EQ(
        (std::vector<std::string>{"ide1:0", "floppy0", "ethernet0", usb + "#1/", usb + "#2/"}),
        Keys());
    const auto &devices = vm->GetAvailableDevices();
    // The connected states follow the input: ide1:0 has startConnected TRUE and floppy0 has FALSE.
    EXPECT_TRUE(devices[0].connected);
    EXPECT_FALSE(devices[1].connected);
    EXPECT_EQ(Device::TYPE_FLOPPY, devices[1].type);
    EXPECT_EQ(Device::TYPE_NIC, devices[2].type);
    EXPECT_EQ(11, devices[3].type);
    EXPECT_EQ(11, devices[4].type);
    EXPECT_TRUE(devices[3].connected);
    EXPECT_FALSE(devices[4].connected);
    EXPECT_EQ(utf::string("Stick"), devices[3].label);
    EXPECT_FALSE(devices[0].label.empty());
}

// A VM closed while a toggle's save is unanswered: the answer still ends the editable, which
// the leak check at exit sees.
TEST_F(CuiVMDevicesTest, AToggleSaveAnsweredAfterTheVMIsClosedEndsItsEditable)
{
    Start(kDrives);
    ASSERT_NE(nullptr, Find("floppy0"));
    vm->ToggleRemovableDevice("floppy0");
    // The loop has not run since the toggle, so its save must still be pending here. Without that,
    // the reset below would not happen between request and answer.
    ASSERT_EQ(1u, PendingCommands("setCfgState"));
    vm.reset();
    // The answer arrives with the VM object already gone, so its handling must not rely on that
    // object. No error may be shown either.
    ASSERT_TRUE(RunUntil([&] { return PendingCommands("setCfgState") == 0; }));
    EXPECT_EQ(std::vector<std::string>{}, Errors());
}

// Each toggle's save carries the device's connection request, which the VM process follows;
// the test waits for the saves' answers too, so no editable outlives the VM.
TEST_F(CuiVMDevicesTest, AToggleSavesTheFlippedStateWhichTheVMProcessFollows)
{
    Start(kDrives);
    ASSERT_NE(nullptr, Find("floppy0"));
    vm->ToggleRemovableDevice("floppy0");
    // floppy0 starts with startConnected FALSE, so its toggle connects it. ide1:0 starts TRUE and
    // goes the other way below.
    ASSERT_TRUE(RunUntil([&] { return ConnectedNow("floppy0"); }));
    EXPECT_TRUE(Logged("remote device floppy0 connected: OK")) << logPath;
    vm->ToggleRemovableDevice("ide1:0");
    // Find is checked first so that a drive missing from the list is not taken for a disconnected
    // one.
    ASSERT_TRUE(RunUntil([&] { return Find("ide1:0") != nullptr && !ConnectedNow("ide1:0"); }));
    ASSERT_TRUE(RunUntil([&] { return PendingCommands("setCfgState") == 0; }));
    // The second save must not undo the first: floppy0 stays connected after ide1:0 was toggled.
    EXPECT_TRUE(ConnectedNow("floppy0"));
    EXPECT_EQ(std::vector<std::string>{}, Errors());
    EXPECT_EQ(0u, dialogs.Count("question"));
}

TEST_F(CuiVMDevicesTest, AFailedSaveIsShownUnlessCancelledOrStale)
{
    // No power-on is needed, since the error handler is called directly and no save is made.
    ASSERT_NO_FATAL_FAILURE(ManageVM({}, kDrives));
    Open();
    // An error is shown when the save was not cancelled and the code is not -20. Of the four
    // combinations, just {false, -1} meets both conditions.
    const struct {
        bool cancelled;
        int code;
        bool shown;
    } cases[] = {{true, -1, false}, {false, -20, false}, {false, -1, true}, {true, -20, false}};
    for (const auto &c : cases) {
        // Errors accumulate over the rows, so each row is measured against the count just before
        // its call.
        size_t before = Errors().size();
        vm->OnToggleDeviceError(c.cancelled, dudo::Error(c.code));
        ASSERT_EQ(before + (c.shown ? 1 : 0), Errors().size()) << c.code;
        if (c.shown) {
            EXPECT_EQ(ToggleError(dudo::Error(c.code).what()), Errors().back());
        }
    }
}

TEST_F(CuiVMDevicesTest, ANameNoRemovableDeviceHasShowsTheToggleErrorWithCodeMinusTwo)
{
    Start(kDrives);
    const std::string missing = ToggleError(dudo::Error(-2).what());
    // The names cover an empty key, unknown keys, a relative path, bytes that are not valid UTF-8
    // and a very long key. All must end in the same error as a plain miss.
    const std::string names[] = {
        "",
        "nothing",
        "ide9:9",
        "../../vm/",
        "ide1:0\xff\xfe",
        std::string(5000, 'k'),
        // A device that is there but cannot be connected.
        "ide1",
    };
    size_t errors = 0;
    for (const std::string &name : names) {
        vm->ToggleRemovableDevice(name.c_str());
        ++errors;
        // One more error per name, checked without running the loop: the refusal must come from
        // within the call, and exactly once.
        ASSERT_EQ(errors, Errors().size()) << name;
        EXPECT_EQ(missing, Errors().back()) << name;
    }
    EXPECT_EQ(0u, dialogs.Count("question"));
}

TEST_F(CuiVMDevicesTest, OnAServersVMAClientDriveOfAnotherConsoleAsksFirst)
{
    Start(std::string(kDrives) + kClientDrive, {}, &serverCnx);
    // The question is about a drive that is in use, so the client drive has to be seen as
    // connected before it is toggled.
    ASSERT_TRUE(RunUntil([&] { return ConnectedNow("ide1:1"); }));
    // A drive without a client backing goes at once.
    vm->ToggleRemovableDevice("floppy0");
    EXPECT_EQ(0u, dialogs.Count("question"));
    // Both conditions are needed: the VM process has taken the request and the save has been
    // answered. Otherwise the later wait for 2 could be met by leftovers of this toggle.
    ASSERT_TRUE(RunUntil([&] { return Requests() == 1 && PendingCommands("setCfgState") == 0; }));

    vm->ToggleRemovableDevice("ide1:1");
    ASSERT_EQ(1u, dialogs.Count("question"));
    EXPECT_NE(std::string::npos, std::string(dialogs.dialogs().back()->text.c_str())
                                     .find("is connected to a device in another console"));
    // Asking changes nothing by itself; the drive stays connected until the question is answered.
    EXPECT_TRUE(ConnectedNow("ide1:1"));
    // Addresses the newest dialog. Button 0 accepts; the declining test below answers with 1.
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
    // The accepted question saves the toggle.
    ASSERT_TRUE(RunUntil([&] { return Requests() == 2 && PendingCommands("setCfgState") == 0; }));
    EXPECT_EQ(std::vector<std::string>{}, Errors());
}

TEST_F(CuiVMDevicesTest, ADeclinedQuestionTogglesNothing)
{
    Start(kClientDrive, {}, &serverCnx);
    ASSERT_TRUE(RunUntil([&] { return ConnectedNow("ide1:1"); }));
    vm->ToggleRemovableDevice("ide1:1");
    ASSERT_EQ(1u, dialogs.Count("question"));
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 1));
    // There is no event to wait for when nothing should happen, so the loop is given 200 passes in
    // which a wrong toggle could show up.
    AwaitLoopPasses(200);
    EXPECT_TRUE(ConnectedNow("ide1:1"));
    EXPECT_EQ(std::vector<std::string>{}, Errors());
}

// How one call of SetRemoteDeviceUseClient ended.
struct UseClientOutcome {
    // Counters rather than flags, so that a slot called twice, or both slots called, is noticed.
    int done = 0;
    int aborts = 0;
    std::string error;
    // Both slots capture this, so the outcome must stay in place and outlive any call still to
    // come.
    cui::AbortSlot Abort()
    {
        return [this](bool, const cui::Error &e) {
            aborts++;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
};

TEST_F(CuiVMDevicesTest, TheClientBackingIsRefusedOnALocalVMAndKeptWhenAlreadyThere)
{
    // The table below stores c_str() pointers into this string, so it must outlive the table.
    const std::string noSupport = "This device does not support using client device.";
    // Each row ends in exactly one slot, so the expected aborts are 1 - done. The local row uses a
    // drive that already has a client backing, which shows that the refusal of a local VM comes
    // before that check.
    const struct {
        const char *name;
        bool remote;
        const char *key;
        int done;
        const char *error;
    } cases[] = {
        {"local VM", false, "ide1:1", 0,
         "Attempt to change device to the client device in non-client mode."},
        {"already on the client", true, "ide1:1", 1, ""},
        {"no such device", true, "ide7:7", 0, noSupport.c_str()},
        {"a device without a client backing", true, "ethernet0", 0, noSupport.c_str()},
    };
    ASSERT_NO_FATAL_FAILURE(ManageVM({}, std::string(kDrives) + kClientDrive));
    for (const auto &c : cases) {
        // Reopens the same managed VM for each row, locally or through the server connection.
        Open(c.remote ? &serverCnx : nullptr);
        unsigned editLocks = vm->GetEditLockCount();
        UseClientOutcome outcome;
        vm->SetRemoteDeviceUseClient(c.key, outcome.Abort(), outcome.Done(), true);
        EXPECT_EQ(c.done, outcome.done) << c.name;
        EXPECT_EQ(1 - c.done, outcome.aborts) << c.name;
        EXPECT_EQ(c.error, outcome.error) << c.name;
        // Each early ending must give back any edit lock the call took, whether it finished or
        // aborted.
        EXPECT_EQ(editLocks, vm->GetEditLockCount()) << c.name;
        EXPECT_EQ(0u, dialogs.Count("question")) << c.name;
    }
}

TEST_F(CuiVMDevicesTest, MovingADriveToTheClientAsksThenSavesAndEndsOnTheNextDeviceChange)
{
    Start(kDrives, {}, &serverCnx);
    UseClientOutcome outcome;
    vm->SetRemoteDeviceUseClient("ide1:0", outcome.Abort(), outcome.Done(), true);
    ASSERT_EQ(1u, dialogs.Count("question"));
    EXPECT_NE(std::string::npos,
              std::string(dialogs.dialogs().back()->text.c_str()).find("server device"));
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
    // Waits for either slot, so an abort ends the wait and is reported with its error text below.
    ASSERT_TRUE(RunUntil([&] { return outcome.done + outcome.aborts > 0; }));
    // Exactly one slot, once.
    AwaitLoopPasses(200);
    EXPECT_EQ(1, outcome.done + outcome.aborts) << outcome.error;
    EXPECT_EQ(1, outcome.done) << outcome.error;
    EXPECT_NE(std::string::npos,
              ombrix::test::ReadFile(cfgPath).find("ide1:0.clientDevice = \"TRUE\""))
        << ombrix::test::ReadFile(cfgPath);
    // The device change came from the VM process applying the drive's own request.
    EXPECT_TRUE(LoggedStart("remote device ide1:0 ")) << logPath;
}

TEST_F(CuiVMDevicesTest, TheLongestDiskFileNameCountsCharactersOfTheLastComponent)
{
    // The first disk's last component is 10 characters but 11 bytes, as its first letter takes two
    // bytes in UTF-8. Counting bytes would give 11, and including "dir/" would give 14. The other
    // disk's name has 6 characters.
    ASSERT_NO_FATAL_FAILURE(ManageVM({}, std::string(kDrives) +
                                             "ide0:0.present = \"TRUE\"\n"
                                             "ide0:0.fileName = \"dir/\xc3\xa9mile.vmdk\"\n"
                                             "scsi0.present = \"TRUE\"\n"
                                             "scsi0:0.present = \"TRUE\"\n"
                                             "scsi0:0.fileName = \"s.vmdk\"\n"));
    Open();
    EXPECT_EQ(10, vm->GetMaxDiskFileNameLength());
}

}  // namespace
