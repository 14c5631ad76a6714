// Device backings: the writers' keys in a working copy's configuration change per device kind
// and backing type, backing types read from DUDO, creating, replacing and copying backings,
// their accessors, and the auto-connect entries of USB backings.
#include <stdint.h>

#include <string>
#include <variant>
#include <vector>

#include "castrelBacking.h"
#include "castrelDeviceVM.h"
#include "dictionary.h"

using namespace castrel_test;

namespace {

// Pairs of node path and text, kept in the order given, so "class" can stand before the nodes
// below it. What the paths are relative to depends on the use: the element for the device lists
// below, the device node for the expectations in WriterCase.
typedef std::vector<std::pair<std::string, std::string>> Nodes;
// The alternative held here decides the C type in which ListOf passes the value. The tables wrap
// texts in std::string because, under the older conversion rules of std::variant, a bare literal
// would become a bool.
typedef std::variant<std::string, bool, int32, int64> Value;

struct Prop {
    int id;
    Value value;
};

// Builds a temporary property list from the given properties; an empty vector gives a valid, empty
// list. The caller gets a handle to release. A property that is refused ends the process, so this
// belongs inside an InChild body.
QuibHandle ListOf(const std::vector<Prop> &props)
{
    QuibHandle list = 0;
    CHILD_CHECK(Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &list) == QUIB_OK);
    for (const Prop &p : props) {
        QuibError err = QUIB_OK;
        // The value goes out as the type its alternative stands for: a character pointer, an int
        // for flags and int32, or an int64. A size such as 5368709120 needs the last branch
        // because it does not fit into 32 bits.
        if (auto *text = std::get_if<std::string>(&p.value)) {
            err = Quib_SetProperties(list, p.id, text->c_str(), 0);
        } else if (auto *flag = std::get_if<bool>(&p.value)) {
            err = Quib_SetProperties(list, p.id, (int)*flag, 0);
        } else if (auto *number = std::get_if<int32>(&p.value)) {
            err = Quib_SetProperties(list, p.id, (int)*number, 0);
        } else {
            err = Quib_SetProperties(list, p.id, std::get<int64>(p.value), 0);
        }
        if (err != QUIB_OK) {
            fprintf(stderr, "property %d: %d\n", p.id, (int)err);
            // Ends the child at once, without running destructors or exit handlers; the status 1
            // marks the failure.
            _exit(1);
        }
    }
    return list;
}

// The smallest set of nodes that describes one device. "class" names the branch in which the
// remaining nodes lie, and tests add backing nodes such as "hostif" to a copy of this list.
const Nodes kIdeDisk = {{"class", "ideDev"},
                        {"class/ideDev/ctlrIx", "0"},
                        {"class/ideDev/ix", "0"},
                        {"class/ideDev/subclass", "disk"}};
const Nodes kIdeCdrom = {{"class", "ideDev"},
                         {"class/ideDev/ctlrIx", "1"},
                         {"class/ideDev/ix", "0"},
                         {"class/ideDev/subclass", "cdrom"}};
const Nodes kScsiGeneric = {{"class", "scsiDev"},
                            {"class/scsiDev/ctlrIx", "0"},
                            {"class/scsiDev/ix", "3"},
                            {"class/scsiDev/subclass", "passthru"}};
const Nodes kFloppy = {{"class", "floppy"}, {"class/floppy/ix", "0"}};
const Nodes kNic = {{"class", "nic"}, {"class/nic/ix", "0"}};
const Nodes kSerial = {{"class", "serial"}, {"class/serial/ix", "0"}};
const Nodes kParallel = {{"class", "parallel"}, {"class/parallel/ix", "0"}};
const Nodes kEs1371 = {{"class", "audio"}, {"class/audio/emulation", "es1371"}};
const Nodes kSb16 = {{"class", "audio"}, {"class/audio/emulation", "sb16"}};
const Nodes kPci = {{"class", "pciPassthru"}, {"class/pciPassthru/ix", "0"}};

// Both prefixes end in a slash so that a key can be appended directly: kCd + "hostif" gives
// "class/ideDev/subclass/cdrom/hostif".
const std::string kDisk = "class/ideDev/subclass/disk/";
const std::string kCd = "class/ideDev/subclass/cdrom/";

// One call of the writer with its expected result. The key lists need not be complete: a key named
// in neither "written" nor "unset" goes unchecked, so a new key of a writer has to be added here
// to be covered.
struct WriterCase {
    const char *name;
    const Nodes *element;
    const char *node;  // the device node below the element
    int32 backingType;
    std::vector<Prop> props;
    QuibError expected;
    Nodes written;                   // relative to the device node
    std::vector<std::string> unset;  // relative to the device node
};

