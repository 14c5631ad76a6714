// Device handles made from a VM's DUDO device tree (the VM tree's own schema), their unique ids
// and live state, the device lookups, and the mapping of device writes into a working copy's
// configuration-change command.
#include <limits.h>

#include <map>

#include "castrelDevice.h"
#include "castrelDeviceVM.h"
#include "castrelTestEngine.h"

using namespace castrel_test;

namespace {

// A node list pairs a path below the device element with its value. No unit or bus is stored apart
// from the tree, so the numbers the tests expect for this NIC, such as drive number 3, come from
// class/nic/ix.
const Nodes kNic3 = {{"class", "nic"}, {"class/nic/ix", "3"}, {"key", "ethernet0"}};
// SCSI 1:2 is spelled twice: ctlrIx 1 and ix 2 give the bus and unit, while the key is the name
// that live entries are matched by. Keep both in step when changing the address.
const Nodes kScsiDisk12 = {{"class", "scsiDev"},
                           {"class/scsiDev/ctlrIx", "1"},
                           {"class/scsiDev/ix", "2"},
                           {"class/scsiDev/subclass", "disk"},
                           {"key", "scsi1:2"}};
const Nodes kIdeCdrom10 = {{"class", "ideDev"},      {"class/ideDev/ctlrIx", "1"},
                           {"class/ideDev/ix", "0"}, {"class/ideDev/subclass", "cdrom"},
                           {"key", "ide1:0"},        {"name", "CD/DVD (IDE)"}};
// The order of the entries matters: Enumeration copies this list and overwrites entry 2, the ix
// value, to get a disk at 1:1. An entry inserted before it would make that test change another
// node.
const Nodes kIdeDisk10 = {{"class", "ideDev"},
                          {"class/ideDev/ctlrIx", "1"},
                          {"class/ideDev/ix", "0"},
                          {"class/ideDev/subclass", "disk"}};
const Nodes kEs1371 = {{"class", "audio"}, {"class/audio/emulation", "es1371"}, {"key", "sound"}};
const Nodes kSb16 = {{"class", "audio"}, {"class/audio/emulation", "sb16"}};

// Reads an integer property or ends the process. Since _exit leaves at once with status 1, call
// this only from a body passed to InChild; in a plain test it would stop the whole test program.
int32 IntOf(QuibHandle device, int id)
{
    int32 value = INT32_MIN;
    QuibError err = Quib_GetProperties(device, id, &value, 0);
    if (err != QUIB_OK) {
        fprintf(stderr, "property %d: error %d\n", id, (int)err);
        _exit(1);
    }
    return value;
}

// Unlike IntOf, a failure comes back as text such as "(error 12004)", so the caller's comparison
// fails instead of the process ending here. A NULL value with QUIB_OK takes the same path, as
// std::string must not be built from NULL.
std::string TextOf(QuibHandle device, int id)
{
    char *value = NULL;
    QuibError err = Quib_GetProperties(device, id, &value, 0);
    std::string text =
        err == QUIB_OK && value != NULL ? value : "(error " + std::to_string(err) + ")";
    // The property call hands over an allocated string, which is released only after its text has
    // been copied. After a failure value may still be NULL, and free accepts that.
    free(value);
    return text;
}

// Works on bare type numbers, with no engine or VM, which is why it can use EXPECT and ASSERT
// directly rather than a child body.
TEST(CastrelDeviceTypes, KindsAndClassNames)
{
    // The relation runs one way: 58 and 59 are kinds of 57, but 57 is not a kind of 58. A type is
    // a kind of itself, and kind -1 accepts even 64, which has no type information.
    struct Kind {
        int32 type, kind;
        bool expected;
    } kinds[] = {
        {58, 57, true}, {59, 57, true},  {57, 58, false}, {50, -1, true},
        {64, -1, true}, {64, 57, false}, {57, 57, true},  {54, 50, false},
    };
    for (const Kind &k : kinds) {
        EXPECT_EQ(RUXIDeviceIsKindOf(k.type, k.kind) != 0, k.expected) << k.type << " " << k.kind;
    }
    EXPECT_EQ(RUXIDeviceGetTypeInfo(64), nullptr);
    // This has to be an ASSERT: it leaves the test when the row is NULL, before the next statement
    // dereferences it.
    ASSERT_NE(RUXIDeviceGetTypeInfo(60), nullptr);
    EXPECT_EQ(RUXIDeviceGetTypeInfo(60)->writtenToDUDO, 0);

    // The onSCSI flag decides between scsiDev and ideDev for drive types, so 50 with TRUE gives
    // scsiDev and 51 with FALSE gives ideDev. Type 54 stays nic even with TRUE. Types 64 and 0
    // fail with 12004.
    struct ClassCase {
        int32 type;
        Bool onSCSI;
        QuibError err;
        const char *name;
    } classes[] = {
        {50, TRUE, QUIB_OK, "scsiDev"}, {51, FALSE, QUIB_OK, "ideDev"},
        {53, TRUE, QUIB_OK, "scsiDev"}, {54, TRUE, QUIB_OK, "nic"},
        {59, FALSE, QUIB_OK, "audio"},  {57, FALSE, QUIB_OK, ""},
        {64, FALSE, 12004, NULL},       {0, FALSE, 12004, NULL},
    };
    for (const ClassCase &c : classes) {
        // Starting from NULL lets the failing rows show that no name was handed out, since
        // EXPECT_STREQ accepts a NULL only against another NULL. On success the caller owns the
        // string and frees it.
        char *name = NULL;
        EXPECT_EQ(RUXIDeviceClassNameForType(c.type, c.onSCSI, &name), c.err) << c.type;
        EXPECT_STREQ(name, c.name) << c.type;
        free(name);
    }
    // This lookup takes a different set of names from the DUDO classes above: "AUDIOSB16" maps to
    // 59, while "ideDev", a name the previous function returns, is refused.
    int32 type = -2;
    EXPECT_TRUE(CastrelDeviceTypeForClassName("AUDIOSB16", &type));
    EXPECT_EQ(type, 59);
    EXPECT_FALSE(CastrelDeviceTypeForClassName("ideDev", &type));
}

// The class of disks, CD-ROMs and SCSI generic devices comes from the controller type of the
// caller's property list.
TEST(CastrelDeviceTypes, ClassNameFromPropertyList)
{
    InChild([] {
        InlineEngine engine;
        // Controller 0 selects scsiDev and 3 selects ideDev. Controller 4 is neither, so type 53
        // is refused with it, but type 54 still gives nic because its class does not depend on the
        // controller.
        struct Case {
            int32 type, controller;
            QuibError err;
            const char *name;
        } cases[] = {
            {50, 0, QUIB_OK, "scsiDev"},
            {51, 3, QUIB_OK, "ideDev"},
            {53, 4, QUIB_E_INVALID_ARG, NULL},
            {54, 4, QUIB_OK, "nic"},
        };
        for (const Case &c : cases) {
            QuibHandle list = 0;
            CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
            CHILD_CHECK(QuibPropertyList_AppendProperties(list, DEVICE_CONTROLLER_TYPE,
                                                          c.controller, 0) == QUIB_OK);
            char *name = NULL;
            CHILD_CHECK(RUXIDeviceGetDUDOClassName(c.type, list, &name) == c.err);
            // Both pointers must be NULL or both set before strcmp runs, because strcmp may not be
            // given NULL.
            CHILD_CHECK((name == NULL && c.name == NULL) ||
                        (name != NULL && c.name != NULL && strcmp(name, c.name) == 0));
            free(name);
            Quib_ReleaseHandle(list);
        }
    });
}

// Each DUDO element gives one handle with its type, controller, place and unique id.
TEST(CastrelDevice, HandlesFromDUDO)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        // The bus comes from ctlrIx and is 0 for classes without one. A missing ix is recorded as
        // drive -1 but does not lower the id: the sound card gets 5000 and the USB controller
        // 7000, whereas floppy ix 1 gets 8001.
        struct Case {
            Nodes nodes;
            int32 type, controller, bus, unit, uniqueId;
            const char *nodeSuffix;
        } cases[] = {
            {kNic3, 54, 4, 0, 3, 4003, "/class/nic/"},
            {kScsiDisk12, 50, 0, 1, 2, 2018, "/class/scsiDev/subclass/disk/"},
            {kIdeCdrom10, 51, 3, 1, 0, 3002, "/class/ideDev/subclass/cdrom/"},
            {kEs1371, 58, 4, 0, -1, 5000, "/class/audio/"},
            {{{"class", "scsiCtlr"}, {"class/scsiCtlr/ix", "1"}},
             20,
             4,
             0,
             1,
             1001,
             "/class/scsiCtlr/"},
            {{{"class", "floppy"}, {"class/floppy/ix", "1"}}, 52, 4, 0, 1, 8001, "/class/floppy/"},
            {{{"class", "usbCtlr"}}, 22, 4, 0, -1, 7000, "/class/usbCtlr/"},
        };
        // The counter serves as both the element number in the tree and the expected position in
        // vm->devices. The two agree only while each row here opens exactly one handle.
        int n = 0;
        for (const Case &c : cases) {
            vm.Element(n, c.nodes);
            QuibHandle device = vm.OpenOK(n);
            CastrelHandleState *state = NULL;
            // One lookup yields two views of the handle: the device record with its type and
            // address, and the handle state with the DUDO path that properties are read from.
            CastrelDevice *record = CastrelDeviceOfHandle(device, &state);
            CHILD_CHECK(record != NULL && record->deviceType == c.type);
            CHILD_CHECK(CastrelDeviceGetType(device) == c.type);
            CHILD_CHECK(record->controllerType == c.controller);
            CHILD_CHECK(record->busNumber == c.bus && record->driveNumber == c.unit);
            if (IntOf(device, DEVICE_UNIQUE_ID) != c.uniqueId) {
                fprintf(stderr, "element %d: unique id %d\n", n, IntOf(device, DEVICE_UNIQUE_ID));
                _exit(1);
            }
            std::string expectedPath = kDev + "#" + std::to_string(n) + c.nodeSuffix;
            // The path passes with or without its final slash. For element 0 both "#0/class/nic"
            // and "#0/class/nic/" below kDev match the suffix "/class/nic/".
            if (std::string(state->dudoPath) + "/" != expectedPath &&
                std::string(state->dudoPath) != expectedPath) {
                fprintf(stderr, "path %s, expected %s\n", state->dudoPath, expectedPath.c_str());
                _exit(1);
            }
            // Opening a device also appends its handle to the VM's list, which the enumeration
            // functions depend on. After element 2, for instance, the count is 3 and slot 2 holds
            // the new handle.
            CHILD_CHECK(vm.vm->numDevices == (uint32)n + 1 && vm.vm->devices[n] == device);
            n++;
        }
        // The DUDO rows read relative to the device node.
        CHILD_CHECK(TextOf(vm.vm->devices[0], DEVICE_NAME) == "ethernet0");
        CHILD_CHECK(TextOf(vm.vm->devices[2], DEVICE_SUMMARY) == "CD/DVD (IDE)");
        CHILD_CHECK(IntOf(vm.vm->devices[1], DEVICE_CONTROLLER_BUSNUM) == 1);
        // The disk's nodes hold nothing about hot removal, so this is the value reported when
        // nothing is stored.
        CHILD_CHECK(IntOf(vm.vm->devices[1], DEVICE_HOT_REMOVE_PENDING) == -1);

