// The device items against a VM the host services manage and the VM process stand-in runs:
// editability and backing tables over every kind in each power state, the CD/DVD drive's
// automatic host drive with and without host drives, backings saved as the keys they change,
// image names taken in the VM's folder, added devices, connections reaching the running VM,
// refused saves, the items' own options through key-value coding, and items whose device or
// editable is missing.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "duiModelKeyLists.h"
#include "duiPrefs.h"
#include "duiSettingsFixture.h"
#include "duiVMBootOrder.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMUSBDevices.h"
#include "duiGuestAppMgr.h"
#include "duiMKS.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMEditableProxy.h"
#include "foundationNotificationCenter.h"
#include "logCapture.h"

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::RuxDiff;
using Keys = std::set<std::string>;

// A CD/DVD drive and one serial port: ide0 is full, and there is no floppy drive, USB
// controller or sound card yet.
const char kForAdding[] =
    "virtualHW.version = \"7\"\n"
    "ide0:1.present = \"TRUE\"\n"
    "ide0:1.deviceType = \"cdrom-image\"\n"
    "ide0:1.fileName = \"disc.iso\"\n"
    "serial0.present = \"TRUE\"\n"
    "serial0.fileType = \"file\"\n"
    "serial0.fileName = \"s0.txt\"\n"
    "floppy0.present = \"FALSE\"\n";

// The values index the name array in KindName and select the case in Item, so a new kind needs an
// entry in both, at the same position in the array.
enum Kind { CDROM, FLOPPY, PARALLEL, SERIAL, SOUND, SCSI, USB };

// Gives the word for a kind in failure messages. The enum value is the index: SERIAL is 3 and
// yields "serial", so reordering one list without the other would label failures with the wrong
// device.
const char *KindName(Kind kind)
{
    static const char *const names[] = {"cdrom", "floppy", "parallel", "serial",
                                        "sound", "scsi",   "usb"};
    return names[kind];
}

// Holds the items a test works with. Each pointer in the list stands for one reference that
// TearDown gives back, so tests use the pointers without releasing them. Tests that build a VM of
// their own inside a loop bypass the list and release their items themselves, because that VM is
// gone before TearDown runs.
class DuiVMDeviceItemsTest : public ombrix::test::SettingsTest {
protected:
    void TearDown() override
    {
        // The items were made on the fixture's VM, so their references go back before the base
        // class tears its own state down.
        for (DUIVMDeviceProxy *item : items) {
            item->release();
        }
        items.clear();
        SettingsTest::TearDown();
    }
    // Makes a new item object on every call, even for a kind already asked for. Tests use this
    // after a power or host change to get an item without state from the earlier one. The list
    // owns the result. The number passed is the type that description() prints, for example "Type
    // = 3" for the floppy drive.
    DUIVMDeviceProxy *Item(Kind kind)
    {
        DUIVMDeviceProxy *item = nullptr;
        // There is no default case: a kind left out would put a null pointer in the list, which
        // TearDown would then call release on.
        switch (kind) {
            case CDROM:
                item = Make<DUIVMDeviceCDROMProxy>(vm, "ide0:1", "CD/DVD", 2, true);
                break;
            case FLOPPY:
                item = Make<DUIVMDeviceFloppyProxy>(vm, "floppy0", "Floppy", 3, true);
                break;
            case PARALLEL:
                item = Make<DUIVMDeviceParallelProxy>(vm, "parallel0", "Parallel", 7, true);
                break;
            case SERIAL:
                item = Make<DUIVMDeviceSerialProxy>(vm, "serial0", "Serial", 9, true);
                break;
            case SOUND:
                item = Make<DUIVMDeviceSoundProxy>(vm, "sound", "Sound", 1, true);
                break;
            // The generic SCSI item sits on the same key as the CD/DVD item, "ide0:1"; the class
            // and the type number, 8 instead of 2, make the difference.
            case SCSI:
                item = Make<DUIVMDeviceSCSIProxy>(vm, "ide0:1", "Generic", 8, true);
                break;
            case USB:
                item = Make<DUIVMDeviceUSBControllerProxy>(vm, "usb", "USB", 12, true);
                break;
        }
        items.push_back(item);
        return item;
    }
    // Takes an item from one of the "added..." factories into the list. The extra retain balances
    // the release in TearDown, since the test doesn't own what the factory returns. Null passes
    // through unlisted, so the caller's own assertion reports it.
    template <typename T>
    T *Made(T *added)
    {
        if (added != nullptr) {
            added->retain();
            items.push_back(added);
        }
        return added;
    }
    // Reads "@isEditable.<key>" and counts a nil answer as false. An expected false therefore
    // holds for both "no" and "no answer"; a test that must tell them apart has to read the key
    // path itself, as BackingChoicesPerKind does for its operator.
    static bool Editable(DUIVMDeviceProxy *item, const std::string &key)
    {
        auto *answer = static_cast<NSNumber *>(item->valueForKeyPath("@isEditable." + key));
        return answer != nullptr && answer->boolValue();
    }
    // The path is relative to the test's home directory, which is what home.dir().write takes:
    // "other.iso" becomes "Virtual Machines/vm1.ombrixvm/other.iso", beside the VM's
    // configuration.
    std::string FolderFile(const std::string &name)
    {
        return "Virtual Machines/vm1.ombrixvm/" + name;
    }
    // Counts the requests logged so far for the fixture's VM. The figure is a running total, so a
    // test takes it before and after a step and compares the difference.
    size_t CfgRequests() { return LoggedStarting(bundle, "configuration request: "); }

    std::vector<DUIVMDeviceProxy *> items;
};