// The writers' keys per device kind and backing type, in a device working copy's command.
TEST(CastrelBacking, WritersPutTheirKeysIntoTheRequest)
{
    // Shared by the file cases. For disks the path goes to "file" and the kind to "hostif",
    // whereas a CD image keeps its path in "hostif/image/filePath".
    const std::string file = "/disks/a.vmdk";
    // An error does not imply an untouched request: a disk with type 104 fails with
    // QUIB_E_INVALID_ARG, but "file" is already written. For network adapters a named network
    // (105) empties the switch keys and sets "cnxId" to "0", and a switch port (111) empties
    // "networkName", so keys of the other kind do not linger. Kinds are matched without regard to
    // case and written in the schema's spelling: "BRIDGED" becomes "bridged", "hostonly" becomes
    // "hostOnly".
    const std::vector<WriterCase> cases = {
        {"disk file, only the path",
         &kIdeDisk,
         kDisk.c_str(),
         103,
         {{2000, file}},
         QUIB_OK,
         {{"file", file}, {"hostif", "file"}},
         {"hostif/file/size", "hostif/file/mono", "mode", "ctkEnabled"}},
        {"disk file, every option",
         &kIdeDisk,
         kDisk.c_str(),
         103,
         {{2000, file},
          {2502, int64(5368709120LL)},
          {2100, true},
          {2101, false},
          {1501, std::string("independent-persistent")},
          {1504, true}},
         QUIB_OK,
         {{"file", file},
          {"hostif", "file"},
          {"hostif/file/size", "5368709120"},
          {"hostif/file/mono", "1"},
          {"hostif/file/flat", "0"},
          {"mode", "independent-persistent"},
          {"ctkEnabled", "1"}},
         {}},
        {"disk device",
         &kIdeDisk,
         kDisk.c_str(),
         101,
         {{2000, file}},
         QUIB_OK,
         {{"file", file}, {"hostif", "device"}},
         {}},
        {"disk with a pipe: the file stays",
         &kIdeDisk,
         kDisk.c_str(),
         104,
         {{2000, file}},
         QUIB_E_INVALID_ARG,
         {{"file", file}},
         {"hostif"}},
        {"disk without a path",
         &kIdeDisk,
         kDisk.c_str(),
         103,
         {},
         QUIB_E_MISSING_REQUIRED_PROPERTY,
         {},
         {"file", "hostif"}},
        {"cd image",
         &kIdeCdrom,
         kCd.c_str(),
         103,
         {{2000, std::string("/iso/a.iso")}},
         QUIB_OK,
         {{"hostif", "image"}, {"hostif/image/filePath", "/iso/a.iso"}},
         {}},
        {"cd client device",
         &kIdeCdrom,
         kCd.c_str(),
         102,
         {{2001, std::string("/dev/sr0")}, {2200, true}},
         QUIB_OK,
         {{"hostif", "device"},
          {"hostif/device/hostdev", "/dev/sr0"},
          {"hostif/device/autodetect", "0"},
          {"hostif/device/raw", "1"},
          {"hostif/device/clientDevice", "1"}},
         {"hostif/device/exclusive"}},
        {"cd host device",
         &kIdeCdrom,
         kCd.c_str(),
         101,
         {{2001, std::string("/dev/sr0")}, {2004, true}},
         QUIB_OK,
         {{"hostif/device/autodetect", "1"}, {"hostif/device/clientDevice", "0"}},
         {}},
        {"cd with a pipe",
         &kIdeCdrom,
         kCd.c_str(),
         104,
         {{2002, std::string("/p")}},
         QUIB_E_INVALID_ARG,
         {},
         {"hostif"}},
        {"cd device without its path",
         &kIdeCdrom,
         kCd.c_str(),
         101,
         {},
         QUIB_E_MISSING_REQUIRED_PROPERTY,
         {},
         {"hostif"}},
        {"floppy host device",
         &kFloppy,
         "class/floppy/",
         101,
         {{2001, std::string("/dev/fd0")}},
         QUIB_OK,
         {{"hostif", "device"},
          {"hostif/device/autodetect", "0"},
          {"hostif/device/hostdev", "/dev/fd0"},
          {"hostif/device/clientDevice", "0"}},
         {}},
        {"floppy client device",
         &kFloppy,
         "class/floppy/",
         102,
         {{2001, std::string("A:")}},
         QUIB_OK,
         {{"hostif/device/hostdev", "A:"}, {"hostif/device/clientDevice", "1"}},
         {"hostif/device/autodetect"}},
        {"floppy with a pipe", &kFloppy, "class/floppy/", 104, {}, QUIB_E_FAIL, {}, {"hostif"}},
        {"scsi generic",
         &kScsiGeneric,
         "class/scsiDev/subclass/passthru/",
         101,
         {{2001, std::string("/dev/sg1")}},
         QUIB_OK,
         {{"hostdev", "/dev/sg1"}},
         {}},
        {"scsi generic file",
         &kScsiGeneric,
         "class/scsiDev/subclass/passthru/",
         103,
         {{2000, file}},
         QUIB_E_INVALID_ARG,
         {},
         {"hostdev"}},
        {"nic named network",
         &kNic,
         "class/nic/",
         105,
         {{2400, std::string("lab")}},
         QUIB_OK,
         {{"networkName", "lab"},
          {"hostif", "networkName"},
          {"switchId", ""},
          {"portId", ""},
          {"portgroupId", ""},
          {"cnxId", "0"}},
         {}},
        {"nic nat",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("nat")}},
         QUIB_OK,
         {{"hostif", "nat"}},
         {"devName", "networkName"}},
        {"nic host-only, as the schema spells it",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("hostonly")}},
         QUIB_OK,
         {{"hostif", "hostOnly"}},
         {"devName", "networkName"}},
        {"nic bridged in capitals",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("BRIDGED")}},
         QUIB_OK,
         {{"hostif", "bridged"}},
         {}},
        {"nic custom",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("custom")}, {2403, std::string("lan2")}},
         QUIB_OK,
         {{"hostif", "custom"}, {"hostif/custom/ziriz", "lan2"}},
         {}},
        {"nic monitor device",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("monitor_dev")}, {2403, std::string("en1")}},
         QUIB_OK,
         {{"hostif", "monitor_dev"}, {"devName", "en1"}},
         {}},
        {"nic monitor device without a name",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("monitor_dev")}},
         QUIB_E_MISSING_REQUIRED_PROPERTY,
         {},
         {"hostif", "devName"}},
        {"nic unknown kind",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("vpn")}},
         QUIB_E_INVALID_PROPERTY_VALUE,
         {},
         {"hostif"}},
        {"nic switch port",
         &kNic,
         "class/nic/",
         111,
         {{2406, std::string("sw-1")},
          {2407, std::string("17")},
          {2408, int32(4)},
          {2409, std::string("pg-2")}},
         QUIB_OK,
         {{"hostif", "dvs"},
          {"switchId", "sw-1"},
          {"portId", "17"},
          {"cnxId", "4"},
          {"portgroupId", "pg-2"},
          {"networkName", ""}},
         {}},
        {"nic switch port without its group",
         &kNic,
         "class/nic/",
         111,
         {{2406, std::string("sw-1")}, {2407, std::string("17")}, {2408, int32(4)}},
         QUIB_E_MISSING_REQUIRED_PROPERTY,
         {},
         {"hostif", "switchId"}},
        {"nic file", &kNic, "class/nic/", 103, {{2000, file}}, QUIB_E_INVALID_ARG, {}, {"hostif"}},
        {"serial pipe",
         &kSerial,
         "class/serial/",
         104,
         {{2002, std::string("/tmp/com1")}, {2300, std::string("client")}, {2301, true}},
         QUIB_OK,
         {{"hostif", "pipe"},
          {"hostif/pipe/filePath", "/tmp/com1"},
          {"hostif/pipe/endPoint", "client"},
          {"hostif/pipe/tryNoRxLoss", "1"}},
         {}},
        {"serial network",
         &kSerial,
         "class/serial/",
         112,
         {{2350, std::string("telnet://server.example:7000")}, {2353, std::string("/vspc")}},
         QUIB_OK,
         {{"hostif", "network"},
          {"hostif/network/url", "telnet://server.example:7000"},
          {"hostif/network/vspcPath", "/vspc"}},
         {"hostif/network/endPoint", "hostif/network/tryNoRxLoss"}},
        {"serial printer: the class only",
         &kSerial,
         "class/serial/",
         109,
         {},
         QUIB_OK,
         {},
         {"hostif"}},
        {"serial host device",
         &kSerial,
         "class/serial/",
         101,
         {{2001, std::string("/dev/ttyS0")}},
         QUIB_OK,
         {{"hostif", "device"},
          {"hostif/device/hostdev", "/dev/ttyS0"},
          {"hostif/device/autodetect", "0"}},
         {}},
        {"serial file",
         &kSerial,
         "class/serial/",
         103,
         {{2000, std::string("/tmp/out")}},
         QUIB_OK,
         {{"hostif", "file"}, {"hostif/file/filePath", "/tmp/out"}},
         {}},
        {"parallel host device",
         &kParallel,
         "class/parallel/",
         101,
         {{2001, std::string("/dev/parport0")}},
         QUIB_OK,
         {{"hostif", "device"},
          {"hostif/device/autodetect", "0"},
          {"hostif/device/hostdev", "/dev/parport0"}},
         {}},
        {"parallel pipe",
         &kParallel,
         "class/parallel/",
         104,
         {{2002, std::string("/p")}},
         QUIB_E_INVALID_ARG,
         {},
         {"hostif"}},
        {"es1371",
         &kEs1371,
         "class/audio/",
         101,
         {{2001, std::string("default")}},
         QUIB_OK,
         {{"emulation", "es1371"},
          {"emulation/es1371/hostdev", "default"},
          {"emulation/es1371/autodetect", "0"}},
         {}},
        {"sb16",
         &kSb16,
         "class/audio/",
         101,
         {{2001, std::string("hw:1")}, {2004, true}},
         QUIB_OK,
         {{"emulation", "sb16"},
          {"emulation/sb16/hostdev", "hw:1"},
          {"emulation/sb16/autodetect", "1"}},
         {}},
        {"sound file", &kSb16, "class/audio/", 103, {{2000, file}}, QUIB_E_INVALID_ARG, {}, {}},
        {"pci passthrough",
         &kPci,
         "class/pciPassthru/",
         101,
         {{2700, std::string("0:2.0")},
          {2701, std::string("sys")},
          {2704, std::string("8086")},
          {2705, std::string("id-1")}},
         QUIB_OK,
         {{"deviceId", "0:2.0"}, {"systemId", "sys"}, {"vendorId", "8086"}, {"id", "id-1"}},
         {}},
        {"pci passthrough without its id",
         &kPci,
         "class/pciPassthru/",
         101,
         {{2700, std::string("0:2.0")}, {2701, std::string("sys")}, {2704, std::string("8086")}},
         QUIB_E_MISSING_REQUIRED_PROPERTY,
         {},
         {"deviceId"}},
    };
    InChild([&] {
        // The order of these three matters: the VM uses the engine's database and the copies use
        // both, and locals are destroyed in reverse, so the users go before what they use.
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        CommandCopy copies(engine.app.db, vm);
        for (size_t n = 0; n < cases.size(); n++) {
            const WriterCase &c = cases[n];
            // The case number is also the element number, so each case has its own device and keys
            // written by an earlier case cannot satisfy or spoil a later one.
            vm.Element((int)n, *c.element);
            QuibHandle copy = copies.Copy(vm.OpenOK((int)n));
            CastrelHandleState *state = NULL;
            CastrelDeviceOfHandle(copy, &state);
            QuibHandle list = ListOf(c.props);
            // Calls the writer directly instead of going through QuibDevice_SetBacking, so the
            // expected errors are those of the writers themselves.
            QuibError err = CastrelVDBackingWritePropertiesToDUDO(state, c.backingType, list);
            std::string element = "in/val/dev/#" + std::to_string(n) + "/";
            std::string node = element + c.node;
            // The element's "class" has to be in the request in every case, including those that
            // fail. For a serial printer (109) it is the one thing expected, since "hostif" must
            // stay unset.
            bool ok = err == c.expected && copies.Written(element + "class") != "(unset)";
            // Written answers "(unset)" for a key that is not in the request, which keeps it apart
            // from a key written as an empty text. A named network needs that difference: its
            // "switchId" must be present and equal to "".
            for (const auto &key : c.written) {
                ok = ok && copies.Written(node + key.first) == key.second;
            }
            for (const std::string &key : c.unset) {
                ok = ok && copies.Written(node + key) == "(unset)";
            }
            if (!ok) {
                // Prints the expected keys with the values actually found, because the combined
                // flag no longer tells which comparison failed.
                fprintf(stderr, "%s: error %d\n", c.name, (int)err);
                for (const auto &key : c.written) {
                    fprintf(stderr, "  %s = %s\n", key.first.c_str(),
                            copies.Written(node + key.first).c_str());
                }
                _exit(1);
            }
            Quib_ReleaseHandle(list);
        }
    });
}