        // Classes without a device handle: no handle and no error.
        vm.Element(20, {{"class", "memory"}, {"class/memory/sizeMb", "512"}});
        vm.Element(21, {{"class", "audio"}, {"class/audio/emulation", "hdaudio"}});
        for (int element : {20, 21}) {
            // The handle starts as 7 so that the check for 0 proves the call cleared it, rather
            // than leaving it untouched.
            QuibHandle device = 7;
            CHILD_CHECK(vm.Open(element, &device) == QUIB_OK && device == 0);
        }
        CHILD_CHECK(vm.vm->numDevices == (uint32)n);
        // The only NIC has ix 3, so index 0 is still free. The result is the lowest unused index,
        // not the number of NICs or the highest index plus one.
        CHILD_CHECK(RUXIDeviceGetFreeIndex(vm.vm, 54) == 0);
    });
}

// Trees the VM process or a damaged configuration may hold: an error, never a handle with a
// wrapped id.
TEST(CastrelDevice, BadTreesAreRefused)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        // In the first row any positive class base added to INT_MAX overflows. INT_MAX / 4 is
        // 536870911, which fits by itself and overflows only once the bus is multiplied by the
        // units per bus. The INT_MIN row covers the negative side. A sound card with no emulation
        // is an error, whereas the unknown emulation "hdaudio" in HandlesFromDUDO gives no handle
        // and QUIB_OK.
        struct Case {
            Nodes nodes;
            QuibError err;
        } cases[] = {
            // base + 50 * bus + unit past INT_MAX.
            {{{"class", "nic"}, {"class/nic/ix", std::to_string(INT_MAX)}}, QUIB_E_INVALID_ARG},
            {{{"class", "scsiDev"},
              {"class/scsiDev/ctlrIx", std::to_string(INT_MAX / 4)},
              {"class/scsiDev/ix", "0"},
              {"class/scsiDev/subclass", "disk"}},
             QUIB_E_INVALID_ARG},
            {{{"class", "ideDev"},
              {"class/ideDev/ctlrIx", std::to_string(INT_MIN)},
              {"class/ideDev/ix", "0"},
              {"class/ideDev/subclass", "cdrom"}},
             QUIB_E_INVALID_ARG},
            // No class at all.
            {{}, QUIB_E_DUDO},
            // A sound card without its emulation.
            {{{"class", "audio"}}, QUIB_E_INVALID_ARG},
        };
        int n = 0;
        for (const Case &c : cases) {
            vm.Element(n, c.nodes);
            QuibHandle device = 7;
            QuibError err = vm.Open(n, &device);
            // The handle must be 0 as well as the error right; a caller that looks only at the
            // handle then cannot go on with a stale value.
            if (err != c.err || device != 0) {
                fprintf(stderr, "case %d: error %d handle %u\n", n, (int)err, device);
                _exit(1);
            }
            n++;
        }
        // A refused open must not leave an entry behind, or later counts and fetches would include
        // a device that has no valid handle.
        CHILD_CHECK(vm.vm->numDevices == 0);
        QuibHandle device = 0;
        // These go straight to RUXIDeviceOpen with a path: the first names an element that was not
        // written, the second a node outside the device list.
        CHILD_CHECK(RUXIDeviceOpen(vm.record, (kDev + "#99").c_str(), &device) == QUIB_E_DUDO);
        CHILD_CHECK(RUXIDeviceOpen(vm.record, "/vm/#1/nowhere", &device) == QUIB_E_DUDO);
    });
}