// "@isEditable" over every item kind with the VM powered off, on and suspended.
TEST_F(DuiVMDeviceItemsTest, EditabilityOverEveryKindAndPowerState)
{
    // One property of one kind with its expected answer in the three power states. The states
    // table below picks the column through a pointer to member.
    struct Row {
        Kind kind;
        const char *key;
        bool off, on, suspended;
    };
    // "connected" can be edited only while the VM runs, and for the USB controller not even then,
    // while "startConnected" is open in all three states. The floppy's "readOnly" is the one row
    // closed just while the VM is on. The ports' "autoDetect" is false throughout.
    const Row rows[] = {
        {CDROM, "connected", false, true, false},
        {CDROM, "alwaysConnected", true, true, false},
        {CDROM, "startConnected", true, true, true},
        {CDROM, "autoDetect", true, false, false},
        {CDROM, "raw", true, false, false},
        {CDROM, "backend", true, true, true},
        {CDROM, "fileBackend", true, true, true},
        {CDROM, "pipeBackend", false, false, false},
        {FLOPPY, "connected", false, true, false},
        {FLOPPY, "readOnly", true, false, true},
        {FLOPPY, "autoDetect", true, false, false},
        {FLOPPY, "physicalBackend", false, false, false},
        {PARALLEL, "autoDetect", false, false, false},
        {PARALLEL, "pipeBackend", true, true, true},
        {PARALLEL, "alwaysConnected", true, true, false},
        {SERIAL, "autoDetect", false, false, false},
        {SERIAL, "connected", false, true, false},
        {SERIAL, "startConnected", true, true, true},
        {SERIAL, "pipeBackend", true, true, true},
        {SOUND, "autoDetect", true, false, false},
        {SOUND, "emulatedDevice", true, true, true},
        {SOUND, "physicalBackend", true, true, true},
        {SOUND, "fileBackend", false, false, false},
        {SOUND, "alwaysConnected", true, true, false},
        {SCSI, "connected", false, true, false},
        {SCSI, "startConnected", true, true, true},
        {SCSI, "raw", false, false, false},
        {USB, "UHCIEnabled", true, false, false},
        {USB, "EHCIEnabled", true, false, false},
        {USB, "autoconnectDevices", true, false, false},
        {USB, "connected", false, false, false},
    };
    Open();
    // The order matters, since each state is reached from the one before: Open leaves the VM off,
    // PowerOn starts it, and the last step suspends the running VM.
    const struct {
        const char *name;
        std::function<void()> reach;
        bool Row::*expected;
    } states[] = {{"off", [] {}, &Row::off},
                  {"on", [this] { PowerOn(); }, &Row::on},
                  {"suspended",
                   [this] {
                       // State 3 is the suspended one, and it arrives some time after the request,
                       // hence the wait. A failed assertion in here leaves just the lambda, so the
                       // rows would still be checked, against whatever state was reached.
                       vm->setPowerState(3, false);
                       ASSERT_TRUE(Reaches(3));
                   },
                   &Row::suspended}};
    for (const auto &state : states) {
        state.reach();
        for (const Row &row : rows) {
            // A fresh item per row and state keeps an answer from depending on what an earlier row
            // loaded. With 31 rows and three states, 93 items stay alive until TearDown.
            DUIVMDeviceProxy *item = Item(row.kind);
            EXPECT_EQ(row.*state.expected, Editable(item, row.key))
                << state.name << " " << KindName(row.kind) << "." << row.key;
        }
    }
}

// "@canUseBackend" for each backing key of each kind; with "backend" it is nil.
TEST_F(DuiVMDeviceItemsTest, BackingChoicesPerKind)
{
    Open();
    // The columns match the backing numbers used throughout these tests: 1 is a host device, 2 a
    // file and 3 a pipe. Beyond them, 4 is the automatic choice, 5 the virtual printer port of a
    // serial port, and 6 what an item without its device answers.
    const struct {
        Kind kind;
        bool physical, file, pipe;
    } rows[] = {{CDROM, true, true, false},
                {FLOPPY, false, true, false},
                {PARALLEL, false, true, true},
                {SERIAL, false, true, true},
                {SOUND, true, false, false}};
    for (const auto &row : rows) {
        DUIVMDeviceProxy *item = Item(row.kind);
        const std::pair<const char *, bool> keys[] = {{"physicalBackend", row.physical},
                                                      {"fileBackend", row.file},
                                                      {"pipeBackend", row.pipe}};
        for (const auto &[key, expected] : keys) {
            auto *answer = static_cast<NSNumber *>(
                item->valueForKeyPath(std::string("@canUseBackend.") + key));
            // Nil and false mean different things for this operator, so nil is ruled out before
            // the value is compared.
            ASSERT_NE(nullptr, answer) << KindName(row.kind) << "." << key;
            EXPECT_EQ(expected, answer->boolValue()) << KindName(row.kind) << "." << key;
        }
        // The cast is unchecked and holds because the kinds in this table all have backings. A USB
        // row would not fit here.
        auto *backed = static_cast<DUIVMDeviceBackedProxy *>(item);
        EXPECT_EQ(nullptr, backed->helper()->valueForKeyPath("@canUseBackend.backend"))
            << KindName(row.kind);
    }
    auto *floppy = static_cast<DUIVMDeviceFloppyProxy *>(Item(FLOPPY));
    EXPECT_EQ(2, floppy->backend());
    // The same through key-value coding, as bindings read them.
    EXPECT_EQ(2, static_cast<NSNumber *>(floppy->valueForKey("backend"))->intValue());
    EXPECT_EQ("f.flp", floppy->valueForKey("fileBackend")->description());
    // The operator also takes a path that goes through "transaction" before the property, and has
    // to give a real answer for it, not nil.
    auto *editable =
        static_cast<NSNumber *>(floppy->valueForKeyPath("@isEditable.transaction.startConnected"));
    ASSERT_NE(nullptr, editable);
    EXPECT_TRUE(editable->boolValue());
    EXPECT_FALSE(floppy->usesPhysicalBackend());
    // The floppy row above allows neither a device nor a pipe, which leaves the file as its one
    // backing. So a request for 3 is ignored, and switching the file off has nothing to switch to:
    // both leave 2.
    floppy->setBackend(3);
    EXPECT_EQ(2, floppy->backend()) << "a pipe is refused";
    floppy->setUsesFileBackend(false);
    EXPECT_EQ(2, floppy->backend());
}