// Device types without a writer: controllers write nothing, USB devices and HD audio fail.
TEST(CastrelBacking, DispatchWithoutAWriter)
{
    InChild([] {
        InlineEngine engine;
        TestVM vm;
        // Without properties, a success shows that the controller types do not ask for a path even
        // though type 101 is requested.
        QuibHandle list = ListOf({});
        struct {
            int32 deviceType;
            QuibError expected;
        } cases[] = {{20, QUIB_OK},     {22, QUIB_OK},     {63, QUIB_OK},
                     {60, QUIB_E_FAIL}, {64, QUIB_E_FAIL}, {57, QUIB_E_FAIL}};
        for (const auto &c : cases) {
            CastrelHandleState *state = NULL;
            QuibHandle device = 0;
            // The device is allocated straight from its type, without an element in DUDO, so the
            // outcome depends on the dispatch by device type and not on stored nodes.
            CHILD_CHECK(RUXIDeviceAllocateHandle(c.deviceType, RUXIDeviceGetTypeInfo(c.deviceType),
                                                 4, vm.record, &state, &device) == QUIB_OK);
            CHILD_CHECK(CastrelVDBackingWritePropertiesToDUDO(state, 101, list) == c.expected);
            Quib_ReleaseHandle(device);
        }
        // A VM's handle state is not a device; it is refused with QUIB_E_INVALID_ARG, which
        // differs from the QUIB_E_FAIL of a device type that has no writer.
        CHILD_CHECK(CastrelVDBackingWritePropertiesToDUDO(vm.record, 101, list) ==
                    QUIB_E_INVALID_ARG);
    });
}

