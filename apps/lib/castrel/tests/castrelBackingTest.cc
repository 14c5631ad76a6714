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

typedef std::vector<std::pair<std::string, std::string>> Nodes;
typedef std::variant<std::string, bool, int32, int64> Value;

struct Prop {
    int id;
    Value value;
};

QuibHandle ListOf(const std::vector<Prop> &props)
{
    QuibHandle list = 0;
    CHILD_CHECK(Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_PROPERTY_LIST, &list) == QUIB_OK);
    for (const Prop &p : props) {
        QuibError err = QUIB_OK;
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
            _exit(1);
        }
    }
    return list;
}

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

const std::string kDisk = "class/ideDev/subclass/disk/";
const std::string kCd = "class/ideDev/subclass/cdrom/";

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
    const std::string file = "/vmfs/a.vmdk";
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
        {"nic custom",
         &kNic,
         "class/nic/",
         106,
         {{2402, std::string("custom")}, {2403, std::string("vmnet2")}},
         QUIB_OK,
         {{"hostif", "custom"}, {"hostif/custom/ziriz", "vmnet2"}},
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
        InlineEngine engine;
        DeviceVM vm(engine.app.db);
        CommandCopy copies(engine.app.db, vm);
        for (size_t n = 0; n < cases.size(); n++) {
            const WriterCase &c = cases[n];
            vm.Element((int)n, *c.element);
            QuibHandle copy = copies.Copy(vm.OpenOK((int)n));
            CastrelHandleState *state = NULL;
            CastrelDeviceOfHandle(copy, &state);
            QuibHandle list = ListOf(c.props);
            QuibError err = CastrelVDBackingWritePropertiesToDUDO(state, c.backingType, list);
            std::string element = "in/val/dev/#" + std::to_string(n) + "/";
            std::string node = element + c.node;
            bool ok = err == c.expected && copies.Written(element + "class") != "(unset)";
            for (const auto &key : c.written) {
                ok = ok && copies.Written(node + key.first) == key.second;
            }
            for (const std::string &key : c.unset) {
                ok = ok && copies.Written(node + key) == "(unset)";
            }
            if (!ok) {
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
        QuibHandle list = ListOf({});
        struct {
            int32 deviceType;
            QuibError expected;
        } cases[] = {{20, QUIB_OK},     {22, QUIB_OK},     {63, QUIB_OK},
                     {60, QUIB_E_FAIL}, {64, QUIB_E_FAIL}, {57, QUIB_E_FAIL}};
        for (const auto &c : cases) {
            CastrelHandleState *state = NULL;
            QuibHandle device = 0;
            CHILD_CHECK(RUXIDeviceAllocateHandle(c.deviceType, RUXIDeviceGetTypeInfo(c.deviceType),
                                                 4, vm.record, &state, &device) == QUIB_OK);
            CHILD_CHECK(CastrelVDBackingWritePropertiesToDUDO(state, 101, list) == c.expected);
            Quib_ReleaseHandle(device);
        }
        CHILD_CHECK(CastrelVDBackingWritePropertiesToDUDO(vm.record, 101, list) ==
                    QUIB_E_INVALID_ARG);
    });
}

// The backing type of an existing device, read from its DUDO node.
TEST(CastrelBacking, TypesReadFromDUDO)
{
    const std::string d = kDisk, c = kCd;
    const Nodes kUsbController = {{"class", "usbCtlr"}};
    struct Case {
        const Nodes *element;
        Nodes extra;
        int32 expected;
    };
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
            Nodes nodes = *cases[n].element;
            nodes.insert(nodes.end(), cases[n].extra.begin(), cases[n].extra.end());
            vm.Element((int)n, nodes);
            QuibHandle device = vm.OpenOK((int)n);
            CastrelHandleState *state = NULL;
            CastrelDeviceOfHandle(device, &state);
            int32 type = -1;
            QuibError err = QuibReadBackingTypeInDUDO(state, &type);
            if (err != QUIB_OK || type != cases[n].expected) {
                fprintf(stderr, "case %zu: error %d type %d\n", n, (int)err, (int)type);
                _exit(1);
            }
        }
    });
}

}  // namespace
