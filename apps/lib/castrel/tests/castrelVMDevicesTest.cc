// Adding and removing devices of a VM working copy, connecting a removable one, rebuilding a
// VM's device handles from DUDO, and its USB devices in the configuration file: through the
// engine's own host services, which map the ".rux" file into DUDO and save the changes back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castrelBacking.h"
#include "castrelDevice.h"
#include "castrelTestEngine.h"
#include "castrelVMDevices.h"
#include "castrelWorkingCopy.h"
#include "createParam.h"
#include "diskLib.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "usbString.h"

using namespace castrel_test;

namespace {

// The default for DeviceVM. One test passes kMountingHost alone to see that USB keys are then left
// untouched.
const uint32 kUsbHost = kMountingHost | QUIB_HOSTOPTION_SUPPORT_USB_DEVICES;

// Gives an empty string when the file cannot be opened, so a missing file shows up as missing
// lines and not as an error here.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares whole lines, without their newline. A plain search would also accept the text inside a
// longer line, such as a key with a prefix in front of it.
bool HasLine(const std::string &text, const std::string &line)
{
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// The error lines of the library's log, shown when a check is about to fail.
void DumpErrors()
{
    for (const std::string &line : LogLineCapture::lines()) {
        if (line.find("Error") != std::string::npos || line.find("Failed") != std::string::npos) {
            fprintf(stderr, "log: %s\n", line.c_str());
        }
    }
}

// Checks err against expected, with the log's errors when they differ.
#define CHECK_ERR(call, expected)                                                           \
    do {                                                                                    \
        QuibError got_ = (call);                                                            \
        if (got_ != (expected)) {                                                           \
            fprintf(stderr, "line %d: %d, not %d\n", __LINE__, (int)got_, (int)(expected)); \
            DumpErrors();                                                                   \
        }                                                                                   \
        CHILD_CHECK(got_ == (expected));                                                    \
    } while (0)

// A VM whose ".rux" holds extra, mounted by the engine's host services.
struct DeviceVM {
    explicit DeviceVM(const std::string &extra, uint32 options = kUsbHost,
                      const std::string &hwVersion = "7")
        : engine(options)
    {
        // The three fixed keys come first and extra is appended as it is, so the caller ends each
        // of its lines with a newline and does not repeat these keys.
        cfg = home.dir().write("vm/guest.rux", "config.version = \"8\"\nvirtualHW.version = \"" +
                                                   hwVersion + "\"\ndisplayName = \"guest\"\n" +
                                                   extra);
        quibLogLevel = 1;
        QuibConfig_SetInt("quib.connectRetryInMicroseconds", 20000);
        CHILD_CHECK(Open(engine.host, cfg, QUIB_VMOPEN_MOUNT_VM_IN_DUDO, &handle) == QUIB_OK);
        vm = CastrelVMOfHandle(handle, &record);
        CHILD_CHECK(vm != NULL);
    }
    // Drops the reference that Open gave. It runs before the members are destroyed, so the engine
    // is still there; working copies have to be released by the test before this point.
    ~DeviceVM() { Quib_ReleaseHandle(handle); }
    // Makes a writable working copy and waits for it. The caller owns the returned handle: it
    // saves or discards the copy and then releases it. The result is taken out of the job before
    // the job is released.
    QuibHandle Copy()
    {
        QuibHandle job = Quib_CreateWorkingCopy(handle, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
        PumpUntilDone(job);
        QuibHandle copy = 0;
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &copy, 0) == QUIB_OK);
        Quib_ReleaseHandle(job);
        return copy;
    }
    // Returns the job's error instead of checking it, so that CHECK_ERR can report it with the
    // log. The copy stays the caller's to release, whether or not the save worked.
    static QuibError Save(QuibHandle copy)
    {
        QuibHandle job = Quib_SaveWorkingCopy(copy, NULL, NULL);
        PumpUntilDone(job);
        QuibError err = QuibJob_GetError(job);
        Quib_ReleaseHandle(job);
        return err;
    }
    std::string Config() const { return ReadFile(cfg); }
    // Counts the VM's devices of one type, or of all types for -1. Entries whose handle gives no
    // device are left out, so Count(-1) can be smaller than numDevices.
    int32 Count(int32 type) const
    {
        int32 n = 0;
        for (uint32 i = 0; i < vm->numDevices; i++) {
            CastrelDevice *device = CastrelDeviceOfHandle(vm->devices[i], NULL);
            n += device != NULL && (type == -1 || device->deviceType == type);
        }
        return n;
    }
    // The order of these members matters. They are built from the top and destroyed from the
    // bottom, so the directory, the environment variable and the log capture exist before the
    // engine starts and outlast it.
    ombrix::test::SandboxHome home;
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    LogLineCapture log;
    InlineEngine engine;
    std::string cfg;
    QuibHandle handle = 0;
    // record and vm are looked up from handle and not released on their own, so they are to be
    // used only while handle is held.
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
};

// A property list from (id, value) pairs ended by 0.
template <typename... Args>
QuibHandle List(Args... args)
{
    // The values travel as plain arguments up to the closing 0, so each must already have the type
    // its property expects. Text goes in as a C string, which is why AddDisk passes file.c_str()
    // and not the string itself.
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &list, args..., 0) == QUIB_OK);
    return list;
}

// For an add that needs a list handle but has no properties to give, and as the start for IntList
// and TextList.
QuibHandle Empty()
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    return list;
}

// Adds a device; the lists are released.
QuibError Add(QuibHandle copy, int32 type, QuibHandle deviceList, int32 backingType,
              QuibHandle backingList, QuibHandle *outDevice = NULL)
{
    // Starts at 0 so that an add which hands out no device leaves nothing to release. Both lists
    // are released whatever the result, which lets callers build them inside the call; a list must
    // not be used again afterwards.
    QuibHandle device = 0;
    QuibError err = QuibVM_AddDevice(copy, type, deviceList, backingType, backingList, &device);
    Quib_ReleaseHandle(deviceList);
    Quib_ReleaseHandle(backingList);
    // With outDevice the caller gets the reference and has to release it. Without it the handle is
    // dropped here, and the device stays in the copy all the same.
    if (outDevice != NULL) {
        *outDevice = device;
    } else if (device != 0) {
        Quib_ReleaseHandle(device);
    }
    return err;
}