// The backing type of an existing device, read from its DUDO node.
TEST(CastrelBacking, TypesReadFromDUDO)
{
    const std::string d = kDisk, c = kCd;
    // A controller has no backing, so its class alone is enough to describe it here.
    const Nodes kUsbController = {{"class", "usbCtlr"}};
    // "extra" is appended to the nodes of "element", which lets many cases share one basic device.
    struct Case {
        const Nodes *element;
        Nodes extra;
        int32 expected;
    };
    // Shows which node decides. A CD drive with "hostif" set to "device" is 101, and
    // "clientDevice" set to "1" turns it into 102; without "hostif" it is 100. For a network
    // adapter "switchId" wins over "networkName" (111 although both are set), the name alone gives
    // 105, and neither gives 106. Sound, SCSI generic and PCI passthrough devices read as 101
    // without any extra node.
    const std::vector<Case> cases = {
        {&kIdeDisk, {{d + "hostif", "file"}}, 103},
        {&kIdeDisk, {{d + "hostif", "device"}}, 101},
        {&kIdeCdrom, {{c + "hostif", "device"}}, 101},
        {&kIdeCdrom, {{c + "hostif", "device"}, {c + "hostif/device/clientDevice", "1"}}, 102},
        {&kIdeCdrom, {{c + "hostif", "image"}}, 103},
        {&kIdeCdrom, {}, 100},
        {&kFloppy, {{"class/floppy/hostif", "image"}}, 103},
        {&kFloppy,
         {{"class/floppy/hostif", "device"}, {"class/floppy/hostif/device/clientDevice", "1"}},
         102},
        {&kSerial, {{"class/serial/hostif", "pipe"}}, 104},
        {&kSerial, {{"class/serial/hostif", "thinprint"}}, 109},
        {&kSerial, {{"class/serial/hostif", "network"}}, 112},
        {&kSerial, {{"class/serial/hostif", "file"}}, 103},
        {&kParallel, {{"class/parallel/hostif", "device"}}, 101},
        {&kNic, {{"class/nic/switchId", "sw"}, {"class/nic/networkName", "lab"}}, 111},
        {&kNic, {{"class/nic/networkName", "lab"}}, 105},
        {&kNic, {}, 106},
        {&kEs1371, {}, 101},
        {&kScsiGeneric, {}, 101},
        {&kPci, {}, 101},
        {&kUsbController, {}, 100},
    };
    InChild([&] {
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        for (size_t n = 0; n < cases.size(); n++) {
            // Works on a copy because the element lists are shared constants; the additions follow
            // the nodes that select the device's class.
            Nodes nodes = *cases[n].element;
            nodes.insert(nodes.end(), cases[n].extra.begin(), cases[n].extra.end());
            vm.Element((int)n, nodes);
            QuibHandle device = vm.OpenOK((int)n);
            CastrelHandleState *state = NULL;
            CastrelDeviceOfHandle(device, &state);
            // No case expects -1, so a call that returns QUIB_OK without storing a type is
            // noticed.
            int32 type = -1;
            QuibError err = QuibReadBackingTypeInDUDO(state, &type);
            if (err != QUIB_OK || type != cases[n].expected) {
                fprintf(stderr, "case %zu: error %d type %d\n", n, (int)err, (int)type);
                _exit(1);
            }
        }
    });
}

