// The device base as every kind inherits it: the kinds table, the setter rule, index and
// default names, and what a clone keeps.
#include <climits>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiTestDb.h"
#include "gmorelProperty.h"
#include "unicode.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCpu.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceGenericScsi.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceParallelPort.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceSerialPort.h"
#include "vmdeviceSound.h"
#include "vmdeviceSvga.h"
#include "vmdeviceUsb.h"
#include "vmdeviceVmci.h"

// After the project headers, whose MIN and MAX it would otherwise see redefined.
#include <glibmm/object.h>

namespace {

using cui::vmdevice::Device;
using DevicePtr = std::unique_ptr<Device>;

using Maker = std::function<DevicePtr(cui::DeviceMgr *, cui::vmdevice::Controller *)>;

// Builds a factory instead of a device, so the static table of kinds can be filled without
// constructing one. Both parameters stay in the signature so that this and the factory for
// attached kinds fit the same Maker; the controller is ignored here.
template <typename T>
Maker Make()
{
    return [](cui::DeviceMgr *mgr, cui::vmdevice::Controller *) { return DevicePtr(new T(mgr)); };
}

// Devices on a controller take their manager from it.
template <typename T>
Maker MakeAttached()
{
    // The manager is ignored because the controller brings it. The controller may be null, in
    // which case the device has no manager either.
    return [](cui::DeviceMgr *, cui::vmdevice::Controller *ctlr) { return DevicePtr(new T(ctlr)); };
}

// One row holds the answers expected from a kind. Equal names at index 0 and 1 mean that the
// kind's name carries no number, and the test of the largest index relies on this to know which
// kinds to skip.
struct Kind {
    // Serves only to name the row when a check fails; the key the device itself must answer is
    // typeKey.
    const char *cls;
    Maker make;
    Device::Type type;
    const char *typeKey;
    bool hasNode, autoDetect, permanent;
    // Hot-pluggable on hardware version 7 with the kind's defaults.
    bool hot7;
    // Default names at index 0 and at index 1; empty for the kinds named from their controller.
    const char *name0, *name1;
};

// The number in a name follows one of three patterns. SCSI and IDE controllers count from 1 at
// once, most numbered kinds leave out the first number and go on with 2, and the generic SCSI
// device shows controller and index as they are, from 0. Hard disk and CD-ROM have no name here
// because their makers get a null controller.
const Kind kKinds[] = {
    {"CPU", Make<cui::vmdevice::CPU>(), Device::TYPE_VCPU, "vcpu", true, false, true, false,
     "Processors", "Processors"},
    {"SCSICtlr", Make<cui::vmdevice::SCSICtlr>(), Device::TYPE_SCSI_CTLR, "scsiCtlr", true, false,
     false, true, "SCSI Controller 1", "SCSI Controller 2"},
    {"IDECtlr", Make<cui::vmdevice::IDECtlr>(), Device::TYPE_IDE_CTLR, "ideCtlr", false, false,
     false, false, "IDE Controller 1", "IDE Controller 2"},
    {"Memory", Make<cui::vmdevice::Memory>(), Device::TYPE_MEMORY, "memory", true, false, true,
     false, "Memory", "Memory"},
    {"GenericSCSI", MakeAttached<cui::vmdevice::GenericSCSI>(), Device::TYPE_SCSI_DEV, "passthru",
     true, false, false, true, "Generic SCSI (SCSI 0:0)", "Generic SCSI (SCSI 0:1)"},
    {"Floppy", Make<cui::vmdevice::Floppy>(), Device::TYPE_FLOPPY, "floppy", true, true, false,
     false, "Floppy", "Floppy 2"},
    {"NIC", Make<cui::vmdevice::NIC>(), Device::TYPE_NIC, "nic", true, false, false, true,
     "Network Adapter", "Network Adapter 2"},
    {"Serial", Make<cui::vmdevice::Serial>(), Device::TYPE_SERIAL, "serial", true, true, false,
     false, "Serial Port", "Serial Port 2"},
    {"Parallel", Make<cui::vmdevice::Parallel>(), Device::TYPE_PARALLEL, "parallel", true, true,
     false, false, "Parallel Port", "Parallel Port 2"},
    {"USBCtlr", Make<cui::vmdevice::USBCtlr>(), Device::TYPE_USB_CTLR, "usbCtlr", true, false,
     false, true, "USB Controller", "USB Controller"},
    {"Audio", Make<cui::vmdevice::Audio>(), Device::TYPE_AUDIO, "audio", true, true, false, true,
     "Sound Card", "Sound Card"},
    {"SVGA", Make<cui::vmdevice::SVGA>(), Device::TYPE_SVGA, "svga", true, true, true, false,
     "Display", "Display"},
    {"VMCI", Make<cui::vmdevice::VMCI>(), Device::TYPE_VMCI, "vmci", true, false, false, true,
     "VMCI", "VMCI 2"},
    {"HardDisk", MakeAttached<cui::vmdevice::HardDisk>(), Device::TYPE_DISK, "disk", true, false,
     false, true, "", ""},
    {"CDROM", MakeAttached<cui::vmdevice::CDROM>(), Device::TYPE_CDROM, "cdrom", true, true, false,
     true, "", ""},
    {"USBDevice", Make<cui::vmdevice::USBDevice>(), Device::TYPE_USB_DEV, "usbDev", true, false,
     false, false, "USB Device", "USB Device"},
};

class CuiVmDeviceTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(CuiVmDeviceTest, EveryKindAnswersItsTypeKeyTraitsAndDefaultNames)
{
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.cls);
        // Without manager and controller, so the traits and names checked on this object come from
        // the kind alone.
        DevicePtr d = k.make(nullptr, nullptr);
        EXPECT_EQ(k.type, d->GetType());
        EXPECT_EQ(utf::string(k.typeKey), d->GetTypeKey());
        EXPECT_EQ(k.hasNode, d->HasDeviceNode());
        EXPECT_EQ(k.autoDetect, d->SupportsAutoDetect());
        EXPECT_EQ(k.permanent, d->IsPermanent());
        // No manager means no hardware version to allow hot-plugging.
        EXPECT_FALSE(d->IsHotPluggable());
        // Left at its initial hardware version for the first check, where the hot7 column applies,
        // and lowered to 6 for the second, where no kind may be hot-pluggable.
        cui::DeviceMgr mgr(nullptr);
        // Needed by the attached kinds, which reach the hardware version through their controller.
        // It is declared after the manager, so it is destroyed first, and the devices made below
        // live only within their own statement.
        cui::vmdevice::SCSICtlr ctlr(&mgr);
        EXPECT_EQ(k.hot7, k.make(&mgr, &ctlr)->IsHotPluggable());
        mgr.SetHardwareVersion(cui::HardwareVersion(6, 1));
        EXPECT_FALSE(k.make(&mgr, &ctlr)->IsHotPluggable());