// Connected and status come from the running VM's "rux/remDev/#" entry of the device's key.
TEST(CastrelDevice, LiveState)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        vm.Element(0, kIdeCdrom10);
        vm.Element(1, kNic3);
        vm.Element(2, kScsiDisk12);
        QuibHandle cdrom = vm.OpenOK(0);
        QuibHandle nic = vm.OpenOK(1);
        QuibHandle disk = vm.OpenOK(2);
        // The value starts as 2, neither TRUE nor FALSE, so a call that writes nothing is noticed.
        // The error goes out through the pointer, and callers must test the value first: && then
        // guarantees that err is set before it is read.
        auto connected = [](QuibHandle device, QuibError *err) {
            Bool value = 2;
            *err = Quib_GetProperties(device, DEVICE_CONNECTED, &value, 0);
            return value;
        };
        QuibError err = 1;
        // With the VM off, a removable device still answers without an error: not connected, and
        // status "untried".
        vm.PowerOn(false);
        CHILD_CHECK(connected(cdrom, &err) == FALSE && err == QUIB_OK);
        CHILD_CHECK(TextOf(cdrom, DEVICE_STATUS) == "untried");

        vm.PowerOn(true);
        CHILD_CHECK(connected(cdrom, &err) == FALSE && err == QUIB_OK);  // no live entry
        CHILD_CHECK(TextOf(cdrom, DEVICE_STATUS) == "untried");
        // The live entries stand in the opposite order to the device elements, so matching by
        // position would swap the results. The CD-ROM's entry is also spelled "IDE1:0" against the
        // key "ide1:0", which requires a comparison that ignores case.
        CHILD_CHECK(vm.Set(kVM + "/rux/remDev/#0/key", "ethernet0"));
        CHILD_CHECK(vm.Set(kVM + "/rux/remDev/#0/connectState/val", "disconnected"));
        CHILD_CHECK(vm.Set(kVM + "/rux/remDev/#1/key", "IDE1:0"));
        CHILD_CHECK(vm.Set(kVM + "/rux/remDev/#1/connectState/val", "connected"));
        CHILD_CHECK(vm.Set(kVM + "/rux/remDev/#1/status", "present"));
        CHILD_CHECK(connected(cdrom, &err) == TRUE && err == QUIB_OK);
        CHILD_CHECK(TextOf(cdrom, DEVICE_STATUS) == "present");
        CHILD_CHECK(connected(nic, &err) == FALSE && err == QUIB_OK);

        // A disk has no live state.
        connected(disk, &err);
        CHILD_CHECK(err == QUIB_E_UNRECOGNIZED_PROPERTY);
        CastrelHandleState *diskState = NULL;
        CastrelDeviceOfHandle(disk, &diskState);
        // The lower-level reader is called directly as well. It reports an invalid handle for a
        // disk, a different error from the unrecognized property that the public call gives.
        char live[256];
        CHILD_CHECK(CastrelGetRemDeviceProperty(diskState, 50, "status", sizeof live, live) ==
                    QUIB_E_INVALID_HANDLE);
        Bool active = FALSE;
        CHILD_CHECK(Quib_GetProperties(disk, DEVICE_HOT_REMOVE_ACTIVE, &active, 0) == QUIB_OK &&
                    active);
    });
}