// Reads a text property into a form that a single comparison can check. A failure becomes "(error
// N)" and a successful read without a value becomes "(null)", so neither is mistaken for an empty
// text. The text belongs to the caller of Quib_GetProperties and is freed here after copying.
std::string TextOf(QuibHandle handle, int id)
{
    char *value = NULL;
    QuibError err = Quib_GetProperties(handle, id, &value, 0);
    std::string text = err != QUIB_OK  ? "(error " + std::to_string(err) + ")"
                       : value != NULL ? value
                                       : "(null)";
    free(value);
    return text;
}

// Returns the handle of the device's current backing, or 0 if it has none. The result is borrowed:
// it stops being valid once the device replaces or drops the backing, which the tests use to see
// whether an old backing is really gone.
QuibHandle BackingOf(QuibHandle device)
{
    QuibHandle backing = 0;
    CHILD_CHECK(QuibDevice_GetBacking(device, &backing) == QUIB_OK);
    if (backing != 0) {
        Quib_ReleaseHandle(backing);  // the device keeps its own reference
    }
    return backing;
}

// Gives the handle state that the internal functions take, and ends the child if the handle is not
// a device's. The pointer is borrowed from the handle.
CastrelHandleState *StateOf(QuibHandle device)
{
    CastrelHandleState *state = NULL;
    CHILD_CHECK(CastrelDeviceOfHandle(device, &state) != NULL);
    return state;
}