QuibError AddDisk(QuibHandle copy, int32 controller, int32 bus, const std::string &file,
                  int32 slot = -1, QuibHandle *outDevice = NULL)
{
    // -1 leaves the slot property out, so the engine picks the slot. Any other number, 0 included,
    // asks for exactly that slot. The disk's file need not exist: apart from old.vmdk, these tests
    // create none.
    QuibHandle list = slot == -1
                          ? List(DEVICE_CONTROLLER_TYPE, controller, DEVICE_CONTROLLER_BUSNUM, bus)
                          : List(DEVICE_CONTROLLER_TYPE, controller, DEVICE_CONTROLLER_BUSNUM, bus,
                                 DEVICE_CONTROLLER_SLOTNUM, slot);
    return Add(copy, QUIB_DEVICE_TYPE_DISK, list, QUIB_BACKING_TYPE_HOST_FILE,
               List(DEVICE_HOST_FILE, file.c_str()), outDevice);
}

// list holds the properties of the NIC itself and is released by Add, like the backing list built
// here.
QuibError AddNic(QuibHandle copy, QuibHandle list, QuibHandle *outDevice = NULL)
{
    return Add(copy, QUIB_DEVICE_TYPE_NIC, list, QUIB_BACKING_TYPE_HOST_INTERFACE,
               List(SWITCH_LEGACY_TYPE, "nat"), outDevice);
}

// A node of a device's element (relative to its class or subclass node) in the command.
std::string Node(QuibHandle device, const std::string &relative)
{
    CastrelHandleState *state = NULL;
    CHILD_CHECK(CastrelDeviceOfHandle(device, &state) != NULL && state->dudoPath != NULL);
    DudoCtxH context = state->writeContext;
    char value[256] = "";
    // The context is shared by all devices of the copy, so the current path is set again for each
    // read. relative then climbs from the device's own path: "../../ix" goes up two levels before
    // it names the node.
    CHILD_CHECK(Dudo_SetCurrentPath(context, state->dudoPath) >= 0);
    // A node that cannot be read gives a text no test expects, so a comparison fails with
    // something to print. A test for inequality, however, also holds when the node is absent.
    if (Dudo_Get(context, relative.c_str(), value, sizeof value) < 0) {
        return "<none>";
    }
    return value;
}

// Asks the device handle for its slot, while Node reads the command. The two are kept apart so a
// test can check that they agree.
int32 Slot(QuibHandle device)
{
    int32 slot = -1;
    CHILD_CHECK(Quib_GetProperties(device, DEVICE_CONTROLLER_SLOTNUM, &slot, 0) == QUIB_OK);
    return slot;
}

// The absolute paths of the elements of the array at relative (below base), in order.
std::vector<std::string> Elements(DudoCtxH context, const char *base, const char *relative)
{
    // Returns an empty vector for an array without elements. The context's current path is left at
    // base, so a caller that reads relative paths afterwards has to set its own.
    std::vector<std::string> out;
    char array[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    CHILD_CHECK(Dudo_SetCurrentPath(context, base) >= 0);
    CHILD_CHECK(Dudo_GetAbsPath(context, relative, array) >= 0);
    DudoRet ret = Dudo_GetFirstChild(context, array, next);
    while (ret == DUDO_S_OK) {
        // Made absolute before it is used, because element is both the text that is stored and the
        // place from which the next sibling is asked for.
        CHILD_CHECK(Dudo_GetAbsPath(context, next, element) >= 0);
        std::string path = element;
        // A path ending in "/#/" is not counted as an element. With "dev/#/" and one device below
        // "dev/", the result has one entry.
        if (path.size() < 3 || path.compare(path.size() - 3, 3, "/#/") != 0) {
            out.push_back(path);
        }
        ret = Dudo_GetNextSibling(context, element, next);
    }
    return out;
}

// The number of device elements in the copy's command.
int CommandElements(QuibHandle copy)
{
    // The state is used without a check, so copy must be a live VM handle. The count covers all
    // that is under "in/val/dev/", which is why the refusal test compares it with an earlier count
    // and not with 0.
    CastrelHandleState *state = CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_VM, NULL);
    return (int)Elements(state->writeContext, state->writePath, "in/val/dev/").size();
}

// Makes a real disk, needed where removal is to delete the file through the engine. The cast only
// fits the parameter's type; path outlives the call.
void MakeDisk(const std::string &path)
{
    // Zeroed first, so the creation options not named below are 0 or null.
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    p.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    p.fileName = (char *)path.c_str();
    p.u.sparse.capacity = 2048;
    p.u.sparse.grainSize = 128;
    CHILD_CHECK(DiskLib_Create(&p, NULL, NULL) == DISKLIB_SUCCESS);
}

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One device kind: what goes into the list, the nodes the command holds, the keys the saved
// ".rux" file holds.
struct KindCase {
    const char *name;
    int32 deviceType;
    // Numbers and texts are kept in separate lists because a value is passed on as a plain
    // argument and its C++ type has to match: int here, const char * for the backing.
    std::vector<std::pair<int, int>> intProps;
    int32 backingType;
    std::vector<std::pair<int, const char *>> backingTexts;
    // Expected values are texts, also for numbers and flags, because Node reads every node as
    // text.
    std::vector<std::pair<const char *, const char *>> nodes;  // relative to the node path
    std::vector<const char *> lines;
};

// Appends one pair at a time, each call closed by its own 0, since the number of pairs is known
// only at run time. List needs them written out in the call.
QuibHandle IntList(const std::vector<std::pair<int, int>> &props)
{
    QuibHandle list = Empty();
    for (const auto &p : props) {
        CHILD_CHECK(QuibPropertyList_AppendProperties(list, p.first, p.second, 0) == QUIB_OK);
    }
    return list;
}

