// Disk properties of a VM: asked of the VM process by controller and unit when it runs, read
// from the disk file when it does not; checked against qemu-img.
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelDeviceVM.h"
#include "castrelDiskProperties.h"
#include "castrelHostDisk.h"
#include "castrelPropertyList.h"
#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "diskLib.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

struct DiskProperties {
    QuibError error = QUIB_OK;
    bool hasResults = false;
    int64 capacity = -1;
    int64 used = -1;
    int32 type = -1;
    std::string name;
    bool hasBackingResults = false;
};

DiskProperties Read(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    DiskProperties p;
    p.error = QuibJob_GetError(job);
    char *name = NULL;
    if (Quib_GetProperties(job, JOB_RESULT_DISK_CAPACITY, &p.capacity, JOB_RESULT_DISK_SPACE_USED,
                           &p.used, JOB_RESULT_DISK_TYPE, &p.type, JOB_RESULT_DISK_DEVICE_NAME,
                           &name, 0) == QUIB_OK &&
        name != NULL) {
        p.hasResults = true;
        p.name = name;
    }
    free(name);
    char *mode = NULL;
    Bool writeThrough = FALSE;
    p.hasBackingResults =
        Quib_GetProperties(job, JOB_RESULT_JOB_RESULT_DISK_MODE, &mode,
                           JOB_RESULT_JOB_RESULT_DISK_WRITE_THROUGH, &writeThrough, 0) == QUIB_OK;
    free(mode);
    Quib_ReleaseHandle(job);
    return p;
}

// A VM with a DUDO tree and an automation socket the test answers on.
struct DiskVM : DeviceVM, VMPeer {
    explicit DiskVM(DudoDbH db) : DeviceVM(db), VMPeer(vm, handle) {}
};

const Nodes kIdeDisk00 = {{"class", "ideDev"},
                          {"class/ideDev/ctlrIx", "0"},
                          {"class/ideDev/ix", "0"},
                          {"class/ideDev/subclass", "disk"}};

const Nodes kScsiDisk12 = {{"class", "scsiDev"},
                           {"class/scsiDev/ctlrIx", "1"},
                           {"class/scsiDev/ix", "2"},
                           {"class/scsiDev/subclass", "disk"}};

Bytes ReplyBody(int64 capacity, int64 used, int32 createType, const std::string &name)
{
    Bytes body(24, 0);
    memcpy(body.data(), &capacity, 8);
    memcpy(body.data() + 8, &used, 8);
    memcpy(body.data() + 16, &createType, 4);
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    return body;
}

// The request names the disk by controller and unit, with its NUL; the reply's numbers and
// text become the results, the create type translated; the device's references are as before.
TEST(CastrelDiskPropertiesTest, RunningVMIsAskedByControllerAndUnit)
{
    InChild([] {
        InlineEngine engine;
        struct Case {
            const Nodes *element;
            const char *name;
        } cases[] = {{&kScsiDisk12, "scsi1:2"}, {&kIdeDisk00, "ide0:0"}};
        for (const Case &c : cases) {
            DiskVM t(engine.app.db);
            t.Element(1, *c.element);
            QuibHandle device = t.OpenOK(1);
            int32 refs = Quib_GetHandleRefCount(device);
            QuibHandle job = QuibVM_GetDiskProperties(t.handle, device, NULL, NULL);
            Bytes request = t.ReadRequest();
            uint32 length = (uint32)strlen(c.name);
            CHILD_CHECK(request.size() == 51 + 8 + length + 1);
            CHILD_CHECK(At32(request, 23) == 48 && At32(request, 51) == 0);
            CHILD_CHECK(At32(request, 55) == length);
            CHILD_CHECK(memcmp(request.data() + 59, c.name, length + 1) == 0);
            CHILD_CHECK(Quib_GetHandleRefCount(device) == refs + 1);  // held by the op
            t.Reply(request, QUIB_OK, ReplyBody(1LL << 33, 4096, 1, "disk.vmdk"));
            DiskProperties p = Read(job);
            CHILD_CHECK(p.error == QUIB_OK && p.hasResults);
            CHILD_CHECK(p.capacity == (1LL << 33) && p.used == 4096);
            CHILD_CHECK(p.type == CastrelHostDiskTypeFromCreateType(1) && p.name == "disk.vmdk");
            CHILD_CHECK(!p.hasBackingResults);  // the device has no backing handle yet
            CHILD_CHECK(Quib_GetHandleRefCount(device) == refs);
            Quib_ReleaseHandle(t.handle);
        }
    });
}