// Choosing the automatic drive: with the VM off it is the automatic entry first and saved as
// such; with the VM on it is the host's first drive, and without host drives the name stays.
TEST_F(DuiVMDeviceItemsTest, TheAutomaticDriveWithAndWithoutHostDrives)
{
    Open();
    // Emptying the host's list first makes the counts below exact on any machine: one automatic
    // entry plus the one drive added here gives 2.
    ClearHostDevices();
    AddHostDrive("ideDev", "cdrom", "Optical", "/dev/sr0");
    auto *cd = static_cast<DUIVMDeviceCDROMProxy *>(Item(CDROM));
    RuxDiff diff = Saved(cd, [&] { cd->setBackend(4); });
    EXPECT_EQ(4, cd->backend());
    EXPECT_EQ("Auto Detect", TextOrNil(cd->physicalBackend()));
    NSArray *devices = cd->physicalBackendDevices();
    ASSERT_EQ(2, devices->count());
    auto *first = static_cast<NSDictionary *>(devices->objectAtIndex(0));
    EXPECT_EQ("Auto Detect", first->objectForKey("devicePath")->description());
    EXPECT_EQ("Auto Detect", first->objectForKey("deviceName")->description());
    EXPECT_EQ("/dev/sr0", static_cast<NSDictionary *>(devices->objectAtIndex(1))
                              ->objectForKey("devicePath")
                              ->description());
    // The set is compared whole, so a connection flag written along with the backing would fail
    // the test.
    EXPECT_EQ((Keys{"ide0:1.autodetect", "ide0:1.deviceType", "ide0:1.fileName"}), diff.Keys());

    PowerOn();
    // Asking for 4 on a running VM isn't ignored but resolved: the item takes the host's first
    // drive, so backend() answers 1 with "/dev/sr0". This goes with the editability table, where
    // "autoDetect" is closed while the VM is on.
    auto *running = static_cast<DUIVMDeviceCDROMProxy *>(Item(CDROM));
    running->setBackend(4);
    EXPECT_EQ(1, running->backend()) << "no automatic choice while on";
    EXPECT_FALSE(running->autoDetect());
    EXPECT_EQ("/dev/sr0", TextOrNil(running->physicalBackend()));
    EXPECT_TRUE(running->warnings() != nullptr);

    ClearHostDevices();
    auto *bare = static_cast<DUIVMDeviceCDROMProxy *>(Item(CDROM));
    // The name is read from the item instead of written out, so the check holds whatever name the
    // drive has at this point; what counts is that it doesn't change.
    std::string name = TextOrNil(bare->helper()->physicalBackend());
    // Leaving the automatic choice normally means picking a drive from the host's list. That list
    // is empty now, and the item must keep its name instead of ending up with an empty one.
    bare->setAutoDetect(false);
    EXPECT_EQ(name, TextOrNil(bare->physicalBackend())) << "nothing to pick: the name stays";
    // "Auto Detect" while on is a device name, not the switch.
    bare->setPhysicalBackend(String("Auto Detect"));
    EXPECT_FALSE(bare->autoDetect());
}

// Switching to an image saves nothing until the image is named; then one save holds both.
TEST_F(DuiVMDeviceItemsTest, AnImageBackingIsSavedOnlyWithItsFile)
{
    Open();
    // The image has to exist before it is chosen: a name that isn't found in the VM's folder fails
    // validation, as the next test shows.
    home.dir().write(FolderFile("other.iso"), "x");
    auto *cd = static_cast<DUIVMDeviceCDROMProxy *>(Item(CDROM));
    // Moves the drive to a host device first, so that the later switch to 2 is a real change with
    // both a kind and a name to save.
    Saved(cd, [&] { cd->setValue(NSNumber::numberWithInt(1), "backend"); });
    EXPECT_EQ(1, cd->backend());
    // Key-value coding can deliver nil where a number is expected. The item must treat it as no
    // change, which is why it also stays clean.
    cd->setValue(nullptr, "backend");
    EXPECT_EQ(1, cd->backend()) << "no number: the current backing again";
    EXPECT_FALSE(cd->isDirty());
    // Taken after the first save, so the check for generation + 1 covers both the switch and the
    // naming: two separate saves would give + 2.
    int generation = Generation();
    // The drive is now an image without a name, which can't be saved sensibly, so the change is
    // held in the item until the name arrives.
    cd->setBackend(2);
    EXPECT_TRUE(cd->isDirty()) << "not saved yet";
    RuxDiff diff = Saved(cd, [&] { cd->setFileBackend(String("other.iso")); });
    EXPECT_EQ(generation + 1, Generation());
    EXPECT_EQ((Keys{"ide0:1.deviceType", "ide0:1.fileName"}), diff.Keys());
    EXPECT_EQ("other.iso", Rux()["ide0:1.fileName"]);
    EXPECT_EQ(2, cd->backend());
}

// A relative image name is looked for in the VM's folder, not the process's working folder.
TEST_F(DuiVMDeviceItemsTest, RelativeImageNamesAreTakenInTheVMsFolder)
{
    Open();
    // One file lies in the VM's folder and the other in the directory made current below. A lookup
    // in the working folder would get both wrong: it would miss "here.iso" and find
    // "elsewhere.iso".
    home.dir().write(FolderFile("here.iso"), "x");
    home.dir().write("elsewhere.iso", "x");
    char cwd[4096];
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(home.path().c_str()));
    const struct {
        const char *name;
        bool valid;
        const char *description;
    } cases[] = {
        {"here.iso", true, ""},
        {"elsewhere.iso", false, "The ISO image \"elsewhere.iso\" does not exist."},
        {"", false, "The filename cannot be empty if \"Use ISO image\" is selected."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *cd = static_cast<DUIVMDeviceCDROMProxy *>(Item(CDROM));
        // With autocommit on, the setter could start a save by itself. Switched off, the name
        // stays pending in the item and validate() judges it as it stands. The switch takes no
        // item, so it affects them all and is turned back on directly after the setter.
        DUISetAutocommitDisabled(true);
        cd->setFileBackend(String(c.name));
        DUISetAutocommitDisabled(false);
        NSMutableArray *errors = nullptr;
        EXPECT_EQ(c.valid, cd->validate(&errors));
        if (!c.valid) {
            ASSERT_NE(nullptr, errors);
            // Both failures share domain and code, so the description is what tells a missing file
            // from an empty name.
            auto *error = static_cast<NSError *>(errors->objectAtIndex(0));
            EXPECT_EQ(c.description, error->localizedDescription());
            EXPECT_EQ("com.ombrix.halvar.dui.devices.cd-dvd", error->domain());
            EXPECT_EQ(-10, error->code());
        }
    }
    ASSERT_EQ(0, chdir(cwd));
}