// The same loop as IntList, but the value goes through as a const char *. One function for both
// would pass the wrong type for one of them.
QuibHandle TextList(const std::vector<std::pair<int, const char *>> &props)
{
    QuibHandle list = Empty();
    for (const auto &p : props) {
        CHILD_CHECK(QuibPropertyList_AppendProperties(list, p.first, p.second, 0) == QUIB_OK);
    }
    return list;
}

}  // namespace

// Each kind added to a working copy writes its node into the command and, saved through the
// host services, its keys into the ".rux" file.
TEST(CastrelVMDevicesTest, EachKindReachesTheCommandAndTheConfigFile)
{
    // An IDE device's path ends one class level deeper than the others, below a subclass, so its
    // class is four levels up where a floppy's is two. The rows name no slot: the IDE devices are
    // put on bus 1 and get index 0, hence the "ide1:0" keys.
    const std::vector<KindCase> cases = {
        {"IDE disk on a file",
         QUIB_DEVICE_TYPE_DISK,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_IDE}, {DEVICE_CONTROLLER_BUSNUM, 1}},
         QUIB_BACKING_TYPE_HOST_FILE,
         {{DEVICE_HOST_FILE, "added.vmdk"}},
         {{"../../../../class", "ideDev"},
          {"../../subclass", "disk"},
          {"../../ix", "0"},
          {"../../ctlrIx", "1"},
          {"../../../../media", "fixed"},
          {"../../../../present", "1"},
          {"file", "added.vmdk"}},
         {"ide1:0.present = \"TRUE\"", "ide1:0.fileName = \"added.vmdk\""}},
        {"IDE CD-ROM on an image",
         QUIB_DEVICE_TYPE_CDROM,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_IDE}, {DEVICE_CONTROLLER_BUSNUM, 1}},
         QUIB_BACKING_TYPE_HOST_FILE,
         {{DEVICE_HOST_FILE, "disc.iso"}},
         {{"../../subclass", "cdrom"},
          {"../../../../media", "removable"},
          {"../../../../media/removable/startConnected", "1"},
          {"hostif", "image"}},
         {"ide1:0.present = \"TRUE\"", "ide1:0.fileName = \"disc.iso\"",
          "ide1:0.deviceType = \"cdrom-image\""}},
        {"floppy on an image",
         QUIB_DEVICE_TYPE_FLOPPY,
         {{DEVICE_START_CONNECTED, 0}},
         QUIB_BACKING_TYPE_HOST_FILE,
         {{DEVICE_HOST_FILE, "boot.flp"}},
         {{"../../class", "floppy"},
          {"ix", "1"},
          {"../../media/removable/startConnected", "0"},
          {"hostif", "image"}},
         {"floppy1.present = \"TRUE\"", "floppy1.fileName = \"boot.flp\"",
          "floppy1.startConnected = \"FALSE\""}},
        {"NIC on NAT",
         QUIB_DEVICE_TYPE_NIC,
         {},
         QUIB_BACKING_TYPE_HOST_INTERFACE,
         {{SWITCH_LEGACY_TYPE, "nat"}},
         {{"../../class", "nic"},
          {"ix", "0"},
          {"emulation", "vlance"},
          {"addressType", "generated"},
          {"hostif", "nat"}},
         {"ethernet0.present = \"TRUE\"", "ethernet0.connectionType = \"nat\""}},
        {"serial port on a file",
         QUIB_DEVICE_TYPE_SERIAL,
         {{SERIAL_PORT_YIELD, 1}},
         QUIB_BACKING_TYPE_HOST_FILE,
         {{DEVICE_HOST_FILE, "serial.txt"}},
         {{"../../class", "serial"}, {"ix", "0"}, {"yieldCpuOnPoll", "1"}, {"hostif", "file"}},
         {"serial0.present = \"TRUE\"", "serial0.fileName = \"serial.txt\""}},
        {"parallel port on a file",
         QUIB_DEVICE_TYPE_PARALLEL,
         {},
         QUIB_BACKING_TYPE_HOST_FILE,
         {{DEVICE_HOST_FILE, "printer.txt"}},
         {{"../../class", "parallel"}, {"ix", "0"}, {"hostif", "file"}},
         {"parallel0.present = \"TRUE\"", "parallel0.fileName = \"printer.txt\""}},
        {"sound card es1371",
         QUIB_DEVICE_TYPE_SOUND_ES1371,
         {},
         QUIB_BACKING_TYPE_HOST_DEVICE,
         {{DEVICE_HOST_DEVICE, "/dev/dsp1"}},
         {{"../../class", "audio"}, {"emulation", "es1371"}},
         {"sound.present = \"TRUE\"", "sound.fileName = \"/dev/dsp1\""}},
        {"VMCI device",
         QUIB_DEVICE_TYPE_VMCI,
         {{VMCI_DEVICE_UNRESTRICTED, 1}},
         QUIB_BACKING_TYPE_NONE,
         {},
         {{"../../class", "vmci"}, {"../../media", "fixed"}, {"unrestricted", "1"}},
         {"vmci0.present = \"TRUE\"", "vmci0.unrestricted = \"TRUE\""}},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A child and a VM for each row, so the rows cannot take each other's places: the disk and
        // the CD-ROM can both expect ide1:0.
        InChild([&c] {
            // Floppy 0 is already taken by this text. That is why the floppy row expects index 1
            // and "floppy1" keys.
            DeviceVM vm(
                "floppy0.present = \"TRUE\"\nfloppy0.fileName = \"a.flp\"\n"
                "floppy0.fileType = \"file\"\n");
            QuibHandle copy = vm.Copy();
            QuibHandle device = 0;
            QuibError err = Add(copy, c.deviceType, IntList(c.intProps), c.backingType,
                                TextList(c.backingTexts), &device);
            if (err != QUIB_OK) {
                fprintf(stderr, "%s: add gave %d\n", c.name, (int)err);
                DumpErrors();
            }
            CHILD_CHECK(err == QUIB_OK && device != 0);
            CHILD_CHECK(CastrelDeviceGetType(device) == c.deviceType);
            // Checked before the save, so a wrong node is told apart from a fault in writing the
            // file, which the lines below cover.
            for (const auto &node : c.nodes) {
                std::string value = Node(device, node.first);
                if (value != node.second) {
                    fprintf(stderr, "%s: %s is %s\n", c.name, node.first, value.c_str());
                }
                CHILD_CHECK(value == node.second);
            }
            // The test's reference goes before the save; the copy must keep the added device by
            // itself for its keys to reach the file.
            Quib_ReleaseHandle(device);
            CHECK_ERR(DeviceVM::Save(copy), QUIB_OK);
            Quib_ReleaseHandle(copy);
            std::string text = vm.Config();
            for (const char *line : c.lines) {
                if (!HasLine(text, line)) {
                    fprintf(stderr, "%s: no line %s in\n%s\n", c.name, line, text.c_str());
                }
                CHILD_CHECK(HasLine(text, line));
            }
        });
    }
}