// The lookups over a list of NIC, SCSI disk 1:2, IDE CD-ROM 1:0, IDE disk 1:1, two sound
// cards.
TEST(CastrelDevice, Enumeration)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        // The unit moves from 0 to 1 because the CD-ROM in the same list already occupies IDE 1:0.
        Nodes ideDisk11 = kIdeDisk10;
        ideDisk11[2].second = "1";
        // The order fixes the positions used below: 0 NIC, 1 SCSI disk, 2 CD-ROM, 3 IDE disk, 4
        // and 5 sound cards. Reordering this array means updating the expected column of the fetch
        // table.
        const Nodes *elements[] = {&kNic3,     &kScsiDisk12, &kIdeCdrom10,
                                   &ideDisk11, &kEs1371,     &kSb16};
        int n = 0;
        for (const Nodes *nodes : elements) {
            vm.Element(n, *nodes);
            vm.OpenOK(n++);
        }
        // Controller 6 stands for the whole list: the bus is ignored, but a type other than -1 is
        // refused. Otherwise all three filters apply, so 3, 1, -1 counts the CD-ROM and the IDE
        // disk, and adding type 50 leaves one. No match is QUIB_OK with 0. Refused arguments also
        // set the count to 0, not the -1 it starts with.
        struct Count {
            int32 controller, bus, type;
            QuibError err;
            int32 count;
        } counts[] = {
            {6, 0, -1, QUIB_OK, 6},
            {6, 5, -1, QUIB_OK, 6},
            {6, 0, 50, QUIB_E_INVALID_ARG, 0},
            {0, 1, 50, QUIB_OK, 1},
            {3, 1, -1, QUIB_OK, 2},
            {3, 1, 50, QUIB_OK, 1},
            {3, 0, -1, QUIB_OK, 0},
            {4, 0, 57, QUIB_OK, 2},
            {4, 0, 58, QUIB_OK, 1},
            {4, -1, 57, QUIB_E_INVALID_ARG, 0},
        };
        for (const Count &c : counts) {
            int32 count = -1;
            QuibError err = QuibVM_GetNumDevices(vm.handle, c.controller, c.bus, c.type, &count);
            if (err != c.err || count != c.count) {
                fprintf(stderr, "count %d %d %d: %d, %d\n", c.controller, c.bus, c.type, (int)err,
                        count);
                _exit(1);
            }
        }
        int32 count = -1;
        // The simple form filters by type alone, across controllers: type 50 finds both the SCSI
        // and the IDE disk, and kind 57 finds both sound cards.
        CHILD_CHECK(QuibVM_GetNumDevicesSimple(vm.handle, 57, &count) == QUIB_OK && count == 2);
        CHILD_CHECK(QuibVM_GetNumDevicesSimple(vm.handle, -1, &count) == QUIB_OK && count == 6);
        CHILD_CHECK(QuibVM_GetNumDevicesSimple(vm.handle, 50, &count) == QUIB_OK && count == 2);
        CHILD_CHECK(QuibVM_GetNumDevicesSimple(engine.host, 50, &count) == QUIB_E_INVALID_ARG);

        // The index counts matches, not list positions: on IDE bus 1 with any type, index 0 is the
        // CD-ROM and index 1 the disk at position 3. An index below the list length of 6 but past
        // the matches is "not found"; 6 itself is an invalid argument.
        struct Fetch {
            int32 controller, bus, type, index;
            QuibError err;
            int expected;  // position in the list, -1 for none
        } fetches[] = {
            {6, 0, -1, 2, QUIB_OK, 2},
            {3, 1, 50, 0, QUIB_OK, 3},
            {3, 1, -1, 1, QUIB_OK, 3},
            {3, 1, 50, 1, QUIB_E_DEVICE_NOT_FOUND, -1},  // within the list, past the matches
            {3, 1, 50, 6, QUIB_E_INVALID_ARG, -1},       // the list's length
            {6, 0, 54, 0, QUIB_E_INVALID_ARG, -1},
            {0, -1, 50, 0, QUIB_E_INVALID_ARG, -1},
            {4, 0, 57, 1, QUIB_OK, 5},
        };
        for (const Fetch &f : fetches) {
            QuibHandle device = 7;
            QuibError err =
                QuibVM_GetDevice(vm.handle, f.controller, f.bus, f.type, f.index, &device);
            QuibHandle expected = f.expected >= 0 ? vm.vm->devices[f.expected] : 0;
            if (err != f.err || device != expected) {
                fprintf(stderr, "fetch %d %d %d %d: %d, %u\n", f.controller, f.bus, f.type, f.index,
                        (int)err, device);
                _exit(1);
            }
            if (device != 0) {
                // A fetched handle carries a reference of its own: one for the VM's list and one
                // for the caller make 2. Without the release the count would be 3 when a later row
                // fetches the same device.
                CHILD_CHECK(Quib_GetHandleRefCount(device) == 2);
                Quib_ReleaseHandle(device);
            }
        }
        QuibHandle device = 0;
        // The disks are at positions 1 and 3, so index 1 of type 50 is the IDE disk.
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, 50, 1, &device) == QUIB_OK &&
                    device == vm.vm->devices[3]);
        Quib_ReleaseHandle(device);
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, 54, 1, &device) == QUIB_E_DEVICE_NOT_FOUND);
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, -1, 6, &device) == QUIB_E_INVALID_ARG);

        // The position test reads DUDO, whatever the drive's kind.
        struct Present {
            int32 type;
            Bool onSCSI;
            int32 bus, unit;
            bool expected;
        } present[] = {
            {51, FALSE, 1, 0, true},    {51, FALSE, 0, 0, false}, {50, TRUE, 1, 2, true},
            {50, TRUE, 1, 3, false},    {54, FALSE, 7, 3, true},  {54, FALSE, -1, 4, false},
            {64, FALSE, -1, -1, false},
        };
        for (const Present &p : present) {
            EXPECT_EQ(QuibVM_IsDevicePresent(vm.vm, p.type, p.onSCSI, p.bus, p.unit) != 0,
                      p.expected);
        }
        // EXPECT_EQ records a failure and carries on, so the whole table runs. This check then
        // turns a recorded failure into a failure of the child.
        CHILD_CHECK(!::testing::Test::HasFailure());
        // The disks use units 2 and 1 and the NIC index 3, so 0 is free for both types; the
        // CD-ROM's unit 0 does not count against disks. The sound cards have no index, so two of
        // them still leave 0 free.
        CHILD_CHECK(RUXIDeviceGetFreeIndex(vm.vm, 50) == 0);
        CHILD_CHECK(RUXIDeviceGetFreeIndex(vm.vm, 54) == 0);
        CHILD_CHECK(RUXIDeviceGetFreeIndex(vm.vm, 58) == 0);
    });
}