// Replies too short for the numbers and a NUL, or whose last byte is not NUL, give 10001 and
// no results; 25 bytes ending in NUL give an empty name.
TEST(CastrelDiskPropertiesTest, ShortOrUnterminatedReplies)
{
    InChild([] {
        InlineEngine engine;
        Bytes good = ReplyBody(512, 0, 1, "");
        Bytes unterminated = ReplyBody(512, 0, 1, "abc");
        unterminated.back() = 'x';
        struct Case {
            Bytes body;
            QuibError error;
            QuibError expected;
        } cases[] = {
            {Bytes(24, 0), QUIB_OK, QUIB_E_INVALID_MESSAGE_BODY},
            {Bytes(), QUIB_OK, QUIB_E_INVALID_MESSAGE_BODY},
            {unterminated, QUIB_OK, QUIB_E_INVALID_MESSAGE_BODY},
            {good, QUIB_OK, QUIB_OK},
            {Bytes(), QUIB_E_FILE_NOT_FOUND, QUIB_E_FILE_NOT_FOUND},
        };
        for (const Case &c : cases) {
            DiskVM t(engine.app.db);
            t.Element(1, kScsiDisk12);
            QuibHandle device = t.OpenOK(1);
            int32 refs = Quib_GetHandleRefCount(device);
            QuibHandle job = QuibVM_GetDiskProperties(t.handle, device, NULL, NULL);
            t.Reply(t.ReadRequest(), c.error, c.body);
            DiskProperties p = Read(job);
            CHILD_CHECK(p.error == c.expected);
            CHILD_CHECK(p.hasResults == (c.expected == QUIB_OK));
            CHILD_CHECK(c.expected != QUIB_OK || p.name.empty());
            CHILD_CHECK(Quib_GetHandleRefCount(device) == refs);
            Quib_ReleaseHandle(t.handle);
        }
    });
}

// Devices that cannot be named send nothing.
TEST(CastrelDiskPropertiesTest, DevicesThatCannotBeNamed)
{
    InChild([] {
        InlineEngine engine;
        {
            DiskVM t(engine.app.db);
            t.Element(1, kScsiDisk12);
            QuibHandle device = t.OpenOK(1);
            CastrelDeviceOfHandle(device, NULL)->controllerType = 6;
            CHILD_CHECK(Read(QuibVM_GetDiskProperties(t.handle, device, NULL, NULL)).error ==
                        QUIB_E_INVALID_ARG);
            QuibHandle list = 0;
            CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
            QuibError err = Read(QuibVM_GetDiskProperties(t.handle, list, NULL, NULL)).error;
            int32 ignored = 0;
            CHILD_CHECK(err != QUIB_OK &&
                        err == Quib_GetProperties(list, DEVICE_CONTROLLER_TYPE, &ignored, 0));
            uint8 byte = 0;
            CHILD_CHECK(recv(t.VMPeer::peer, &byte, 1, MSG_DONTWAIT) <= 0);
            CHILD_CHECK(Read(QuibVM_GetDiskProperties(engine.host, device, NULL, NULL)).error ==
                        QUIB_E_INVALID_ARG);
            Quib_ReleaseHandle(list);
            Quib_ReleaseHandle(t.handle);
        }
    });
}

std::string Qemu(const std::string &command)
{
    std::string out;
    CHILD_CHECK(ombrix::test::RunCommand(command, &out) == 0);
    return out;
}

int64 VirtualSize(const std::string &path)
{
    std::string info = Qemu("qemu-img info --output=json " + path);
    size_t at = info.find("\"virtual-size\": ");
    CHILD_CHECK(at != std::string::npos);
    return std::stoll(info.substr(at + 16));
}