        int changes = 0;
        d->changed.connect([&] { changes++; });
        // The default name is derived here and not checked before. While no name was set, GetName
        // answers with the default one, so both are compared with the same text.
        d->ResetDefaultName();
        EXPECT_EQ(utf::string(k.name0), d->GetDefaultName());
        EXPECT_EQ(utf::string(k.name0), d->GetName());
        // A recomputation that finds the name current emits nothing.
        int before = changes;
        d->ResetDefaultName();
        EXPECT_EQ(before, changes);
        // Changing the index derives the default name again without a call of ResetDefaultName.
        d->SetIndex(1);
        EXPECT_EQ(utf::string(k.name1), d->GetDefaultName());
        EXPECT_TRUE(d->IsDirty());
        // The largest index a file can give is named without overflowing its number.
        d->SetIndex(INT_MAX);
        // Turned into a std::string so that the texts are compared and not the two pointers. Kinds
        // whose names have no number are skipped, as there is nothing to look for in them.
        if (std::string(k.name1) != k.name0) {
            // A name that counts from 1 would need 2147483648 here, one more than an int holds.
            // The number expected is 2147483647 for these kinds too, so it stops at the largest
            // int instead of wrapping to a negative one.
            EXPECT_NE(std::string::npos, d->GetDefaultName().find("2147483647"));
        }
    }
}