// Added devices get their keys ("ide1:0", "floppy0", "serial1", "usb", "sound") and their
// flags read back from the ".rux"; a kind without room gives nil.
TEST_F(DuiVMDeviceItemsTest, AddedDevicesAndTheirKeys)
{
    Open(kForAdding);
    auto *cd = Made(DUIVMDeviceCDROMProxy::addedCDROMWithEditableFactory(vm, vm));
    ASSERT_NE(nullptr, cd);
    // "ide0" has no room in this configuration, so the new drive goes to the first place on the
    // next channel.
    EXPECT_EQ("ide1:0", TextOrNil(cd->key()));
    // The automatic backing needs no further input, so the new drive is complete and is saved
    // without another call. The floppy below differs: it waits for an image name.
    ASSERT_TRUE(RunUntil([&] { return Rux()["ide1:0.present"] == "TRUE"; })) << "saved at once";
    EXPECT_EQ("TRUE", Rux()["ide1:0.autodetect"]);
    // The file and the item are waited for separately: the key can be in the file before the item
    // has heard that its save is done.
    ASSERT_TRUE(RunUntil([&] { return !cd->isNew(); }));

    auto *usb = Made(DUIVMDeviceUSBControllerProxy::addedUSBControllerWithEditableFactory(vm));
    ASSERT_NE(nullptr, usb);
    EXPECT_EQ("usb", TextOrNil(usb->key()));
    ASSERT_TRUE(RunUntil([&] { return Rux()["usb.present"] == "TRUE"; }));
    ASSERT_TRUE(RunUntil([&] { return !usb->isNew(); }));

    auto *sound = Made(DUIVMDeviceSoundProxy::addedSoundWithEditableFactory(vm));
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ("sound", TextOrNil(sound->key()));
    ASSERT_TRUE(RunUntil([&] { return Rux()["sound.present"] == "TRUE"; }));
    ASSERT_TRUE(RunUntil([&] { return !sound->isNew(); }));
    // Like the CD/DVD drive, an added sound card starts on the automatic choice, which is why it
    // too could be saved at once.
    EXPECT_EQ(4, sound->backend());

    auto *floppy = Made(DUIVMDeviceFloppyProxy::addedFloppyWithEditableFactory(vm));
    ASSERT_NE(nullptr, floppy);
    EXPECT_EQ("floppy0", TextOrNil(floppy->key()));
    // The flags here come from the item's own unsaved editable. The file still says "FALSE" until
    // an image is named, and that one save then writes the device's presence together with its
    // file name.
    EXPECT_TRUE(floppy->isNew());
    EXPECT_TRUE(floppy->isConnected());
    EXPECT_TRUE(floppy->startConnected());
    EXPECT_EQ("FALSE", Rux()["floppy0.present"]) << "nothing saved yet";
    home.dir().write(FolderFile("new.flp"), "x");
    Saved(floppy, [&] { floppy->setFileBackend(String("new.flp")); });
    EXPECT_EQ("TRUE", Rux()["floppy0.present"]);
    EXPECT_EQ("new.flp", Rux()["floppy0.fileName"]);
    EXPECT_FALSE(floppy->isNew());

    auto *serial = Made(DUIVMDeviceSerialProxy::addedSerialWithEditableFactory(vm));
    ASSERT_NE(nullptr, serial);
    EXPECT_EQ("serial1", TextOrNil(serial->key())) << "its own index";
    EXPECT_FALSE(serial->isConnected());
    EXPECT_TRUE(serial->startConnected());
    // Uses count instead of a lookup because the key must be absent altogether, unlike
    // "floppy0.present", which was there as "FALSE" from the start.
    EXPECT_EQ(0u, Rux().count("serial1.present"));
    RuxDiff diff = Saved(serial, [&] { serial->setFileBackend(String("s1.txt")); });
    EXPECT_EQ("TRUE", Rux()["serial1.present"]);
    EXPECT_EQ("s1.txt", Rux()["serial1.fileName"]);
    for (const std::string &key : diff.Keys()) {
        // rfind with position 0 matches only at the start, so 0 means the key begins with
        // "serial1.". A key of the existing "serial0" in the difference would fail here.
        EXPECT_EQ(0u, key.rfind("serial1.", 0)) << key << ": only the new port's keys";
    }

    auto *parallel = Made(DUIVMDeviceParallelProxy::addedParallelWithEditableFactory(vm));
    ASSERT_NE(nullptr, parallel);
    EXPECT_EQ("parallel0", TextOrNil(parallel->key()));
    EXPECT_FALSE(parallel->isConnected());
    EXPECT_TRUE(parallel->startConnected());

    // No second USB controller or sound card fits.
    EXPECT_EQ(nullptr, DUIVMDeviceUSBControllerProxy::addedUSBControllerWithEditableFactory(vm));
    EXPECT_EQ(nullptr, DUIVMDeviceSoundProxy::addedSoundWithEditableFactory(vm));
}

// While the VM runs, connecting and disconnecting reach the VM process, and switching
// "alwaysConnected" sets both flags in one configuration request.
TEST_F(DuiVMDeviceItemsTest, ConnectionsWhileRunningReachTheVMProcess)
{
    Open();
    PowerOn();
    auto *cd = static_cast<DUIVMDeviceRemovableProxy *>(Item(CDROM));
    ASSERT_TRUE(cd->isConnected());
    cd->setConnected(false);
    // The log line proves that the request reached the VM process. The item is cleaned up
    // separately once the answer is back, so that needs its own wait.
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "remote device ide0:1 disconnected: OK"); }))
        << "the VM process heard the disconnect";
    ASSERT_TRUE(RunUntil([&] { return !cd->isDirty(); }));
    EXPECT_FALSE(cd->isConnected());

    // Counted after the item is clean again, so the disconnect's own request is already in the
    // figure. Setting the two flags through separate commits would give requests + 2.
    size_t requests = CfgRequests();
    cd->setAlwaysConnected(true);
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "remote device ide0:1 connected: OK"); }));
    ASSERT_TRUE(RunUntil([&] { return !cd->isDirty(); }));
    EXPECT_EQ(requests + 1, CfgRequests()) << "one commit for both flags";
    EXPECT_TRUE(cd->isConnected());
    EXPECT_TRUE(cd->startConnected());
    EXPECT_TRUE(cd->alwaysConnected());
}

// A refused save drops the change of an existing device and keeps a new one new and open.
TEST_F(DuiVMDeviceItemsTest, ARefusedSaveDiscardsAnExistingDeviceAndKeepsANewOne)
{
    // The refusal is listed twice, matching the two saves this test makes: the serial port's and
    // then the new floppy drive's.
    Open(kForAdding, {"ombrix.test.cfgRefuse=msg.test.refused,msg.test.refused"});
    PowerOn();
    auto *serial = static_cast<DUIVMDeviceSerialProxy *>(Item(SERIAL));
    // The capture has to be in place before the setter. A save started by a setter has no target
    // to report to, so the log is where its refusal shows up.
    ombrix::test::LogCapture log;
    serial->setFileBackend(String("changed.txt"));
    ASSERT_TRUE(RunUntil([&] { return log.contains("[com.ombrix.halvar.dui.devices] "); }))
        << log.text();
    EXPECT_EQ("s0.txt", TextOrNil(serial->fileBackend())) << "the stored value again";
    EXPECT_FALSE(serial->isDirty());

    auto *floppy = Made(DUIVMDeviceFloppyProxy::addedFloppyWithEditableFactory(vm));
    ASSERT_NE(nullptr, floppy);
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    // A true result means that the commit was started, not that it was accepted: the refusal comes
    // later through the delegate.
    ASSERT_TRUE(floppy->commitWithTarget(delegate, CommitDelegate::Done(),
                                         CommitDelegate::Aborted(),
                                         NSMutableDictionary::dictionary()));
    // Waits for either outcome, so a commit that wrongly succeeds fails at the count below instead
    // of running into the time limit.
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, aborts);
    // The new device isn't thrown away on refusal. Its editable and its key remain, so the same
    // item can be corrected and committed again.
    EXPECT_TRUE(floppy->isNew());
    EXPECT_TRUE(floppy->isEditableLoaded());
    EXPECT_EQ("floppy0", TextOrNil(floppy->key()));
    delegate->release();
}