// A LAN segment's adapter is found by its segment id, and leaving the team bridges it.
TEST(CastrelDevice, LanSegmentAdapters)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        // Starting as TRUE makes the first check meaningful: the lookup has to clear the flag
        // itself when it finds nothing.
        Bool found = TRUE;
        int32 index = -1;
        // Not mounted yet.
        DudoCtxH context = vm.record->dudoContext;
        // An absent context counts as "not found" with QUIB_OK, not as an error. The saved pointer
        // has to go back before the next lookup, which would otherwise report nothing for the same
        // reason.
        vm.record->dudoContext = NULL;
        CHILD_CHECK(QuibVM_FindNICForPVN(vm.handle, "seg", &found, &index) == QUIB_OK && !found);
        vm.record->dudoContext = context;

        // The elements are written but not opened, so the lookup must search the tree and not the
        // VM's handle list. The set includes a NIC of another kind, one on another segment and,
        // last, a device that is no NIC; the search has to pass over all three.
        vm.Element(0, {{"class", "nic"}, {"class/nic/ix", "0"}, {"class/nic/hostif", "nat"}});
        vm.Element(1, {{"class", "nic"},
                       {"class/nic/ix", "1"},
                       {"class/nic/hostif", "pvn"},
                       {"class/nic/hostif/pvn/pvnID", "52 aa-other"}});
        vm.Element(2, {{"class", "nic"},
                       {"class/nic/ix", "2"},
                       {"class/nic/hostif", "pvn"},
                       {"class/nic/hostif/pvn/pvnID", "52 AA-SEG"}});
        vm.Element(3, kScsiDisk12);
        // The stored id is "52 AA-SEG", so this match depends on ignoring case. Adapter 1 shares
        // the prefix "52 aa-" and must not be taken for it.
        CHILD_CHECK(QuibVM_FindNICForPVN(vm.handle, "52 aa-seg", &found, &index) == QUIB_OK &&
                    found && index == 2);
        CHILD_CHECK(QuibVM_FindNICForPVN(vm.handle, "missing", &found, &index) == QUIB_OK &&
                    !found);
        // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the id is rejected before any question
        // of a match.
        CHILD_CHECK(QuibVM_FindNICForPVN(vm.handle, "\xff\xfe", &found, &index) ==
                    QUIB_E_INVALID_UTF8_STRING);
        CHILD_CHECK(QuibVM_FindNICForPVN(engine.host, "seg", &found, &index) == QUIB_E_INVALID_ARG);

        // Without a change context nothing is written.
        CHILD_CHECK(CastrelVMBridgePVNNICs(vm.record) == QUIB_OK);
        CHILD_CHECK(vm.Get(kDev + "#1/class/nic/hostif") == "pvn");
        // The same call now has a context to write through. It bridges the adapters of both
        // segments, since it takes no segment id, and leaves the NAT adapter alone.
        CHILD_CHECK(Dudo_AllocCtx(engine.app.db, &vm.record->writeContext) >= 0);
        CHILD_CHECK(CastrelVMBridgePVNNICs(vm.record) == QUIB_OK);
        for (int element : {1, 2}) {
            CHILD_CHECK(vm.Get(kDev + "#" + std::to_string(element) + "/class/nic/hostif") ==
                        "bridged");
        }
        CHILD_CHECK(vm.Get(kDev + "#0/class/nic/hostif") == "nat");
        // The id that was found at index 2 before is no longer reported, because its adapter's
        // hostif is now "bridged" and not "pvn".
        CHILD_CHECK(QuibVM_FindNICForPVN(vm.handle, "52 aa-seg", &found, &index) == QUIB_OK &&
                    !found);
        // The test allocated this context, so it frees it, and clears the field so that the record
        // does not keep a dangling pointer while it is torn down.
        Dudo_FreeCtx(vm.record->writeContext);
        vm.record->writeContext = NULL;
    });
}