// A VM that is not running: the disk file behind the device is read on the host; a device not
// backed by a file and a hostile disk file are refused without results.
TEST(CastrelDiskPropertiesTest, StoppedVMReadsTheDiskFile)
{
    InChild([] {
        InlineEngine engine;
        CHILD_CHECK(DiskLib_Init());
        ombrix::test::SandboxHome home;
        std::string disk = home.dir().file("disk.vmdk");
        Qemu("qemu-img create -q -f vmdk " + disk + " 24M");
        std::string junk = home.dir().write("junk.vmdk", std::string(4096, 'J'));
        struct Case {
            std::string file;
            const char *hostif;
            bool ok;
        } cases[] = {{disk, "file", true}, {disk, "device", false}, {junk, "file", false}};
        for (const Case &c : cases) {
            DeviceVM t(engine.app.db);
            Nodes nodes = kScsiDisk12;
            nodes.push_back({"class/scsiDev/subclass/disk/file", c.file});
            nodes.push_back({"class/scsiDev/subclass/disk/hostif", c.hostif});
            t.Element(1, nodes);
            QuibHandle device = t.OpenOK(1);
            DiskProperties p = Read(QuibVM_GetDiskProperties(t.handle, device, NULL, NULL));
            CHILD_CHECK((p.error == QUIB_OK) == c.ok && p.hasResults == c.ok);
            if (c.ok) {
                CHILD_CHECK(p.capacity == VirtualSize(disk) && p.type == 1 && p.used > 0);
            } else if (std::string(c.hostif) == "device") {
                CHILD_CHECK(p.error == QUIB_E_INVALID_ARG);
            }
            Quib_ReleaseHandle(t.handle);
        }
    });
}

// The same disk of the stand-in's configuration, read while the VM is off and asked of the VM
// process while it runs: both agree with qemu-img.
TEST(CastrelDiskPropertiesTest, RunningAndStoppedAgreeWithQemuImg)
{
    InChild([] {
        CHILD_CHECK(DiskLib_Init());
        HostedVM hosted(
            "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
            "scsi0:0.fileName = \"disk.vmdk\"\n");
        std::string disk = hosted.home.dir().file("vm/disk.vmdk");
        Qemu("qemu-img create -q -f vmdk -o adapter_type=lsilogic " + disk + " 40M");
        CastrelHandleState *record = NULL;
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, &record);
        CHILD_CHECK(vm != NULL && record->dudoPath != NULL);
        std::string element = std::string(record->dudoPath) + "rux/cfgState/val/dev/#_scsiDev0:0";
        QuibHandle device = 0;
        CHILD_CHECK(RUXIDeviceOpen(record, element.c_str(), &device) == QUIB_OK && device != 0);
        DiskProperties stopped = Read(QuibVM_GetDiskProperties(hosted.handle, device, NULL, NULL));
        CHILD_CHECK(stopped.error == QUIB_OK && stopped.capacity == VirtualSize(disk));
        QuibHandle on = QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL);
        PumpUntilDone(on);
        CHILD_CHECK(QuibJob_GetError(on) == QUIB_OK);
        Quib_ReleaseHandle(on);
        CHILD_CHECK(vm->ruxConnection->automationAsyncSocket != NULL);
        // The power-on rebuilt the VM's device handles from DUDO: open the disk again.
        CHILD_CHECK(RUXIDeviceOpen(record, element.c_str(), &device) == QUIB_OK && device != 0);
        DiskProperties running = Read(QuibVM_GetDiskProperties(hosted.handle, device, NULL, NULL));
        CHILD_CHECK(running.error == QUIB_OK && running.name == "disk.vmdk");
        CHILD_CHECK(running.capacity == stopped.capacity && running.used == stopped.used &&
                    running.type == stopped.type);
        bool asked = false;
        for (const std::string &line : hosted.ProcessLog()) {
            asked |= line.find("disk properties of scsi0:0") != std::string::npos;
        }
        CHILD_CHECK(asked);
    });
}

}  // namespace