// Refusals of an add: the code, and nothing written into the command.
TEST(CastrelVMDevicesTest, RefusedAddsWriteNothing)
{
    struct Case {
        const char *name;
        int32 deviceType;
        std::vector<std::pair<int, int>> props;
        QuibError expected;
    };
    // All rows get the same file backing, so the differing codes come from the device's type and
    // list. Slot 2 on IDE is out of range and gives QUIB_E_INVALID_ARG; a valid slot that is taken
    // gives QUIB_E_NO_FREE_SLOT, as the next test shows.
    const std::vector<Case> cases = {
        {"SCSI disk without its controller",
         QUIB_DEVICE_TYPE_DISK,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_SCSI}, {DEVICE_CONTROLLER_BUSNUM, 1}},
         QUIB_E_CONTROLLER_MISSING},
        {"disk on no controller",
         QUIB_DEVICE_TYPE_DISK,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_NONE}},
         QUIB_E_CONTROLLER_MISSING},
        {"disk without controller type",
         QUIB_DEVICE_TYPE_DISK,
         {},
         QUIB_E_MISSING_REQUIRED_PROPERTY},
        {"CD-ROM on the USB controller",
         QUIB_DEVICE_TYPE_CDROM,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_USB}, {DEVICE_CONTROLLER_BUSNUM, 0}},
         QUIB_E_INVALID_ARG},
        {"SCSI generic device on IDE",
         QUIB_DEVICE_TYPE_SCSI_PASSTHRU,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_IDE}, {DEVICE_CONTROLLER_BUSNUM, 0}},
         QUIB_E_INVALID_PROPERTY_VALUE},
        {"SCSI controller without bus number",
         QUIB_DEVICE_TYPE_SCSI_CONTROLLER,
         {},
         QUIB_E_MISSING_REQUIRED_PROPERTY},
        {"IDE disk on slot 2",
         QUIB_DEVICE_TYPE_DISK,
         {{DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_IDE},
          {DEVICE_CONTROLLER_BUSNUM, 0},
          {DEVICE_CONTROLLER_SLOTNUM, 2}},
         QUIB_E_INVALID_ARG},
        {"sound of any emulation", QUIB_DEVICE_TYPE_SOUND, {}, QUIB_E_NO_DEVICE_CLASS},
        {"HD audio (no row)", QUIB_DEVICE_TYPE_SOUND_HD, {}, QUIB_E_INVALID_ARG},
    };
    // One copy serves all rows. That works because a refused add leaves it as it was, so a row
    // that wrote something would fail right at its own check and not in a later one.
    InChild([&cases] {
        DeviceVM vm("");
        QuibHandle copy = vm.Copy();
        int before = CommandElements(copy);
        // Counted on the VM and compared with the copy after the last row: a copy starts with as
        // many devices as its VM, and refused adds must not lengthen its list.
        uint32 devices = vm.vm->numDevices;
        for (const Case &c : cases) {
            QuibError err = Add(copy, c.deviceType, IntList(c.props), QUIB_BACKING_TYPE_HOST_FILE,
                                List(DEVICE_HOST_FILE, "x.vmdk"));
            if (err != c.expected) {
                fprintf(stderr, "%s: %d\n", c.name, (int)err);
            }
            CHILD_CHECK(err == c.expected);
            CHILD_CHECK(CommandElements(copy) == before);
        }
        CastrelVM *copyVM = CastrelVMOfHandle(copy, NULL);
        CHILD_CHECK(copyVM->numDevices == devices);
        // The VM itself is no working copy.
        CHECK_ERR(AddDisk(vm.handle, QUIB_CONTROLLER_IDE, 0, "x.vmdk"), QUIB_E_NEEDS_WORKING_COPY);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    });
}