// A serial port switched to a pipe is saved by the next commit, its output file at once;
// as the virtual printer port it has no status-bar icon and fixed connection switches.
TEST_F(DuiVMDeviceItemsTest, SerialPortBackings)
{
    Open();
    auto *serial = static_cast<DUIVMDeviceSerialProxy *>(Item(SERIAL));
    EXPECT_EQ("statusbar-serial", TextOrNil(serial->statusBarImageName()));
    int generation = Generation();
    // Neither of these two setters saves: the item is dirty and the generation stands still. An
    // output file behaves differently, as its setter commits by itself further down.
    serial->setBackend(3);
    serial->setPipeBackend(String("/tmp/pipe"));
    EXPECT_EQ(3, serial->backend());
    EXPECT_TRUE(serial->isDirty());
    EXPECT_EQ(generation, Generation());
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    RuxDiff diff = Saved(serial, [&] {
        serial->commitWithTarget(delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                 nullptr);
    });
    // The target has been told exactly once by the time Saved returns. A second call, or one to
    // the aborted method, would leave other counts.
    EXPECT_EQ(1, dones);
    EXPECT_EQ((Keys{"serial0.fileName", "serial0.fileType"}), diff.Keys());
    EXPECT_EQ("pipe", Rux()["serial0.fileType"]);

    serial->setBackend(2);
    diff = Saved(serial, [&] { serial->setFileBackend(String("out.txt")); });
    EXPECT_EQ("out.txt", Rux()["serial0.fileName"]);
    EXPECT_EQ("file", Rux()["serial0.fileType"]);

    // An empty output file of a connected port is refused.
    DUISetAutocommitDisabled(true);
    // Held back from committing so that validate() sees the empty name. The discard below then
    // drops it, and the last part starts again from the saved "out.txt".
    serial->setFileBackend(String(""));
    DUISetAutocommitDisabled(false);
    NSMutableArray *errors = nullptr;
    EXPECT_FALSE(serial->validate(&errors));
    ASSERT_NE(nullptr, errors);
    EXPECT_EQ("com.ombrix.halvar.dui.devices.serial",
              static_cast<NSError *>(errors->objectAtIndex(0))->domain());
    serial->discard();

    serial->setBackend(5);
    EXPECT_EQ(5, serial->backend());
    // For the other backings "startConnected" is open in every power state, as the first test
    // shows. As a printer port, the same item must close all three switches, so editability
    // depends on the backing too and not just on the kind.
    EXPECT_EQ(nullptr, serial->statusBarImageName());
    for (const char *key : {"connected", "startConnected", "alwaysConnected"}) {
        EXPECT_FALSE(Editable(serial, key)) << key;
    }
    delegate->release();
}

// The sound card on automatic choice: backend 4, "Auto Detect" first; the emulated chip
// commits at once as its own key.
TEST_F(DuiVMDeviceItemsTest, SoundCardAutomaticDeviceAndChip)
{
    Open();
    ClearHostDevices();
    auto *sound = static_cast<DUIVMDeviceSoundProxy *>(Item(SOUND));
    Saved(sound, [&] { sound->setAutoDetect(true); });
    EXPECT_EQ(4, sound->backend());
    EXPECT_EQ("Auto Detect", TextOrNil(sound->physicalBackend()));
    NSArray *devices = sound->physicalBackendDevices();
    // Only a minimum is asserted before index 0 is read: the automatic entry must come first,
    // whatever may follow it.
    ASSERT_GE(devices->count(), 1);
    EXPECT_EQ("Auto Detect", static_cast<NSDictionary *>(devices->objectAtIndex(0))
                                 ->objectForKey("devicePath")
                                 ->description());
    RuxDiff diff = Saved(sound, [&] { sound->setEmulatedDevice(0); });
    // The chip is a key of its own: changing it must not write the automatic choice again.
    EXPECT_EQ(Keys{"sound.virtualDev"}, diff.Keys());
    EXPECT_EQ(0, sound->emulatedDevice());
}