// Opening from DUDO, creating and replacing backings, and the working copies of devices that
// have one.
TEST(CastrelBacking, OpenCreateAndReplace)
{
    InChild([] {
        LogLineCapture log;
        InlineEngine engine;
        // Set before the devices are opened, because the message that LogHas looks for below comes
        // from those opens.
        quibLogLevel = 1;
        DeviceVM vm(engine.app.db);
        Nodes cd = kIdeCdrom;
        cd.insert(cd.end(),
                  {{kCd + "hostif", "image"}, {kCd + "hostif/image/filePath", "/iso/a.iso"}});
        Nodes disk = kIdeDisk;
        disk.insert(disk.end(), {{kDisk + "hostif", "file"}, {kDisk + "file", "/disks/a.vmdk"}});
        vm.Element(0, cd);
        vm.Element(1, disk);
        vm.Element(2, kIdeCdrom);  // no "hostif": no backing
        vm.Element(3, {{"class", "usbCtlr"}});
        QuibHandle devices[4];
        // All four opens have to succeed, also for the two devices that end up without a backing:
        // having none is a valid state and not an error.
        for (int n = 0; n < 4; n++) {
            devices[n] = vm.OpenOK(n);
            CHILD_CHECK(CastrelVDBackingOpen(StateOf(devices[n])) == QUIB_OK);
        }
        // The backing reads its DUDO properties relative to the device node.
        QuibHandle image = BackingOf(devices[0]);
        CHILD_CHECK(QuibDeviceBacking_GetType(image) == 103);
        CHILD_CHECK(TextOf(image, DEVICE_HOST_FILE) == "/iso/a.iso");
        char *path = NULL;
        // Asks the device, not its backing, for the disk's path; the returned text is the caller's
        // to free.
        CHILD_CHECK(CastrelVDBackingGetDiskPathName(devices[1], &path) == QUIB_OK);
        CHILD_CHECK(path != NULL && strcmp(path, "/disks/a.vmdk") == 0);
        free(path);
        CHILD_CHECK(BackingOf(devices[2]) == 0);
        // Element 2 reads as type 100, no backing, although its device type 51 declares support
        // for backings. The open reports that contradiction in the log and still returns QUIB_OK.
        CHILD_CHECK(
            LogHas("confused device type description:  type 51 says its supports "
                   "backing, but backing type is NONE"));
        CHILD_CHECK(BackingOf(devices[3]) == 0);
        // Passed the controller's own handle instead of a backing's, the call answers 100, the
        // type that stands for no backing.
        CHILD_CHECK(QuibDeviceBacking_GetType(devices[3]) == 100);
        // A second open replaces the backing handle.
        CHILD_CHECK(CastrelVDBackingOpen(StateOf(devices[0])) == QUIB_OK);
        // The old handle has to be invalid and not merely different: the device held the last
        // reference, so a handle that is still valid would mean the replaced backing leaked.
        CHILD_CHECK(BackingOf(devices[0]) != image && !Quib_IsValidHandle(image));
        // Preset to the opposite of the expected value, so the check fails if the call leaves it
        // untouched.
        Bool changed = TRUE;
        CHILD_CHECK(CastrelVDBackingChanged((CastrelDevice *)StateOf(devices[0])->typeState,
                                            &changed) == QUIB_OK &&
                    !changed);

        // The copies are made after the opens, when the devices already have backings that can be
        // copied with them.
        CommandCopy copies(engine.app.db, vm);
        QuibHandle cdCopy = copies.Copy(devices[0]);
        QuibHandle diskCopy = copies.Copy(devices[1]);
        // A working copy gets a backing of its own, of the same type and itself marked as a
        // working copy, so changes to it do not reach the backing of the real device.
        QuibHandle copiedImage = BackingOf(cdCopy);
        CHILD_CHECK(copiedImage != 0 && copiedImage != BackingOf(devices[0]));
        CHILD_CHECK(Quib_IsWorkingCopy(copiedImage) &&
                    QuibDeviceBacking_GetType(copiedImage) == 103);
        // A working copy gets its backing by being copied, not by reading DUDO, so opening one is
        // refused.
        CHILD_CHECK(CastrelVDBackingOpen(StateOf(cdCopy)) == QUIB_E_INVALID_ARG);

        // Replacing: not on disks (12005), never with type 100; a failure keeps the old one.
        QuibHandle device = ListOf({{2001, std::string("/dev/sr0")}});
        QuibHandle diskBacking = BackingOf(diskCopy);
        CHILD_CHECK(QuibDevice_SetBacking(diskCopy, 101, device) == QUIB_E_BACKING_NOT_REPLACEABLE);
        CHILD_CHECK(BackingOf(diskCopy) == diskBacking);
        CHILD_CHECK(QuibDevice_SetBacking(cdCopy, 100, device) == QUIB_E_INVALID_ARG);
        // Baseline for the two failing replacements that follow; a backing that was allocated and
        // then abandoned would raise the count.
        uint32 live = CastrelHandleTable_LiveCount();
        // The error is QUIB_E_FAIL, while the writer answers QUIB_E_INVALID_ARG for a CD drive
        // with type 104 in the table above, so the result here is not the writer's.
        CHILD_CHECK(QuibDevice_SetBacking(cdCopy, 104, device) == QUIB_E_FAIL);
        QuibHandle empty = ListOf({});
        // Type 101 is fine for a CD drive, so this attempt fails for its empty list, where the
        // path 2001 is required. Together with the previous attempt it covers two different ways
        // to fail.
        CHILD_CHECK(QuibDevice_SetBacking(cdCopy, 101, empty) == QUIB_E_MISSING_REQUIRED_PROPERTY);
        CHILD_CHECK(CastrelHandleTable_LiveCount() == live + 1);  // only the empty list
        CHILD_CHECK(BackingOf(cdCopy) == copiedImage);
        // The successful replacement has three effects, checked in turn: the device has a new
        // backing that is again a working copy, the old one is released, and the request carries
        // the new keys, here "clientDevice" as "1" for type 102.
        CHILD_CHECK(QuibDevice_SetBacking(cdCopy, 102, device) == QUIB_OK);
        QuibHandle client = BackingOf(cdCopy);
        CHILD_CHECK(QuibDeviceBacking_GetType(client) == 102 && Quib_IsWorkingCopy(client));
        CHILD_CHECK(!Quib_IsValidHandle(copiedImage));
        CHILD_CHECK(copies.Written("in/val/dev/#0/" + kCd + "hostif/device/clientDevice") == "1");

        // Discarding a device copy discards its backing copy.
        CHILD_CHECK(CastrelDeviceDiscardWorkingCopy(StateOf(cdCopy)) == QUIB_OK);
        // The device copy's own handle outlives the discard: it still answers, now with no
        // backing, and is released below like the others.
        CHILD_CHECK(BackingOf(cdCopy) == 0 && !Quib_IsValidHandle(client));
        Quib_ReleaseHandle(device);
        Quib_ReleaseHandle(empty);
        Quib_ReleaseHandle(cdCopy);
        Quib_ReleaseHandle(diskCopy);
    });
}

// A device type without backings gets none, and the create leaves the out handle alone.
TEST(CastrelBacking, NoBackingWithoutSupport)
{
    InChild([] {
        InlineEngine engine;
        TestVM vm;
        CastrelHandleState *state = NULL;
        QuibHandle controller = 0;
        CHILD_CHECK(RUXIDeviceAllocateHandle(20, RUXIDeviceGetTypeInfo(20), 4, vm.record, &state,
                                             &controller) == QUIB_OK);
        QuibHandle list = ListOf({});
        // An arbitrary non-zero marker that shows whether the create writes to its out parameter.
        QuibHandle out = 77;
        // The create reports QUIB_OK although it made nothing, so a caller cannot take success as
        // proof of a backing and has to set the handle to 0 beforehand.
        CHILD_CHECK(CastrelVDBackingCreate(state, 101, list, &out, NULL) == QUIB_OK && out == 77);
        CHILD_CHECK(CastrelVDBackingOpen(state) == QUIB_OK && BackingOf(controller) == 0);
        // The same error as for a disk: one code covers a backing that may not be replaced and a
        // device that cannot have one.
        CHILD_CHECK(QuibDevice_SetBacking(controller, 101, list) == QUIB_E_BACKING_NOT_REPLACEABLE);
        CHILD_CHECK(CastrelVDBackingCreate(NULL, 101, list, &out, NULL) == QUIB_E_INVALID_ARG);
        // Starts at 1 to show that the getter stores 0 when it fails, unlike the create, which
        // leaves its out handle alone.
        QuibHandle nothing = 1;
        CHILD_CHECK(QuibDevice_GetBacking(0, &nothing) == QUIB_E_INVALID_ARG && nothing == 0);
    });
}