// SCSI slots skip 7 when chosen, 7 may be asked for, the sixteenth device and the third on an
// IDE channel are refused, and a taken slot is refused.
TEST(CastrelVMDevicesTest, SlotsAndRoomOnABus)
{
    InChild([] {
        DeviceVM vm("");
        QuibHandle copy = vm.Copy();
        // The controller comes first because a SCSI disk on a bus without one is refused with
        // QUIB_E_CONTROLLER_MISSING. The IDE disks further down need no such step.
        CHECK_ERR(Add(copy, QUIB_DEVICE_TYPE_SCSI_CONTROLLER,
                      List(CONTROLLER_BUS_NUMBER, 0, SCSI_CONTROLLER_SHARED_BUS, "none",
                           SCSI_CONTROLLER_EMULATION, "lsilogic"),
                      QUIB_BACKING_TYPE_NONE, Empty()),
                  QUIB_OK);
        // The controller's texts are required.
        CHECK_ERR(Add(copy, QUIB_DEVICE_TYPE_SCSI_CONTROLLER, List(CONTROLLER_BUS_NUMBER, 1),
                      QUIB_BACKING_TYPE_NONE, Empty()),
                  QUIB_E_MISSING_REQUIRED_PROPERTY);
        std::vector<int32> slots;
        // No slot is named, so the lowest free one is taken each time: seven disks fill 0 to 6.
        for (int i = 0; i < 7; i++) {
            QuibHandle disk = 0;
            CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "d" + std::to_string(i) + ".vmdk", -1,
                              &disk),
                      QUIB_OK);
            slots.push_back(Slot(disk));
            Quib_ReleaseHandle(disk);
        }
        CHILD_CHECK((slots == std::vector<int32>{0, 1, 2, 3, 4, 5, 6}));
        QuibHandle eighth = 0;
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "d7.vmdk", -1, &eighth), QUIB_OK);
        // The handle's property and the command must name the same slot. The eighth disk lands on
        // 8 although 7 is still free.
        CHILD_CHECK(Slot(eighth) == 8 && Node(eighth, "../../ix") == "8");
        Quib_ReleaseHandle(eighth);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "x.vmdk", 8), QUIB_E_NO_FREE_SLOT);
        QuibHandle seven = 0;
        // Slot 7 is only passed over when the engine chooses. Named by the caller while free, it
        // is accepted, and the second request for it is refused as taken.
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "s7.vmdk", 7, &seven), QUIB_OK);
        CHILD_CHECK(Slot(seven) == 7);
        Quib_ReleaseHandle(seven);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "x.vmdk", 7), QUIB_E_NO_FREE_SLOT);
        // Six more disks take 9 to 14. With 0 to 6, then 8, then 7, that makes 7 + 1 + 1 + 6 = 15
        // devices. The shared file name is no obstacle to an add.
        for (int i = 9; i < 15; i++) {
            CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "e.vmdk"), QUIB_OK);
        }
        // Fifteen devices on the bus: the sixteenth is refused, also on a free slot.
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "x.vmdk"), QUIB_E_NO_FREE_SLOT);
        // Nothing sits on slot 15, so this refusal comes from the number of devices and not from
        // the slot.
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_SCSI, 0, "x.vmdk", 15), QUIB_E_NO_FREE_SLOT);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_IDE, 1, "i0.vmdk"), QUIB_OK);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_IDE, 1, "i1.vmdk"), QUIB_OK);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_IDE, 1, "i2.vmdk"), QUIB_E_NO_FREE_SLOT);
        // Slot 1 may be named while slot 0 of the channel is empty. The second request for it
        // fails because it is taken, although the channel still has room.
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_IDE, 0, "j0.vmdk", 1), QUIB_OK);
        CHECK_ERR(AddDisk(copy, QUIB_CONTROLLER_IDE, 0, "j1.vmdk", 1), QUIB_E_NO_FREE_SLOT);
        CHECK_ERR(DeviceVM::Save(copy), QUIB_OK);
        Quib_ReleaseHandle(copy);
        std::string text = vm.Config();
        // File names and slots differ on purpose: d7.vmdk was the eighth disk and belongs to slot
        // 8, and j0.vmdk was put on slot 1. A save that renumbered the disks would lose these
        // lines.
        for (const char *line : {"scsi0.present = \"TRUE\"", "scsi0:8.fileName = \"d7.vmdk\"",
                                 "scsi0:7.fileName = \"s7.vmdk\"", "ide1:1.fileName = \"i1.vmdk\"",
                                 "ide0:1.fileName = \"j0.vmdk\""}) {
            if (!HasLine(text, line)) {
                fprintf(stderr, "no %s in\n%s\n", line, text.c_str());
            }
            CHILD_CHECK(HasLine(text, line));
        }
    });
}

// NICs: four before hardware version 6, ten from it; a static address is required, a generated
// one is not written; an index asked for that is taken is refused.
TEST(CastrelVMDevicesTest, NetworkAdaptersByHardwareVersion)
{
    struct Case {
        const char *hwVersion;
        int limit;
    };
    for (const Case &c : {Case{"4", 4}, Case{"7", 10}}) {
        SCOPED_TRACE(c.hwVersion);
        InChild([&c] {
            DeviceVM vm("", kUsbHost, c.hwVersion);
            QuibHandle copy = vm.Copy();
            // Fills the VM up to its limit and checks that the numbers are given out from 0
            // without gaps; the next add has to fail.
            for (int i = 0; i < c.limit; i++) {
                QuibHandle nic = 0;
                CHECK_ERR(AddNic(copy, Empty(), &nic), QUIB_OK);
                CHILD_CHECK(Node(nic, "ix") == std::to_string(i));
                Quib_ReleaseHandle(nic);
            }
            CHECK_ERR(AddNic(copy, Empty()), QUIB_E_NO_FREE_SLOT);
            CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
            Quib_ReleaseHandle(copy);
        });
    }
    InChild([] {
        DeviceVM vm("");
        QuibHandle copy = vm.Copy();
        // The capital letter is intended: "Static" must be recognised like "static", because only
        // then is the missing address an error.
        CHECK_ERR(AddNic(copy, TextList({{NIC_ADDRESS_TYPE, "Static"}})),
                  QUIB_E_MISSING_REQUIRED_PROPERTY);
        QuibHandle nic = 0;
        CHILD_CHECK(
            AddNic(copy,
                   TextList({{NIC_ADDRESS_TYPE, "static"}, {NIC_ADDRESS, "00:50:56:00:00:01"}}),
                   &nic) == QUIB_OK);
        CHILD_CHECK(Node(nic, "address") == "00:50:56:00:00:01");
        Quib_ReleaseHandle(nic);
        // For a NIC the slot property names its index. The NIC with the static address took index
        // 0, so the refused add before it used up no number.
        CHECK_ERR(AddNic(copy, List(DEVICE_CONTROLLER_SLOTNUM, 0)), QUIB_E_NO_FREE_SLOT);
        CHECK_ERR(AddNic(copy, TextList({{NIC_ADDRESS_TYPE, "generated"}}), &nic), QUIB_OK);
        // The next free index is 1. The address is compared only to show that it was not taken
        // over from the first NIC; an absent node satisfies this too.
        CHILD_CHECK(Node(nic, "ix") == "1" && Node(nic, "address") != "00:50:56:00:00:01");
        Quib_ReleaseHandle(nic);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    });
}