// Covers the operations that end the process for a kind, then a few that must return.
TEST_F(CuiVmDeviceTest, SlotsAKindCannotServeStopNamingTheirSource)
{
    cui::vmdevice::RemoteObjectList specs;
    // Each call constructs its device inside the lambda, so the construction too takes place only
    // when the death test runs it. The lambdas for SaveQOR capture the shared list by reference.
    const struct {
        const char *name;
        std::function<void()> call;
        const char *file;
    } cases[] = {
        {"USBDevice Load", [] { cui::vmdevice::USBDevice(nullptr).Load(dudo::Ctx(), "dev/#0/"); },
         "vmdeviceUsb.cc"},
        {"USBDevice Save", [] { cui::vmdevice::USBDevice(nullptr).Save(dudo::Ctx(), "dev/#0/"); },
         "vmdeviceUsb.cc"},
        {"VMCI LoadQOR",
         [] { cui::vmdevice::VMCI(nullptr).LoadQOR(cui::vmdevice::RemoteObject()); },
         "vmdeviceVmci.cc"},
        {"NIC SaveQOR", [&] { cui::vmdevice::NIC(nullptr).SaveQOR(specs); }, "vmdeviceNic.cc"},
        {"Serial SaveQOR", [&] { cui::vmdevice::Serial(nullptr).SaveQOR(specs); },
         "vmdeviceSerialPort.cc"},
        {"Parallel SaveQOR", [&] { cui::vmdevice::Parallel(nullptr).SaveQOR(specs); },
         "vmdeviceParallelPort.cc"},
        {"USBCtlr SaveQOR", [&] { cui::vmdevice::USBCtlr(nullptr).SaveQOR(specs); },
         "vmdeviceUsb.cc"},
        {"HardDisk SaveQOR", [&] { cui::vmdevice::HardDisk(nullptr).SaveQOR(specs); },
         "vmdeviceHardDisk.cc"},
    };
    for (const auto &c : cases) {
        // The statement runs in a child process, so its end leaves this test running for the next
        // row. The pattern is matched against the child's error output and wants the source file
        // after the marker, which tells a stop in the kind's own code from one elsewhere.
        EXPECT_DEATH(c.call(), std::string("NOT_IMPLEMENTED .*") + c.file) << c.name;
    }
    // The sides a kind serves return: the floppy appends its one specification.
    gmorel::Wrap(nullptr);
    // Runs in the test's own process, unlike the calls above, whose changes to the list are lost
    // with their child processes. That is why the list holds exactly one entry at the end.
    cui::vmdevice::Floppy(nullptr).SaveQOR(specs);
    ombrix::test::CuiTestDb db;
    const std::string vmci = "/vm/#abc/rux/cfgState/val/dev/#0/";
    db.Set(vmci + "class", "vmci");
    cui::vmdevice::VMCI(nullptr).Save(db.root, (vmci + "class/vmci/").c_str());
    // A VMCI device that was never loaded or changed saves itself as restricted.
    EXPECT_EQ("0", db.Get(vmci + "class/vmci/unrestricted"));
    EXPECT_EQ(1u, specs.size());
}

TEST_F(CuiVmDeviceTest, KindsWithMixinsShareOneDeviceThroughAVirtualBase)
{
    cui::vmdevice::Floppy floppy(nullptr);
    // Compiles only while Floppy has a single, unambiguous Device base. A second copy, brought in
    // by a mixin, would make the conversion an error.
    Device *base = &floppy;
    // The way back needs dynamic_cast: the language does not allow static_cast from a virtual base
    // down to a derived class.
    EXPECT_EQ(&floppy, dynamic_cast<cui::vmdevice::Floppy *>(base));
    cui::vmdevice::IDECtlr ide(nullptr);
    Device *ctlrBase = &ide;
    EXPECT_NE(nullptr, dynamic_cast<cui::vmdevice::Controller *>(ctlrBase));
    // The cast finds the Controller part only in kinds that have one, so it serves as the test of
    // whether a device is a controller.
    EXPECT_EQ(nullptr, dynamic_cast<cui::vmdevice::Controller *>(base));
}

// Each setter: a value different from the initial one, applied twice.
struct Setter {
    const char *name;
    std::function<void(Device &)> set;
};