// A USB device (type 60) allocated directly below the VM, without an element in DUDO. Tests use
// "state" to create backings on it and as an example of a state that is not a backing's.
struct UsbDevice {
    explicit UsbDevice(TestVM &vm)
    {
        CHILD_CHECK(RUXIDeviceAllocateHandle(60, RUXIDeviceGetTypeInfo(60), 5, vm.record, &state,
                                             &handle) == QUIB_OK);
    }
    // Creates a backing of type 107 from the given properties. On success the caller has to
    // release the backing; the record belongs to it and must not be used afterwards. The list is
    // released before returning, so whatever the tests read from the record later has to be
    // independent of the list.
    QuibError Create(const std::vector<Prop> &props, QuibHandle *backing,
                     CastrelDeviceBacking **record)
    {
        QuibHandle list = ListOf(props);
        QuibError err = CastrelVDBackingCreate(state, 107, list, backing, record);
        Quib_ReleaseHandle(list);
        return err;
    }
    CastrelHandleState *state = NULL;
    QuibHandle handle = 0;
};

// USB backings: the pattern is required, the rest defaults; the accessors answer only for USB
// backings; the integer setter answers nothing.
TEST(CastrelBacking, UsbBackingsAndTheirAccessors)
{
    InChild([] {
        InlineEngine engine;
        TestVM vm;
        UsbDevice usb(vm);
        QuibHandle backing = 0;
        CastrelDeviceBacking *record = NULL;
        // Compared after the failed create, when both the temporary list and any partly built
        // backing have to be gone.
        uint32 live = CastrelHandleTable_LiveCount();
        // The list has a text for 6309 but not the pattern 6300. That is reported as
        // QUIB_E_UNRECOGNIZED_PROPERTY, not as the error for a required property that the other
        // backings use.
        CHILD_CHECK(usb.Create({{6309, std::string("stick")}}, &backing, &record) ==
                        QUIB_E_UNRECOGNIZED_PROPERTY &&
                    backing == 0);
        CHILD_CHECK(CastrelHandleTable_LiveCount() == live);
        CHILD_CHECK(usb.Create({{6300, std::string("vid:0e0f pid:0003")}}, &backing, &record) ==
                    QUIB_OK);
        // With the pattern alone, a backing is sticky and persistent but not autoclean. The reads
        // below check the same defaults through the public properties, for instance 6312 as true
        // and 6302 as false.
        CHILD_CHECK(record->sticky && record->persistent && !record->autoclean);
        Bool flag = FALSE;
        // Both numbers start at -1 because the expected default is 0, which a variable left
        // untouched would otherwise match.
        int32 number = -1;
        int64 id = -1;
        CHILD_CHECK(Quib_GetProperties(backing, 6312, &flag, 0) == QUIB_OK && flag);
        CHILD_CHECK(Quib_GetProperties(backing, 6302, &flag, 0) == QUIB_OK && !flag);
        CHILD_CHECK(Quib_GetProperties(backing, 6304, &number, 0) == QUIB_OK && number == 0);
        CHILD_CHECK(Quib_GetProperties(backing, 6313, &number, 0) == QUIB_OK && number == 0);
        CHILD_CHECK(Quib_GetProperties(backing, 6308, &id, 0) == QUIB_OK && id == 0);
        CHILD_CHECK(TextOf(backing, 6300) == "vid:0e0f pid:0003");
        // An optional text that was not given reads successfully as a null pointer, so callers
        // have to expect one.
        CHILD_CHECK(TextOf(backing, 6309) == "(null)");
        Quib_ReleaseHandle(backing);

        UsbDevice full(vm);
        // Gives optional properties values other than their defaults, so a property that is
        // ignored shows up. 1LL << 40 does not fit into 32 bits and would reveal a truncated
        // identifier.
        CHILD_CHECK(full.Create({{6300, std::string("path:1/2")},
                                 {6311, false},
                                 {6302, true},
                                 {6305, int32(3)},
                                 {6306, int32(0xe0f)},
                                 {6308, int64(1LL << 40)},
                                 {6310, std::string("a stick")},
                                 {6313, int32(2)}},
                                &backing, &record) == QUIB_OK);
        // 6311 set to false clears "persistent" and 6302 set to true sets "autoclean", while
        // "sticky" keeps its default because 6312 is not in the list.
        CHILD_CHECK(!record->persistent && record->autoclean && record->sticky);
        CHILD_CHECK(record->productId == 3 && record->vendorId == 0xe0f && record->remote == 2);
        CHILD_CHECK(record->uniqueId == (1ULL << 40) &&
                    strcmp(record->description, "a stick") == 0);

        CastrelHandleState *state = NULL;
        CastrelVDBackingOfHandle(backing, &state);
        // 6304 can be read, as shown above on the first backing, but not set: the integer setter
        // refuses it even on a USB backing.
        CHILD_CHECK(QuibDeviceBacking_SetIntegerProperty(state, 6304, 1) ==
                    QUIB_E_UNRECOGNIZED_PROPERTY);
        // The pattern can be changed after creation, and the general property call sees the new
        // text.
        CHILD_CHECK(QuibDeviceBacking_SetStringProperty(state, 6300, "vid:1") == QUIB_OK);
        CHILD_CHECK(TextOf(backing, 6300) == "vid:1");
        // This is the state of a device and not of a backing, so the answer is QUIB_E_INVALID_ARG.
        // The calls on a backing of another kind further down get QUIB_E_UNRECOGNIZED_PROPERTY
        // instead.
        CHILD_CHECK(QuibDeviceBacking_GetBoolProperty(usb.state, 6312, &flag) ==
                    QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(backing);

        // A non-USB backing answers no USB property.
        CastrelDeviceBacking *other = NULL;
        CastrelHandleState *otherState = NULL;
        QuibHandle otherHandle = 0;
        // Allocating the record directly avoids the writer and the property list. The type
        // information is looked up for device type 54 with backing 106, although the owner is a
        // USB device, since the accessors are tested against the backing's own type.
        CHILD_CHECK(CastrelVDBackingAllocate(full.state, 106, CastrelVDBackingFindTypeInfo(54, 106),
                                             &otherState, &otherHandle) == QUIB_OK);
        other = (CastrelDeviceBacking *)otherState->typeState;
        CHILD_CHECK(other->backingType == 106);
        char *text = NULL;
        // The calls run while this array is initialised, in the order written; the loop afterwards
        // just compares the stored errors. Reads and writes have to be refused alike.
        struct {
            QuibError err;
        } results[] = {
            {QuibDeviceBacking_GetBoolProperty(otherState, 6312, &flag)},
            {QuibDeviceBacking_SetBoolProperty(otherState, 6312, TRUE)},
            {QuibDeviceBacking_GetIntegerProperty(otherState, 6304, &number)},
            {QuibDeviceBacking_GetStringProperty(otherState, 6300, &text)},
            {QuibDeviceBacking_SetStringProperty(otherState, 6300, "x")},
            {QuibDeviceBacking_GetInt64Property(otherState, 6308, &id)},
        };
        for (const auto &r : results) {
            CHILD_CHECK(r.err == QUIB_E_UNRECOGNIZED_PROPERTY);
        }
        // A host interface kind is never in pass-through, without reading DUDO.
        flag = TRUE;
        // Type 106 answers false with QUIB_OK even though this backing was never connected to a
        // DUDO node.
        CHILD_CHECK(QuibDeviceBacking_GetBoolProperty(otherState, SWITCH_IN_PASS_THRU, &flag) ==
                        QUIB_OK &&
                    !flag);
        // Changing the type in place sends the same call down the other path: for a named network
        // the answer has to come from DUDO, so it fails here instead of reporting false.
        other->backingType = 105;  // no context: the runtime node cannot be read
        CHILD_CHECK(QuibDeviceBacking_GetBoolProperty(otherState, SWITCH_IN_PASS_THRU, &flag) ==
                    QUIB_E_DUDO);
        Quib_ReleaseHandle(otherHandle);
    });
}

// Auto-connect entries: only persistent USB backings write one; the device type comes back
// from remote; a pattern that does not parse is written as it stands.
TEST(CastrelBacking, UsbBackingsSavedToTheConfiguration)
{
    // "saved" is the text expected under the key, or NULL if nothing may be written. With remote
    // 2, "deviceType:remote-client" is appended to the pattern. With remote 0, "path:1/2
    // deviceType:remote-host" loses its device type and is saved as "path:1/2". The last pattern
    // does not parse, so remote 1 adds nothing to it.
    struct Case {
        const char *pattern;
        bool persistent;
        int32 remote;
        bool wrote;
        const char *saved;
    } cases[] = {
        {"vid:0e0f pid:0003", false, 0, false, NULL},
        {"vid:0e0f pid:0003", true, 0, true, "vid:0e0f pid:0003"},
        {"vid:0e0f pid:0003", true, 2, true, "vid:0e0f pid:0003 deviceType:remote-client"},
        {"path:1/2 deviceType:remote-host", true, 0, true, "path:1/2"},
        {"path:1//2 stray", true, 1, true, "path:1//2 stray"},
    };
    InChild([&] {
        InlineEngine engine;
        TestVM vm;
        for (const Case &c : cases) {
            UsbDevice usb(vm);
            QuibHandle backing = 0;
            CastrelDeviceBacking *record = NULL;
            CHILD_CHECK(
                usb.Create({{6300, std::string(c.pattern)}, {6311, c.persistent}, {6313, c.remote}},
                           &backing, &record) == QUIB_OK);
            Dictionary *config = Dictionary_Create();
            // Starts as the opposite of the expected result, so the call has to store the flag in
            // both directions, also when it writes no entry.
            Bool wrote = !c.wrote;
            // The 7 becomes the number at the end of the key read below,
            // "usb.autoConnect.device7". A backing that is not persistent is skipped with QUIB_OK,
            // so the flag and not the error tells whether an entry exists.
            CHILD_CHECK(QuibDeviceBacking_SaveToConfig(vm.record, record, 7, config, &wrote) ==
                        QUIB_OK);
            // The NULL default makes an absent entry distinguishable from an empty one. The text
            // is the caller's to free, and free accepts the NULL of the case without an entry.
            char *saved = Dict_GetString(config, NULL, "usb.autoConnect.device7");
            // Flag and dictionary have to agree: a case that reports no entry must also have left
            // the key out.
            bool ok =
                wrote == (Bool)c.wrote &&
                (c.saved == NULL ? saved == NULL : saved != NULL && strcmp(saved, c.saved) == 0);
            if (!ok) {
                fprintf(stderr, "%s: wrote %d saved %s\n", c.pattern, (int)wrote,
                        saved != NULL ? saved : "(none)");
                _exit(1);
            }
            free(saved);
            Dictionary_Free(config);
            Quib_ReleaseHandle(backing);
        }
    });
}

}  // namespace