// Removing: a device not in the list, a handle that is no copy, a USB device kept for the
// running VM, and a disk whose file goes with it.
TEST(CastrelVMDevicesTest, RemovingDevices)
{
    InChild([] {
        DeviceVM vm("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"old.vmdk\"\n");
        std::string disk = vm.home.dir().file("vm/old.vmdk");
        // The file lies beside guest.rux, because the name "old.vmdk" in the configuration is
        // relative to that directory. It has to be a real disk for the delete further down.
        MakeDisk(disk);
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_DISK) == 1);
        QuibHandle original = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, QUIB_DEVICE_TYPE_DISK, 0, &original) ==
                    QUIB_OK);
        CHECK_ERR(QuibVM_RemoveDevice(vm.handle, original, FALSE), QUIB_E_NEEDS_WORKING_COPY);
        QuibHandle copy = vm.Copy();
        // original belongs to the VM. A copy has device handles of its own, so the VM's handle is
        // not found in it even though both stand for the same disk.
        CHECK_ERR(QuibVM_RemoveDevice(copy, original, FALSE), QUIB_E_DEVICE_NOT_FOUND);
        Quib_ReleaseHandle(original);
        CHECK_ERR(QuibVM_RemoveDevice(copy, vm.handle, FALSE), QUIB_E_INVALID_ARG);

        QuibHandle usb = 0;
        CHILD_CHECK(
            Add(copy, QUIB_DEVICE_TYPE_USB, List(DEVICE_CONTROLLER_TYPE, QUIB_CONTROLLER_USB),
                QUIB_BACKING_TYPE_USB_PATTERN,
                TextList({{USB_DEVICEBACKING_PATTERN, "vid:0e0f pid:0001"}}), &usb) == QUIB_OK);
        // The VM's first USB device: number 0, which is also its unique id.
        int32 usbId = -2;
        // usbId starts at -2 so that a call which stored nothing could not pass for the expected
        // 0.
        CHILD_CHECK(Quib_GetProperties(usb, DEVICE_UNIQUE_ID, &usbId, 0) == QUIB_OK && usbId == 0);
        CHILD_CHECK(CastrelDeviceOfHandle(usb, NULL)->driveNumber == 0);
        CastrelVM *copyVM = CastrelVMOfHandle(copy, NULL);
        // An added USB device is listed in the copy's extraDevices, and removing it puts the same
        // handle into removedDevices. The handle must stay valid there, whereas the disk's handle
        // below is marked deleted.
        CHILD_CHECK(copyVM->extraDevices.count == 1 && copyVM->extraDevices.handles[0] == usb);
        CHECK_ERR(QuibVM_RemoveDevice(copy, usb, FALSE), QUIB_OK);
        CHILD_CHECK(copyVM->removedDevices.count == 1 && copyVM->removedDevices.handles[0] == usb);
        CHILD_CHECK(Quib_IsValidHandle(usb) && !Quib_IsHandleDeleted(usb));
        Quib_ReleaseHandle(usb);

        QuibHandle copied = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(copy, QUIB_DEVICE_TYPE_DISK, 0, &copied) == QUIB_OK);
        // TRUE also deletes the disk's file, and at once: it is gone before the save. Discarding
        // the copy after such a removal would not bring the file back.
        CHECK_ERR(QuibVM_RemoveDevice(copy, copied, TRUE), QUIB_OK);
        CHILD_CHECK(!Exists(disk));
        // The test still holds a reference, which is what lets it ask about the handle after the
        // removal.
        CHILD_CHECK(Quib_IsHandleDeleted(copied));
        Quib_ReleaseHandle(copied);
        int32 disks = -1;
        CHILD_CHECK(QuibVM_GetNumDevicesSimple(copy, QUIB_DEVICE_TYPE_DISK, &disks) == QUIB_OK &&
                    disks == 0);
        CHECK_ERR(DeviceVM::Save(copy), QUIB_OK);
        Quib_ReleaseHandle(copy);
        std::string text = vm.Config();
        CHILD_CHECK(!HasLine(text, "ide0:0.present = \"TRUE\""));
        // Saving the copy also brings the VM's own list up to date; the test makes no update call
        // itself.
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_DISK) == 0);
    });
}