// A value equal to the initial one would emit nothing and fail the first half of the test, so a
// new row needs a value that a fresh floppy does not have: index 2 instead of 0, for example, or
// unit 3 instead of -1.
const Setter kSetters[] = {
    {"SetName", [](Device &d) { d.SetName("Boot floppy"); }},
    {"SetKey", [](Device &d) { d.SetKey("4001"); }},
    {"SetNodePath", [](Device &d) { d.SetNodePath("dev/#3/"); }},
    {"SetIsNew", [](Device &d) { d.SetIsNew(true); }},
    {"SetAutoDetect", [](Device &d) { d.SetAutoDetect(true); }},
    {"SetUnitNumber", [](Device &d) { d.SetUnitNumber(3); }},
    {"SetRemoteSummary", [](Device &d) { d.SetRemoteSummary("Remote floppy"); }},
    {"SetAutoDetectedDevice", [](Device &d) { d.SetAutoDetectedDevice("/dev/fd0"); }},
    {"SetIndex", [](Device &d) { d.SetIndex(2); }},
};

TEST_F(CuiVmDeviceTest, EverySetterEmitsOnceForANewValueAndNothingForAnEqualOne)
{
    for (const Setter &s : kSetters) {
        SCOPED_TRACE(s.name);
        // A new device for each setter, since the values set by an earlier row would change what
        // counts as new.
        cui::vmdevice::Floppy d(nullptr);
        // Brings the default name up to date first. Otherwise the first setter would also trigger
        // that change, and its signal would be counted with the setter's own.
        d.ResetDefaultName();
        d.SetDirty(false);
        int changes = 0;
        d.changed.connect([&] { changes++; });
        s.set(d);
        EXPECT_TRUE(d.IsDirty());
        // At least one and not exactly one: SetIndex also changes the default name, from "Floppy"
        // to "Floppy 3", and that emits a signal of its own.
        EXPECT_GE(changes, 1);
        d.SetDirty(false);
        changes = 0;
        // The flag and the counter were cleared just before, so anything seen after this second
        // call comes from setting an equal value.
        s.set(d);
        EXPECT_EQ(0, changes);
        EXPECT_FALSE(d.IsDirty());
    }
}

TEST_F(CuiVmDeviceTest, ANameOnlyChangeMakesTheDeviceDirtyAndShowsTheName)
{
    cui::vmdevice::NIC d(nullptr);
    d.ResetDefaultName();
    d.SetDirty(false);
    int changes = 0;
    d.changed.connect([&] { changes++; });
    // Only the user's name changes, so there is one signal, and the default name stays available
    // beneath it.
    d.SetName("Uplink");
    EXPECT_EQ(1, changes);
    EXPECT_TRUE(d.IsDirty());
    EXPECT_EQ(utf::string("Uplink"), d.GetName());
    EXPECT_EQ(utf::string("Network Adapter"), d.GetDefaultName());
    // An empty name removes the user's name, and GetName falls back to the default one.
    d.SetName("");
    EXPECT_EQ(utf::string("Network Adapter"), d.GetName());

    // A change of the default name alone is recomputed at once, and still counts.
    d.SetDirty(false);
    d.SetDefaultName("Custom");
    EXPECT_TRUE(d.IsDirty());
    EXPECT_EQ(utf::string("Network Adapter"), d.GetDefaultName());
}

TEST_F(CuiVmDeviceTest, MovingAFloppyToIndexZeroReportsTheOldIndexThenChanges)
{
    cui::vmdevice::Floppy d(nullptr);
    // Done before the slots are connected, so that the events recorded are those of the move back
    // to 0 only.
    d.SetIndex(1);
    EXPECT_EQ(utf::string("Floppy 2"), d.GetDefaultName());
    std::string events;
    // Both slots append to the same string, which makes the order between the two signals part of
    // the comparison. The argument is the index before the move; the new one is read with
    // GetIndex.
    d.indexChanged.connect([&](int old) { events += "index " + std::to_string(old) + ";"; });
    d.changed.connect([&] { events += "changed;"; });
    d.SetIndex(0);
    // The nested change of the default name comes first: it is emitted inside OnChanged.
    EXPECT_EQ("index 1;changed;changed;", events);
    EXPECT_EQ(utf::string("Floppy"), d.GetDefaultName());
    EXPECT_EQ(0, d.GetIndex());
}