// A device working copy writes below the VM working copy's setCfgState command: the element's
// class and subclass first, then the media kind, then the property's own node.
TEST(CastrelDevice, WritesGoIntoTheCommand)
{
    InChild([] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        vm.Element(0, kIdeCdrom10);
        vm.Element(1, kNic3);
        QuibHandle cdrom = vm.OpenOK(0);
        QuibHandle nic = vm.OpenOK(1);

        CommandCopy copies(engine.app.db, vm);
        DudoCtxH change = copies.change;
        const std::string &command = copies.command;
        // Makes a copy and checks its state before anything is written: the same unique id as its
        // source, the VM copy's change context, and a write path still at the command's root. The
        // NIC is copied after the CD-ROM has been written, so its check also shows that one copy's
        // writes do not move another's starting path.
        auto copyOf = [&](QuibHandle device) {
            QuibHandle copy = copies.Copy(device);
            CastrelHandleState *state = NULL;
            CastrelDevice *record = CastrelDeviceOfHandle(copy, &state);
            CHILD_CHECK(record->uniqueId == IntOf(device, DEVICE_UNIQUE_ID));
            CHILD_CHECK(state->writeContext == change &&
                        strcmp(state->writePath, command.c_str()) == 0);
            return copy;
        };
        QuibHandle cdromCopy = copyOf(cdrom);
        CHILD_CHECK(Quib_SetProperties(cdromCopy, DEVICE_START_CONNECTED, FALSE, 0) == QUIB_OK);
        QuibHandle nicCopy = copyOf(nic);
        CHILD_CHECK(Quib_SetProperties(nicCopy, NIC_ADDRESS, "00:50:56:00:00:01", 0) == QUIB_OK);

        auto written = [&](const std::string &path) { return copies.Written(path); };
        // The element numbers are those of the source devices, 0 and 1, so the command addresses
        // the same elements as the configuration. FALSE is stored as "0". Only the CD-ROM gets a
        // media node, as startConnected lies below media/removable, while the NIC's address sits
        // directly under its class.
        std::map<std::string, std::string> expected = {
            {"in/val/dev/#0/class", "ideDev"},
            {"in/val/dev/#0/class/ideDev/subclass", "cdrom"},
            {"in/val/dev/#0/media", "removable"},
            {"in/val/dev/#0/media/removable/startConnected", "0"},
            {"in/val/dev/#1/class", "nic"},
            {"in/val/dev/#1/class/nic/address", "00:50:56:00:00:01"},
        };
        for (const auto &node : expected) {
            if (written(node.first) != node.second) {
                fprintf(stderr, "%s: %s\n", node.first.c_str(), written(node.first).c_str());
                _exit(1);
            }
        }
        // Nothing reaches the configuration before the command is sent.
        CHILD_CHECK(vm.Get(kDev + "#1/class/nic/address") == "");

        // A handle whose path is no device path cannot be mapped.
        CastrelHandleState *state = NULL;
        CastrelDeviceOfHandle(nicCopy, &state);
        // The state's path is heap memory, so the old string is freed and the new one made with
        // strdup; a string literal here could not be freed later. The new path stays inside the
        // configuration but outside its device list.
        free(state->dudoPath);
        state->dudoPath = strdup("/vm/#1/rux/cfgState/val/other");
        CHILD_CHECK(CastrelSetDeviceOrBackingDUDOPathForSetCfgState(state, NIC_ADDRESS) ==
                    QUIB_E_INVALID_ARG);
        // The mapping error must reach the caller of the public setter unchanged, rather than the
        // value being written to some other path.
        CHILD_CHECK(Quib_SetProperties(nicCopy, NIC_ADDRESS, "x", 0) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(CastrelSetDeviceOrBackingDUDOPathForSetCfgState(NULL, 0) == QUIB_E_INVALID_ARG);

        // A copy needs a VM working copy as its parent.
        QuibHandle stray = 0;
        // The parent is passed as NULL, so this state has no VM working copy to take a write
        // context and command path from. The source is a valid CD-ROM, which leaves the parent as
        // the reason for the refusal.
        CastrelHandleState *strayState =
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM_DEVICE, NULL, vm.record, &stray);
        CastrelHandleState *source = NULL;
        CastrelDeviceOfHandle(cdrom, &source);
        CHILD_CHECK(QuibDevice_InitWorkingCopy(source, strayState, 0) == QUIB_E_INVALID_ARG);
        // The test holds these references itself and drops them while the VM, the command copy and
        // the engine are still in scope.
        Quib_ReleaseHandle(stray);
        Quib_ReleaseHandle(cdromCopy);
        Quib_ReleaseHandle(nicCopy);
    });
}

}  // namespace