// Connecting a removable device asks for it by the key of the device it was copied from; a
// device added to the same copy has none.
TEST(CastrelVMDevicesTest, ConnectingARemovableDevice)
{
    InChild([] {
        DeviceVM vm(
            "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
            "ide1:0.fileName = \"disc.iso\"\n");
        QuibHandle original = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, QUIB_DEVICE_TYPE_CDROM, 0, &original) ==
                    QUIB_OK);
        // The text becomes the caller's and is freed at the end. It is the name of the VM's own
        // device, and the requests made through the copy are expected to carry it as their key.
        char *key = NULL;
        CHILD_CHECK(Quib_GetProperties(original, DEVICE_NAME, &key, 0) == QUIB_OK);
        CHECK_ERR(QuibDevice_ConfigureRemovableDevice(vm.handle, original, TRUE),
                  QUIB_E_NEEDS_WORKING_COPY);
        Quib_ReleaseHandle(original);
        QuibHandle copy = vm.Copy();
        QuibHandle cdrom = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(copy, QUIB_DEVICE_TYPE_CDROM, 0, &cdrom) == QUIB_OK);
        CHECK_ERR(QuibDevice_ConfigureRemovableDevice(copy, cdrom, TRUE), QUIB_OK);
        // A second request for the same device does not replace the first. Both are kept in order,
        // so the array holds two elements: connect, then disconnect.
        CHECK_ERR(QuibDevice_ConfigureRemovableDevice(copy, cdrom, FALSE), QUIB_OK);
        CastrelHandleState *state = CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_VM, NULL);
        DudoCtxH context = state->writeContext;
        CHILD_CHECK(Dudo_SetCurrentPath(context, state->writePath) >= 0);
        std::vector<std::string> elements = Elements(context, state->writePath, "in/remDev/");
        CHILD_CHECK(elements.size() == 2);
        for (size_t i = 0; i < elements.size(); i++) {
            char value[256] = "";
            // Preset to the opposite of the expected value, so a read that stores nothing fails
            // the check. For element 0 it starts as FALSE and must become TRUE.
            Bool connected = i == 0 ? FALSE : TRUE;
            CHILD_CHECK(Dudo_SetCurrentPath(context, elements[i].c_str()) >= 0);
            CHILD_CHECK(Dudo_Get(context, "key", value, sizeof value) >= 0);
            CHILD_CHECK(strcmp(value, key) == 0);
            CHILD_CHECK(Dudo_GetBool(context, "connected", &connected) >= 0);
            CHILD_CHECK(connected == (i == 0 ? TRUE : FALSE));
        }
        Quib_ReleaseHandle(cdrom);
        // Added only after the requests were counted. This device exists in the copy alone, so
        // there is no original whose key could be sent, and the request is refused.
        QuibHandle added = 0;
        CHECK_ERR(Add(copy, QUIB_DEVICE_TYPE_FLOPPY, Empty(), QUIB_BACKING_TYPE_HOST_FILE,
                      List(DEVICE_HOST_FILE, "b.flp"), &added),
                  QUIB_OK);
        CHECK_ERR(QuibDevice_ConfigureRemovableDevice(copy, added, TRUE), QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(added);
        free(key);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    });
}

// An update replaces every DUDO device handle, makes none for HD audio, and drops handles no
// step confirms.
TEST(CastrelVMDevicesTest, UpdatesRebuildTheListFromDUDO)
{
    InChild([] {
        DeviceVM vm(
            "ethernet0.present = \"TRUE\"\nsound.present = \"TRUE\"\n"
            "sound.virtualDev = \"hdaudio\"\nserial0.present = \"TRUE\"\n"
            "serial0.fileType = \"file\"\nserial0.fileName = \"s.txt\"\n");
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_NIC) == 1 && vm.Count(QUIB_DEVICE_TYPE_SERIAL) == 1);
        // The sound card is set to "hdaudio", so it must not turn up under another sound type
        // either.
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_SOUND_HD) == 0 &&
                    vm.Count(QUIB_DEVICE_TYPE_SOUND_ES1371) == 0 &&
                    vm.Count(QUIB_DEVICE_TYPE_SOUND_SB16) == 0);
        // Copied out, because the update changes the VM's own list. The extra references keep the
        // old handles alive, so they can still be asked whether they were deleted.
        std::vector<QuibHandle> before(vm.vm->devices, vm.vm->devices + vm.vm->numDevices);
        for (QuibHandle h : before) {
            Quib_AddRefHandle(h);
        }
        int32 count = vm.Count(-1);
        CHECK_ERR(QuibVM_UpdateDevices(vm.vm), QUIB_OK);
        // The count alone would also hold if nothing had been rebuilt. The loop below adds that
        // each old handle is deleted and no longer in the list.
        CHILD_CHECK(vm.Count(-1) == count);
        for (QuibHandle h : before) {
            CHILD_CHECK(Quib_IsHandleDeleted(h));
            for (uint32 i = 0; i < vm.vm->numDevices; i++) {
                CHILD_CHECK(vm.vm->devices[i] != h);
            }
            Quib_ReleaseHandle(h);
        }
        // The NIC's backing was read from its node.
        QuibHandle nic = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, QUIB_DEVICE_TYPE_NIC, 0, &nic) == QUIB_OK);
        // The id shows that the new handle was filled in again. USB devices use their own number
        // instead, as the next test checks.
        CHILD_CHECK(CastrelDeviceOfHandle(nic, NULL)->uniqueId == 4000);
        Quib_ReleaseHandle(nic);
    });
}

// "usb.autoConnect.device%d": loaded as USB devices (number, unique id, remote type) and kept
// by a second update; a value that does not parse makes no device.
TEST(CastrelVMDevicesTest, AutoConnectKeysLoadAndSave)
{
    InChild([] {
        DeviceVM vm(
            "usb.present = \"TRUE\"\n"
            "usb.autoConnect.device3 = \"vid:0e0f pid:0001 deviceType:remote-host\"\n"
            "usb.autoConnect.device4 = \"vid:0e0f pid:0004\"\n"
            "usb.autoConnect.device5 = \"not a device string\"\n");
        // Three keys but two devices, because the text of device5 does not parse. The handles come
        // in the order of the keys: index 0 is device3 and index 1 is device4.
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_USB) == 2);
        QuibHandle remote = 0;
        QuibHandle local = 0;
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, QUIB_DEVICE_TYPE_USB, 0, &remote) == QUIB_OK);
        CHILD_CHECK(QuibVM_GetDeviceSimple(vm.handle, QUIB_DEVICE_TYPE_USB, 1, &local) == QUIB_OK);
        CastrelDevice *device = CastrelDeviceOfHandle(remote, NULL);
        // The number is taken from the key and not from the position in the list: the first USB
        // device has number 3, not 0.
        CHILD_CHECK(device->driveNumber == 3 && device->uniqueId == 3);
        CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(device->backing, NULL);
        CHILD_CHECK(backing != NULL && backing->remote == USB_DEVICE_TYPE_REMOTE_HOST);
        // The remote type is split off when the key is read: it is kept in the backing's remote
        // field, and the stored pattern no longer holds it.
        CHILD_CHECK(backing->pattern != NULL && strstr(backing->pattern, "remote") == NULL);
        CHILD_CHECK(CastrelDeviceOfHandle(local, NULL)->uniqueId == 4);
        // A second update keeps both handles, the remote one too (its stored pattern lacks the
        // type the configured text holds).
        CHECK_ERR(QuibVM_UpdateDevices(vm.vm), QUIB_OK);
        // Still two: a device that was not matched with its key would be added again or dropped.
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_USB) == 2);
        for (QuibHandle kept : {remote, local}) {
            CHILD_CHECK(!Quib_IsHandleDeleted(kept));
            bool listed = false;
            for (uint32 i = 0; i < vm.vm->numDevices; i++) {
                listed = listed || vm.vm->devices[i] == kept;
            }
            CHILD_CHECK(listed);
        }
        Quib_ReleaseHandle(local);
        Quib_ReleaseHandle(remote);
    });
}