TEST_F(CuiVmDeviceTest, ACloneKeepsPlaceAndFlagsButNotTheRemoteFieldsOrSlots)
{
    cui::vmdevice::Serial source(nullptr);
    // Every value set from here on differs from the one a new port has, so a field that the clone
    // left out can be told from one it copied.
    source.SetIndex(1);
    source.SetKey("9001");
    source.SetNodePath("dev/#7/");
    source.SetIsNew(true);
    source.SetAutoDetect(true);
    source.SetAutoDetectedDevice("/dev/ttyS0");
    source.SetName("Console");
    source.SetRemoteSummary("Remote port");
    source.SetUnitNumber(4);
    // Connected after the setters, so it counts only what cloning and changing the clone would
    // cause in the source.
    int sourceChanges = 0;
    source.changed.connect([&] { sourceChanges++; });

    std::unique_ptr<Device> clone(source.Clone(nullptr));
    ASSERT_NE(nullptr, dynamic_cast<cui::vmdevice::Serial *>(clone.get()));
    EXPECT_EQ(utf::string("9001"), clone->GetKey());
    EXPECT_EQ(utf::string("dev/#7/"), clone->GetNodePath());
    EXPECT_EQ(1, clone->GetIndex());
    EXPECT_TRUE(clone->IsNew());
    // The source is still dirty from its setters, and the clone takes this over with the other
    // flags.
    EXPECT_TRUE(clone->IsDirty());
    EXPECT_TRUE(clone->GetAutoDetect());
    EXPECT_EQ(utf::string("/dev/ttyS0"), clone->GetAutoDetectedDevice());
    EXPECT_EQ(utf::string("Serial Port 2"), clone->GetDefaultName());
    // The name "Console" is not copied. The clone answers with its default name, which it did take
    // over.
    EXPECT_EQ(utf::string("Serial Port 2"), clone->GetName());
    EXPECT_EQ(utf::string(), clone->GetRemoteSummary());
    // The unit number set to 4 does not follow either; -1 is the value for none assigned.
    EXPECT_EQ(-1, clone->GetUnitNumber());

    // The clone's changes run its own OnChanged and none of the source's slots.
    clone->SetDirty(false);
    clone->SetIndex(0);
    EXPECT_EQ(0, sourceChanges);
    EXPECT_TRUE(clone->IsDirty());
    EXPECT_EQ(utf::string("Serial Port"), clone->GetDefaultName());
    // The clone has moved to index 0 and renamed itself; the source at index 1 must not have
    // followed.
    EXPECT_EQ(utf::string("Serial Port 2"), source.GetDefaultName());
}

TEST_F(CuiVmDeviceTest, AClonedAttachedDeviceJoinsTheControllerItIsGiven)
{
    cui::DeviceMgr mgr(nullptr);
    // Both share one manager, and their indexes 0 and 1 become the first number in the names of
    // the devices attached to them. They are declared before the source and the clone and so
    // outlive both.
    cui::vmdevice::SCSICtlr first(&mgr), second(&mgr);
    second.SetIndex(1);
    cui::vmdevice::GenericSCSI source(&first);
    source.SetIndex(3);
    EXPECT_EQ(utf::string("Generic SCSI (SCSI 0:3)"), source.GetName());
    // The source was given a controller only, and reaches the manager through it.
    EXPECT_EQ(&mgr, source.GetDeviceMgr());

    // The argument decides where the copy is attached. The source's controller is not taken over,
    // while the index 3 on it is.
    std::unique_ptr<Device> clone(source.Clone(&second));
    auto *copy = dynamic_cast<cui::vmdevice::GenericSCSI *>(clone.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(&second, copy->GetController());
    EXPECT_EQ(&first, source.GetController());
    EXPECT_EQ(3, copy->GetIndex());
    // The copy is named from its own controller once it re-derives its name.
    copy->ResetDefaultName();
    EXPECT_EQ(utf::string("Generic SCSI (SCSI 1:3)"), copy->GetName());
    // Moving a controller renames the devices attached to it without a call of theirs. The source
    // hangs on the first controller and keeps its name.
    second.SetIndex(2);
    EXPECT_EQ(utf::string("Generic SCSI (SCSI 2:3)"), copy->GetName());
    EXPECT_EQ(utf::string("Generic SCSI (SCSI 0:3)"), source.GetName());
}

}  // namespace