// The USB controller's switches by hardware version, with the VM off.
TEST_F(DuiVMDeviceItemsTest, USBControllerSwitchesByHardwareVersion)
{
    const struct {
        int version;
        // Version 4 offers neither switch, 5 adds the first and 7 has both. "autoconnectDevices"
        // has no column because it follows the first one.
        bool uhci, ehci;
    } cases[] = {{4, false, false}, {5, true, false}, {7, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        std::string name = "hw" + std::to_string(c.version);
        Bundle b = MakeBundle(name, "virtualHW.version = \"" + std::to_string(c.version) +
                                        "\"\nusb.present = \"TRUE\"\n");
        Manage(b, {});
        DUIVM *face = Face(b);
        // Made without the fixture's list, because this VM goes at the end of the pass. Item,
        // adapted VM and face are released in that order below.
        auto *usb = Make<DUIVMDeviceUSBControllerProxy>(face, "usb", "x", 12, true);
        EXPECT_EQ(c.uhci, Editable(usb, "UHCIEnabled"));
        EXPECT_EQ(c.uhci, Editable(usb, "autoconnectDevices"));
        EXPECT_EQ(c.ehci, Editable(usb, "EHCIEnabled"));
        // The name passed in was "x": the class answers with a fixed name of its own.
        EXPECT_EQ("USB Controller", TextOrNil(usb->name()));
        // A warning is demanded for versions 4 and 5. From 6 on the second half is true, so
        // version 7 passes with or without one.
        EXPECT_TRUE(usb->warnings() != nullptr || c.version >= 6);
        usb->release();
        delete face->adaptedVM();
        face->release();
    }
}

// Without their device, or once the VM has gone, items answer neutral values and their
// setters change nothing.
TEST_F(DuiVMDeviceItemsTest, ItemsWithoutTheirDeviceAreNeutral)
{
    Open();
    // No device has the key "ide3:3", so there is nothing behind the item to read or write.
    // Numbers come back as the neutral backing 6 and texts as empty strings.
    auto *missing = Make<DUIVMDeviceCDROMProxy>(vm, "ide3:3", "Gone", 2, false);
    items.push_back(missing);
    EXPECT_FALSE(missing->startConnected());
    EXPECT_FALSE(missing->isConnected());
    EXPECT_EQ(6, missing->backend());
    EXPECT_EQ("", TextOrNil(missing->fileBackend()));
    // The setters run against the missing device and must be ignored. A clean item afterwards
    // shows that no change is left waiting for a commit.
    missing->setConnected(true);
    missing->setFileBackend(String("x.iso"));
    missing->setBackend(4);
    EXPECT_FALSE(missing->isDirty());
    EXPECT_EQ("", TextOrNil(missing->connectString()));

    auto *sound = static_cast<DUIVMDeviceSoundProxy *>(Item(SOUND));
    // The item was made while the VM still existed and outlives it here. From now on its getters
    // and setters must manage without the VM.
    delete vm->adaptedVM();
    sound->setEmulatedDevice(0);
    EXPECT_EQ(0, sound->emulatedDevice());
    EXPECT_FALSE(sound->autoDetect());
    EXPECT_FALSE(sound->isDirty());
}

// The warning table of the device items, and reasons joined by an empty line.
TEST_F(DuiVMDeviceItemsTest, Warnings)
{
    Open();
    DUIVMDeviceProxy *item = Item(CDROM);
    // The text is compared up to the length given here. The two out-of-date cases share their
    // first sentence, so each prefix runs on into the second one, where "To upgrade" and "To make
    // changes" tell them apart.
    const struct {
        bool outOfDate, off;
        const char *start;
    } cases[] = {{true, true,
                  "These settings cannot be changed unless the virtual hardware is "
                  "upgraded. To upgrade"},
                 {true, false,
                  "These settings cannot be changed unless the virtual hardware is "
                  "upgraded. To make changes, shut down"},
                 {false, false,
                  "These settings cannot be changed until the virtual machine is "
                  "powered off."}};
    for (const auto &c : cases) {
        NSString *text = item->buildWarningForOutOfDateHardware(c.outOfDate, c.off);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(0u, text->UTF8String().rfind(c.start, 0)) << text->UTF8String();
    }
    // The fourth combination, current hardware and a VM that is off, has nothing to warn about and
    // gives nil, not an empty text.
    EXPECT_EQ(nullptr, item->buildWarningForOutOfDateHardware(false, true));
    auto *floppy = static_cast<DUIVMDeviceFloppyProxy *>(Item(FLOPPY));
    EXPECT_EQ(nullptr, floppy->warnings()) << "an image backing of a VM that is off";
    PowerOn();
    auto *serial = static_cast<DUIVMDeviceSerialProxy *>(Item(SERIAL));
    // A pipe on the running VM yields two reasons at once. The text searched for spans the end of
    // the first, the empty line and the start of the second, so it checks both the joining and the
    // order.
    serial->setBackend(3);
    std::string warnings = TextOrNil(serial->warnings());
    EXPECT_NE(std::string::npos,
              warnings.find("The current configuration is not supported.\n\nThese settings"))
        << warnings;
    // Choosing the pipe left an unsaved change in the item; it is dropped here instead of being
    // carried into TearDown.
    serial->discard();
}

// Each device setter commits at once and changes exactly its own device's keys.
TEST_F(DuiVMDeviceItemsTest, EachDeviceChangeLandsAsExactlyItsKeys)
{
    Open();
    // The passes share one VM, so earlier changes stay in the file, but each difference is taken
    // around its own change. A value added here must differ from the configured one, or there is
    // nothing to save.
    const struct {
        const char *name;
        Kind kind;
        std::function<void(DUIVMDeviceProxy *)> change;
        Keys keys;
    } cases[] = {
        {"cd start connected",
         CDROM,
         [](DUIVMDeviceProxy *i) {
             static_cast<DUIVMDeviceRemovableProxy *>(i)->setStartConnected(false);
         },
         {"ide0:1.startConnected"}},
        {"floppy read-only",
         FLOPPY,
         [](DUIVMDeviceProxy *i) { static_cast<DUIVMDeviceFloppyProxy *>(i)->setReadOnly(true); },
         {"floppy0.readonly"}},
        {"parallel file",
         PARALLEL,
         [](DUIVMDeviceProxy *i) {
             static_cast<DUIVMDeviceParallelProxy *>(i)->setFileBackend(String("p2.txt"));
         },
         {"parallel0.fileName"}},
        {"serial always connected",
         SERIAL,
         [](DUIVMDeviceProxy *i) { i->setAlwaysConnected(false); },
         {"serial0.startConnected"}},
        {"usb autoconnect",
         USB,
         [](DUIVMDeviceProxy *i) {
             static_cast<DUIVMDeviceUSBControllerProxy *>(i)->setAutoconnectDevices(false);
         },
         {"usb.generic.autoconnect"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DUIVMDeviceProxy *item = Item(c.kind);
        RuxDiff diff = Saved(item, [&] { c.change(item); });
        EXPECT_EQ(c.keys, diff.Keys());
        EXPECT_FALSE(item->isDirty());
        EXPECT_TRUE(item->isEditableLoaded()) << "a fresh editable after the save";
    }
}

// The items' own options as the settings window binds them: read and set through key-value
// coding, observers told of the change, and an option that commits at once saved as its key.
TEST_F(DuiVMDeviceItemsTest, OwnOptionsThroughKeyValueCoding)
{
    Open();
    struct Told : NSObject {
        // Counts per key path, so the test can tell a notification for the option from one for
        // another key.
        void observeValueForKeyPath(const std::string &keyPath, id) override { keys[keyPath]++; }
        std::map<std::string, int> keys;
    };
    const struct {
        Kind kind;
        const char *key;
        int value;
        Keys saved;  // empty: the option waits for the next commit
    } rows[] = {
        {CDROM, "raw", 0, {}},
        {CDROM, "clientDevice", 1, {}},
        {FLOPPY, "readOnly", 1, {"floppy0.readonly"}},
        {SOUND, "emulatedDevice", 0, {"sound.virtualDev"}},
        {USB, "EHCIEnabled", 1, {"ehci.present"}},
        {USB, "autoconnectDevices", 0, {"usb.generic.autoconnect"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(KindName(row.kind)) + "." + row.key);
        DUIVMDeviceProxy *item = Item(row.kind);
        // The checked cast turns a value that isn't a number into null, so the assertion below
        // reports it instead of a wrong number being read.
        auto *before = dynamic_cast<NSNumber *>(item->valueForKey(row.key));
        ASSERT_NE(nullptr, before);
        // Setting the value already there would prove nothing about observers or saving. A change
        // to the default configuration that breaks this shows up here.
        ASSERT_NE(row.value, before->intValue()) << "the case must change the option";
        Told told;
        item->addObserver(&told, row.key);
        auto set = [&] { item->setValueForKey(NSNumber::numberWithInt(row.value), row.key); };
        // The waiting options are set directly, since there is no save to wait for. The others go
        // through Saved, which also checks their exact keys.
        if (row.saved.empty()) {
            set();
        } else {
            EXPECT_EQ(row.saved, Saved(item, set).Keys());
        }
        // At least one notification is required, not exactly one, as a save may announce the
        // option again.
        EXPECT_GT(told.keys[row.key], 0) << "observers are told";
        auto *after = dynamic_cast<NSNumber *>(item->valueForKey(row.key));
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(row.value, after->intValue());
        // The observer lives on the stack of this pass while the item lives until TearDown, so it
        // must be unregistered before it goes away.
        item->removeObserver(&told, row.key);
    }
}

// Configurations with backings of no known kind, missing keys, huge indexes and odd modes:
// the items answer values of their ranges and nothing stops.
TEST_F(DuiVMDeviceItemsTest, OddConfigurationsGiveNeutralAnswers)
{
    const struct {
        const char *name;
        const char *cfg;
        Kind kind;
        const char *key;
    } cases[] = {
        {"unknown serial backing", "serial0.present = \"TRUE\"\nserial0.fileType = \"bogus\"\n",
         SERIAL, "serial0"},
        {"unknown drive kind", "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"strange\"\n",
         CDROM, "ide0:1"},
        {"port without its keys", "parallel0.present = \"TRUE\"\n", PARALLEL, "parallel0"},
        {"huge index", "serial99999.present = \"TRUE\"\nserial99999.fileType = \"file\"\n", SERIAL,
         "serial99999"},
        {"odd chip", "sound.present = \"TRUE\"\nsound.virtualDev = \"weird\"\n", SOUND, "sound"},
        {"odd modes",
         "monitor.virtual_exec = \"odd\"\nmonitor.virtual_mmu = \"\"\n"
         "hard-disk.hostBuffer = \"sometimes\"\nhard-disk.pageAlignment = \"9\"\n",
         FLOPPY, "floppy0"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bundle, "odd0" to "odd5", so no odd key leaks into the next
        // configuration.
        Bundle b = MakeBundle("odd" + std::to_string(n++), c.cfg);
        Manage(b, {});
        DUIVM *face = Face(b);
        DUIVMDeviceProxy *item = nullptr;
        switch (c.kind) {
            case SERIAL:
                item = Make<DUIVMDeviceSerialProxy>(face, c.key, c.key, 9, true);
                break;
            case CDROM:
                item = Make<DUIVMDeviceCDROMProxy>(face, c.key, c.key, 2, true);
                break;
            case PARALLEL:
                item = Make<DUIVMDeviceParallelProxy>(face, c.key, c.key, 7, true);
                break;
            case SOUND:
                item = Make<DUIVMDeviceSoundProxy>(face, c.key, c.key, 1, true);
                break;
            // The last case has no floppy drive in its configuration: its item is one without a
            // device, and its odd keys are read by the VM-wide item below.
            default:
                item = Make<DUIVMDeviceFloppyProxy>(face, c.key, c.key, 3, true);
                break;
        }
        auto *backed = static_cast<DUIVMDeviceBackedProxy *>(item);
        int backend = backed->backend();
        // The range takes in 6, the neutral answer. The calls that follow have their results
        // dropped on purpose: they just have to return for such a configuration.
        EXPECT_GE(backend, 1);
        EXPECT_LE(backend, 6);
        (void)backed->fileBackend();
        (void)backed->physicalBackendDevices();
        (void)item->warnings();
        (void)item->description();
        NSMutableArray *errors = nullptr;
        (void)item->validate(&errors);
        // The keys for these modes appear in the last case alone. For the others, the same range
        // checks cover missing keys.
        auto *wide = (new DUIVMEditableProxy)->initWithEditableFactory(face);
        EXPECT_GE(wide->executionMode(), 0);
        EXPECT_LE(wide->executionMode(), 5);
        EXPECT_GE(wide->hardDiskHostBufferState(), 0);
        EXPECT_LE(wide->hardDiskHostBufferState(), 2);
        wide->release();
        item->release();
        delete face->adaptedVM();
        face->release();
    }
}

// A closed item's description has no summary; an open one names its device's summary.
TEST_F(DuiVMDeviceItemsTest, DescriptionsWithAndWithoutTheEditable)
{
    Open();
    DUIVMDeviceProxy *item = Item(FLOPPY);
    // Must come before any getter. Describing the item doesn't load its editable, which is why
    // there is no summary yet.
    std::string closed = item->description();
    EXPECT_NE(std::string::npos, closed.find("{Key = floppy0, Name = Floppy, Type = 3, Dirty = 0, "
                                             "New = 0}"))
        << closed;
    // Reading a property is what opens the item: it loads the editable, and the next description
    // can then include the summary.
    EXPECT_TRUE(item->startConnected());
    std::string open = item->description();
    EXPECT_NE(std::string::npos, open.find(", Summary = ")) << open;
}

// Two brackets and one end save nothing; the second end saves once; after the save the item
// holds a fresh editable, is clean and has announced every base key.
TEST_F(DuiVMDeviceItemsTest, NestedBracketsSaveOnceAtTheOuterEnd)
{
    Open();
    auto *floppy = static_cast<DUIVMDeviceFloppyProxy *>(Item(FLOPPY));
    struct Told : NSObject {
        void observeValueForKeyPath(const std::string &keyPath, id) override
        {
            keys.insert(keyPath);
        }
        std::set<std::string> keys;
    } told;
    for (const std::string &key : DUIVMDeviceProxy::baseKeys()) {
        floppy->addObserver(&told, key);
    }
    int generation = Generation();
    // The brackets nest: two starts need two ends. The first end leaves one bracket open and the
    // change pending; the second closes the last one and triggers the save.
    floppy->startAutocommit();
    floppy->startAutocommit();
    floppy->setReadOnly(true);
    floppy->endAutocommit();
    EXPECT_TRUE(floppy->isDirty()) << "still held by the outer bracket";
    // Kept for comparing addresses only. The save replaces the editable, so this pointer must not
    // be used to reach into the old one.
    cui::VMEditable *before = floppy->editable();
    // Setting the option may already have announced keys. Emptying the set here makes the check
    // below speak for the save alone.
    told.keys.clear();
    RuxDiff diff = Saved(floppy, [&] { floppy->endAutocommit(); });
    EXPECT_EQ(generation + 1, Generation());
    EXPECT_EQ(Keys{"floppy0.readonly"}, diff.Keys());
    EXPECT_NE(before, floppy->editable());
    EXPECT_FALSE(floppy->isDirty());
    EXPECT_TRUE(floppy->isReadOnly());
    // The observer is registered for the base keys and no others, so equality means that none of
    // them was left out.
    EXPECT_EQ(std::set<std::string>(DUIVMDeviceProxy::baseKeys().begin(),
                                    DUIVMDeviceProxy::baseKeys().end()),
              told.keys);
    // The item outlives this function's stack, so the observer is taken off every key before it
    // disappears.
    for (const std::string &key : DUIVMDeviceProxy::baseKeys()) {
        floppy->removeObserver(&told, key);
    }
}

// Every interface model class posts the changes of the keys its list in the one table names
// itself (and asks its superclass for others), and hands out that list where it has a list
// method: a class with a copy of its own would drift from the table unseen.
TEST_F(DuiVMDeviceItemsTest, EveryClassPostsTheKeysOfItsOneListItself)
{
    Open();
    NSAutoreleasePool pool;
    // For items made only for this test. The pool gives back their reference at the end of the
    // test body, before TearDown, while the VM is still there. Items from Item() must not pass
    // through here, as the list already releases them.
    auto made = [&](NSObject *item) {
        item->autorelease();
        return item;
    };
    // Checked against three lists below, because the class answers for its own keys and for those
    // of the device and backed-device classes it builds on.
    NSObject *cdrom = Item(CDROM);
    NSObject *disk = made(Make<DUIVMDeviceHardDiskProxy>(vm, "ide0:0", "Hard Disk", 4, true));
    const struct {
        const char *what;
        NSObject *item;
        dui::KeyList list;
    } cases[] = {
        {"VM", vm, dui::DUIVMKeys::list},
        {"MKS", vm->mks(), dui::DUIMKSKeys::list},
        {"preferences", DUIPrefs::sharedPrefs(), dui::DUIPrefsKeys::list},
        {"guest applications", vm->guestAppMgr(), dui::DUIGuestAppMgrKeys::list},
        {"device", cdrom, dui::DUIVMDeviceProxyKeys::list},
        {"backed device", cdrom, dui::DUIVMDeviceBackendHelperKeys::list},
        {"CD/DVD", cdrom, dui::DUIVMDeviceCDROMProxyKeys::list},
        {"floppy", Item(FLOPPY), dui::DUIVMDeviceFloppyProxyKeys::list},
        {"parallel", Item(PARALLEL), dui::DUIVMDeviceParallelProxyKeys::list},
        {"serial", Item(SERIAL), dui::DUIVMDeviceSerialProxyKeys::list},
        {"sound", Item(SOUND), dui::DUIVMDeviceSoundProxyKeys::list},
        {"USB controller", Item(USB), dui::DUIVMDeviceUSBControllerProxyKeys::list},
        {"hard disk", disk, dui::DUIVMDeviceHardDiskProxyKeys::list},
        {"CPU", made(Make<DUIVMDeviceCPUProxy>(vm, "vcpu", "vcpu", 0, true)),
         dui::DUIVMDeviceCPUProxyKeys::list},
        {"display", made(Make<DUIVMDeviceDisplayProxy>(vm, "svga", "svga", 0, true)),
         dui::DUIVMDeviceDisplayProxyKeys::list},
        {"printers",
         made(Make<DUIVMDevicePrintersProxy>(vm, "duiPrinters", "duiPrinters",
                                             DUIVMDeviceTypePrinters, true)),
         dui::DUIVMDevicePrintersProxyKeys::list},
        {"network adapter",
         made(Make<DUIVMDeviceNICProxy>(vm, "ethernet0", "Network Adapter", 0, false)),
         dui::DUIVMDeviceNICProxyKeys::list},
        {"VM-wide item", made((new DUIVMEditableProxy)->initWithEditableFactory(vm)),
         dui::DUIVMEditableProxyKeys::list},
        {"shared folder",
         made((new DUIVMSharedFolderProxy)
                  ->initWithEditableFactory(vm, String("Probe"), String(""), true, true, false,
                                            true)),
         dui::DUIVMSharedFolderProxyKeys::list},
        {"USB device",
         made((new DUIVMUSBDeviceProxy)
                  ->initWithVM(nullptr, String("k1"), String("Pad"), 0x20, true)),
         dui::DUIVMUSBDeviceProxyKeys::list},
    };
    for (const auto &c : cases) {
        ASSERT_NE(nullptr, c.item) << c.what;
        for (const char *key : c.list) {
            // False means that key-value observing leaves the notification to the class itself. If
            // it were true for a listed key, observers could be told twice, once by the class and
            // once automatically.
            EXPECT_FALSE(c.item->automaticallyNotifiesObserversForKey(key)) << c.what << " " << key;
        }
        // Guards against a class that simply answers false for everything: such a class would pass
        // the loop above, but other keys would lose their automatic notifications.
        EXPECT_TRUE(c.item->automaticallyNotifiesObserversForKey("notAListedKey")) << c.what;
    }
    using Strings = std::vector<std::string>;
    // Copies a list into strings so that the comparisons below go by content and order, not by the
    // addresses of the key names.
    auto of = [](dui::KeyList list) { return Strings(list.begin(), list.end()); };
    EXPECT_EQ(of(dui::DUIVMDeviceProxyKeys::list), DUIVMDeviceProxy::baseKeys());
    EXPECT_EQ(of(dui::DUIVMDeviceBackendHelperKeys::list),
              DUIVMDeviceBackendHelper::deviceBackendPropertyKeys());
    EXPECT_EQ(of(dui::DUIVMDeviceHardDiskProxyKeys::list),
              DUIVMDeviceHardDiskProxy::devicePropertyKeys());
    EXPECT_EQ(of(dui::DUIVMBootOrderKeys::list), vm->bootOrderItem()->propertyKeys());
}

}  // namespace