// Saving numbers the USB devices in list order and writes the persistent ones; a value that
// does not parse keeps its key and number; without the host's USB support nothing is touched.
TEST(CastrelVMDevicesTest, AutoConnectKeysAreSavedByNumber)
{
    // One key for each outcome of the save: device0 is dropped as not persistent, device1 is
    // written, and device2 does not parse and is carried over.
    const std::string keys =
        "usb.autoConnect.device0 = \"vid:0e0f pid:0001\"\n"
        "usb.autoConnect.device1 = \"vid:0e0f pid:0002 deviceType:remote-client\"\n"
        "usb.autoConnect.device2 = \"garbage\"\n";
    InChild([&keys] {
        DeviceVM vm(keys);
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_USB) == 2);
        int seen = 0;
        for (uint32 i = 0; i < vm.vm->numDevices; i++) {
            CastrelDevice *device = CastrelDeviceOfHandle(vm.vm->devices[i], NULL);
            if (device->deviceType == QUIB_DEVICE_TYPE_USB) {
                CastrelDeviceBacking *backing = CastrelVDBackingOfHandle(device->backing, NULL);
                // seen is 0 at the first USB device, which gives FALSE, and 1 at the second, which
                // gives TRUE. So the device from device1 alone is to be saved.
                backing->persistent = seen++ == 1;
            }
        }
        CHECK_ERR(QuibVM_SaveDevicesToConfig(vm.vm), QUIB_OK);
        std::string text = vm.Config();
        CHILD_CHECK(text.find("usb.autoConnect.device0") == std::string::npos);
        // The number stays 1 although device0 is gone: devices that are not persistent are counted
        // too. If they were skipped, this one would be written as device0.
        CHILD_CHECK(text.find("usb.autoConnect.device1 = \"") != std::string::npos);
        // The remote type has to come back into the text, although loading takes it out of the
        // stored pattern.
        CHILD_CHECK(text.find("remote-client") != std::string::npos);
        CHILD_CHECK(HasLine(text, "usb.autoConnect.device2 = \"garbage\""));
    });
    InChild([&keys] {
        // The keys are in the file, but without USB support no devices are made from them. A save
        // that went by the empty list would delete the keys, so the file must stay identical.
        DeviceVM vm(keys, kMountingHost);
        CHILD_CHECK(vm.Count(QUIB_DEVICE_TYPE_USB) == 0);
        std::string before = vm.Config();
        CHECK_ERR(QuibVM_SaveDevicesToConfig(vm.vm), QUIB_OK);
        CHILD_CHECK(vm.Config() == before);
    });
}

// An encrypted configuration: loading needs the key ring (17004) and the right one (17005);
// saving either way cannot read the file (4002) and leaves it as it was.
TEST(CastrelVMDevicesTest, EncryptedConfigurationsNeedTheirRing)
{
    InChild([] {
        DeviceVM vm("usb.autoConnect.device0 = \"vid:0e0f pid:0001\"\n");
        // The VM was opened while the file was still plain text. The file is now encrypted
        // underneath it, so the calls below have to read it afresh to notice.
        Dictionary *dict = Dictionary_Create();
        CHILD_CHECK(Dictionary_Load(dict, vm.cfg.c_str(), 0));
        KeySafeUserRing *ring = NULL;
        CHILD_CHECK(KeySafeUserRing_Create(&ring) == 0);
        CHILD_CHECK(KeySafeUserRing_AddPassphrase(ring, "secret", "AES-128") == 0);
        // The order matters: the new key is set first and the file written afterwards, so that
        // what reaches the disk is encrypted.
        CHILD_CHECK(Dictionary_Rekey(dict, ring) && Dictionary_Write(dict, vm.cfg.c_str()));
        KeySafeUserRing_Destroy(ring);
        Dictionary_Free(dict);
        std::string locked = vm.Config();
        CHILD_CHECK(vm.vm->keyRing == NULL);
        // With no ring at all the load asks for a password; with a wrong one it reports a bad
        // password. The save gives the same code both times.
        CHECK_ERR(QuibVM_LoadDevicesFromConfig(vm.vm), QUIB_E_CRYPTO_NEED_PASSWORD);
        CHECK_ERR(QuibVM_SaveDevicesToConfig(vm.vm), QUIB_E_CANNOT_READ_VM_CONFIG);
        KeySafeUserRing *wrong = NULL;
        CHILD_CHECK(KeySafeUserRing_Create(&wrong) == 0);
        CHILD_CHECK(KeySafeUserRing_AddPassphrase(wrong, "other", "AES-128") == 0);
        vm.vm->keyRing = wrong;
        CHECK_ERR(QuibVM_LoadDevicesFromConfig(vm.vm), QUIB_E_CRYPTO_BAD_PASSWORD);
        CHECK_ERR(QuibVM_SaveDevicesToConfig(vm.vm), QUIB_E_CANNOT_READ_VM_CONFIG);
        // Taken back from the VM before the ring is destroyed. Otherwise the VM would be left with
        // a pointer to freed memory when its handle is released.
        vm.vm->keyRing = NULL;
        KeySafeUserRing_Destroy(wrong);
        // Compares the whole text, so neither of the failed saves may have rewritten even a part
        // of the file.
        CHILD_CHECK(vm.Config() == locked);
    });
}
