// Hot plug of a running VM's devices: the requests byte for byte, the refusals, and the wait
// for the VM's DUDO device tree (written here as the VM process would) after the reply; then
// the same through the VM process stand-in.
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelDeviceVM.h"
#include "castrelEvents.h"
#include "castrelHotDevice.h"
#include "castrelPropertyList.h"
#include "castrelTestEngine.h"
#include "castrelVMConnect.h"
#include "castrelVMPowerOps.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
const char kDeviceTree[] = "rux/cfgState/val/dev";

bool Done(QuibHandle job)
{
    Bool done = FALSE;
    CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK);
    return done != FALSE;
}

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Full passes of the loop over what was ready: replies written and elements set before the
// call have been read, and what they set off in turn.
void AwaitLoopPasses(int passes = 5)
{
    for (int i = 0; i < passes; i++) {
        AwaitLoopPass();
    }
}

const Nodes kScsiDisk03 = {{"class", "scsiDev"},
                           {"class/scsiDev/ctlrIx", "0"},
                           {"class/scsiDev/ix", "3"},
                           {"class/scsiDev/subclass", "disk"}};
const Nodes kScsiDisk05 = {{"class", "scsiDev"},
                           {"class/scsiDev/ctlrIx", "0"},
                           {"class/scsiDev/ix", "5"},
                           {"class/scsiDev/subclass", "disk"}};

// A running VM: its automation socket is a pair the test answers on, and its DUDO tree has the
// VM schema; DUDO callbacks reach the VM as they do for a mounted VM.
struct HotVM : DeviceVM, VMPeer {
    explicit HotVM(DudoDbH db) : DeviceVM(db), VMPeer(vm, handle)
    {
        DudoCtxH ctx = record->dudoContext;
        CHILD_CHECK(Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)CastrelVMDUDOCallback) >=
                    0);
        CHILD_CHECK(Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)record->handleId) >= 0);
        CHILD_CHECK(Dudo_PollRegister(ctx, Quib_GetGlobalEventLoopClass()) >= 0);
    }
    // How many times the hot-device callback is registered on the device tree; the
    // registrations are put back.
    int Registrations()
    {
        DudoCtxH ctx = record->dudoContext;
        CHILD_CHECK(Dudo_SetCurrentPath(ctx, record->dudoPath) >= 0);
        int count = 0;
        while (Dudo_UnregisterCallback(ctx, kDeviceTree, (void *)CastrelVMHotDeviceDUDOCallback) ==
               DUDO_S_OK) {
            count++;
        }
        for (int i = 0; i < count; i++) {
            CHILD_CHECK(Dudo_RegisterCallback(ctx, kDeviceTree, 3,
                                              (void *)CastrelVMHotDeviceDUDOCallback) >= 0);
        }
        return count;
    }
    void Remove(int n)
    {
        CHILD_CHECK(Dudo_Unset(DeviceVM::peer, (kDev + "#" + std::to_string(n)).c_str()) >= 0);
    }
    // The next request other than the USB-list requests the device rebuild sends (answered
    // with an error, which leaves the USB devices as they are).
    Bytes ReadRequest()
    {
        for (;;) {
            Bytes request = VMPeer::ReadRequest();
            if (request.size() < sizeof(QuibCommandRequestHeader) ||
                ((const QuibCommandRequestHeader *)request.data())->opCode != kUsbListOp) {
                return request;
            }
            Reply(request, QUIB_E_FAIL, {});
        }
    }
    static constexpr uint32 kUsbListOp = 109;
};

struct Layout {
    const char *name;
    std::function<QuibHandle(QuibHandle vm)> call;
    int32 opCode;
    uint32 total;
    std::vector<std::pair<size_t, uint32>> words;  // offset from the start of the message
    std::string tail;                              // the bytes after the fixed words
};

QuibHandle List(std::initializer_list<std::pair<int, int32>> values)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
    for (const auto &value : values) {
        CHILD_CHECK(QuibPropertyList_AppendProperties(list, value.first, value.second, 0) ==
                    QUIB_OK);
    }
    return list;
}

std::string Serialized(QuibHandle list)
{
    void *state = NULL;
    CHILD_CHECK(CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state));
    size_t size = 0;
    char *bytes = NULL;
    CHILD_CHECK(QuibPropertyList_Serialize((QuibPropertyList *)state, FALSE, &size, &bytes) ==
                QUIB_OK);
    std::string text(bytes, size);
    free(bytes);
    return text;
}

// Each call's request, and its job finishing on the reply when the VM has no DUDO mount.
TEST(CastrelHotDeviceTest, RequestLayouts)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle scsi = List({{DEVICE_CONTROLLER_TYPE, 0},
                                {DEVICE_CONTROLLER_BUSNUM, 1},
                                {DEVICE_CONTROLLER_SLOTNUM, 2}});
        QuibHandle second = List({{DEVICE_CONTROLLER_BUSNUM, 9}});
        std::string a = Serialized(scsi);
        std::string b = Serialized(second);
        const uint32 A = (uint32)a.size();
        const uint32 B = (uint32)b.size();
        std::vector<Layout> layouts = {
            {"add disk",
             [](QuibHandle vm) {
                 return QuibVM_HotAddDisk(vm, 7, "disk.vmdk", "ab", "", "xyz", 1, 2, NULL, NULL);
             },
             35,
             87 + 9 + 2 + 0 + 3,
             {{51, 7}, {55, 9}, {59, 0}, {63, 2}, {67, 0}, {71, 3}, {75, 1}, {79, 2}},
             std::string("disk.vmdk\0ab\0\0xyz\0", 18)},
            {"remove disk",
             [](QuibHandle vm) { return QuibVM_HotRemoveDisk(vm, 4, "d", 0, 6, NULL, NULL); },
             36,
             85,
             {{51, 4}, {55, 1}, {59, 0}, {63, 0}, {67, 0}, {71, 0}, {75, 0}, {79, 6}},
             std::string("d\0", 2)},
            {"extend disk",
             [](QuibHandle vm) {
                 return QuibVM_HotExtendDisk(vm, 1, "big.vmdk", 2, 3, 0x123456789LL, NULL, NULL);
             },
             102,
             76 + 8,
             {{51, 1}, {55, 8}, {59, 2}, {63, 3}, {67, 0x23456789}, {71, 0x1}},
             std::string("big.vmdk\0", 9)},
            {"add device",
             [=](QuibHandle vm) {
                 return QuibVM_HotAddDevice(vm, 50, scsi, 77, second, NULL, NULL);
             },
             138,
             67 + A + B,
             {{51, 50}, {55, A}, {59, 77}, {63, B}},
             a + b},
            {"add device without lists",
             [](QuibHandle vm) { return QuibVM_HotAddDevice(vm, 54, 0, 0, 0, NULL, NULL); },
             138,
             67,
             {{51, 54}, {55, 0}, {59, 0}, {63, 0}},
             ""},
            {"remove device",
             [=](QuibHandle vm) { return QuibVM_HotRemoveDevice(vm, 50, scsi, NULL, NULL); },
             139,
             59 + A,
             {{51, 50}, {55, A}},
             a},
            {"cpu",
             [](QuibHandle vm) { return QuibVM_HotPlugCPU(vm, 4, NULL, NULL); },
             136,
             55,
             {{51, 4}},
             ""},
            {"memory",
             [](QuibHandle vm) { return QuibVM_HotPlugMemory(vm, 2048, NULL, NULL); },
             137,
             55,
             {{51, 2048}},
             ""},
            {"begin batch",
             [](QuibHandle vm) { return QuibVM_HotPlugBeginBatch(vm, 0x11, NULL, NULL); },
             158,
             55,
             {{51, 0x11}},
             ""},
            {"commit batch",
             [](QuibHandle vm) { return QuibVM_HotPlugCommitBatch(vm, 0x301, NULL, NULL); },
             159,
             55,
             {{51, 0x01}},
             ""},
        };
        for (const Layout &layout : layouts) {
            ConnectedVM t;
            QuibHandle job = layout.call(t.handle);
            CHILD_CHECK(job != 0);
            Bytes request = t.ReadRequest();
            if (request.size() != layout.total || At32(request, 23) != (uint32)layout.opCode) {
                fprintf(stderr, "%s: %zu bytes, op %u\n", layout.name, request.size(),
                        At32(request, 23));
                _exit(1);
            }
            for (const auto &word : layout.words) {
                if (At32(request, word.first) != word.second) {
                    fprintf(stderr, "%s: word at %zu is %u\n", layout.name, word.first,
                            At32(request, word.first));
                    _exit(1);
                }
            }
            size_t fixed = layout.total - layout.tail.size();
            if (std::string(request.begin() + (long)fixed, request.end()) != layout.tail) {
                fprintf(stderr, "%s: texts differ\n", layout.name);
                _exit(1);
            }
            CHILD_CHECK(!Done(job));
            t.Reply(request, QUIB_OK, Words({5, 6}));
            CHILD_CHECK(Finish(job) == QUIB_OK);  // no DUDO mount: the reply finishes it
            CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0);
            Quib_ReleaseHandle(t.handle);
        }
        Quib_ReleaseHandle(scsi);
        Quib_ReleaseHandle(second);
    });
}

struct Refusal {
    const char *name;
    std::function<QuibHandle(QuibHandle vm)> call;
    uint32 recordReplay;
    bool socket;
    QuibError expected;
};

// Refused calls finish their job with the error and send nothing.
TEST(CastrelHotDeviceTest, RefusedCalls)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle notAList = 0;
        CHILD_CHECK(QuibPropertyList_Create(&notAList) == QUIB_OK);
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        auto addDisk = [](const char *s1, const char *s2, const char *s3, const char *s4) {
            return [=](QuibHandle vm) {
                return QuibVM_HotAddDisk(vm, 0, s1, s2, s3, s4, 0, 0, NULL, NULL);
            };
        };
        auto cpu = [](QuibHandle vm) { return QuibVM_HotPlugCPU(vm, 2, NULL, NULL); };
        auto begin = [](QuibHandle vm) { return QuibVM_HotPlugBeginBatch(vm, 0, NULL, NULL); };
        auto commit = [](QuibHandle vm) { return QuibVM_HotPlugCommitBatch(vm, 1, NULL, NULL); };
        auto addDevice = [](QuibHandle list) {
            return
                [=](QuibHandle vm) { return QuibVM_HotAddDevice(vm, 50, list, 0, 0, NULL, NULL); };
        };
        std::vector<Refusal> refusals = {
            {"string 1 NULL", addDisk(NULL, "a", "b", "c"), 0, true, QUIB_E_INVALID_ARG},
            {"string 2 NULL", addDisk("a", NULL, "b", "c"), 0, true, QUIB_E_INVALID_ARG},
            {"string 3 NULL", addDisk("a", "b", NULL, "c"), 0, true, QUIB_E_INVALID_ARG},
            {"string 4 NULL", addDisk("a", "b", "c", NULL), 0, true, QUIB_E_INVALID_ARG},
            {"string 3 not UTF-8", addDisk("a", "b", "\xC3(", "c"), 0, true,
             QUIB_E_INVALID_UTF8_STRING},
            {"remove NULL",
             [](QuibHandle vm) { return QuibVM_HotRemoveDisk(vm, 0, NULL, 0, 0, NULL, NULL); }, 0,
             true, QUIB_E_INVALID_ARG},
            {"extend not UTF-8",
             [](QuibHandle vm) { return QuibVM_HotExtendDisk(vm, 0, "\xFF", 0, 0, 1, NULL, NULL); },
             0, true, QUIB_E_INVALID_UTF8_STRING},
            {"device list is a job", addDevice(job), 0, true, QUIB_E_INVALID_ARG},
            {"second list is a job",
             [=](QuibHandle vm) {
                 return QuibVM_HotAddDevice(vm, 50, notAList, 0, job, NULL, NULL);
             },
             0, true, QUIB_E_INVALID_ARG},
            {"remove device list is a job",
             [=](QuibHandle vm) { return QuibVM_HotRemoveDevice(vm, 50, job, NULL, NULL); }, 0,
             true, QUIB_E_INVALID_ARG},
            {"add disk, not running", addDisk("a", "b", "c", "d"), 0, false, QUIB_E_VM_NOT_RUNNING},
            {"add device, not running", addDevice(0), 0, false, QUIB_E_VM_NOT_RUNNING},
            {"cpu, not running", cpu, 0, false, QUIB_E_VM_NOT_RUNNING},
            {"batch, not running", begin, 0, false, QUIB_E_VM_NOT_RUNNING},
            {"add disk, recording", addDisk("a", "b", "c", "d"), 0x1, true,
             QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING},
            {"add disk, replaying", addDisk("a", "b", "c", "d"), 0x2, true,
             QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"add device, replaying", addDevice(0), 0x2, true, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"cpu, replaying", cpu, 0x2, true, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"a host handle as VM",
             [&](QuibHandle) { return QuibVM_HotPlugCPU(engine.host, 1, NULL, NULL); }, 0, true,
             QUIB_E_INVALID_ARG},
        };
        for (const Refusal &refusal : refusals) {
            ConnectedVM t;
            t.vm->ruxConnection->recordReplayState = refusal.recordReplay;
            if (!refusal.socket) {
                AsyncSocket_Close(t.socket);
                t.vm->ruxConnection->automationAsyncSocket = NULL;
            }
            QuibError err = Finish(refusal.call(t.handle));
            uint8 byte = 0;
            if (err != refusal.expected || recv(t.peer, &byte, 1, MSG_DONTWAIT) > 0) {
                fprintf(stderr, "%s: error %d, or a request was sent\n", refusal.name, (int)err);
                _exit(1);
            }
            Quib_ReleaseHandle(t.handle);
        }
        // Replaying still allows a batch.
        for (const std::function<QuibHandle(QuibHandle)> &call :
             std::vector<std::function<QuibHandle(QuibHandle)>>{begin, commit}) {
            ConnectedVM t;
            t.vm->ruxConnection->recordReplayState = 0x2;
            QuibHandle batch = call(t.handle);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(request.size() == 55);
            t.Reply(request, QUIB_OK, {});
            CHILD_CHECK(Finish(batch) == QUIB_OK);
            Quib_ReleaseHandle(t.handle);
        }
        Quib_ReleaseHandle(job);
        Quib_ReleaseHandle(notAList);
    });
}

// A hot add whose reply comes first stays open until DUDO lists the device; two in flight share
// one registration, which is gone once both have finished.
TEST(CastrelHotDeviceTest, AddsFinishWhenTheDeviceTreeShowsThem)
{
    InChild([] {
        InlineEngine engine;
        HotVM t(engine.app.db);
        QuibHandle first = QuibVM_HotAddDisk(t.handle, 0, "a.vmdk", "", "", "", 0, 3, NULL, NULL);
        Bytes firstRequest = t.ReadRequest();
        QuibHandle list = List({{DEVICE_CONTROLLER_TYPE, 0}});
        QuibHandle second = QuibVM_HotAddDevice(t.handle, 50, list, 0, 0, NULL, NULL);
        Bytes secondRequest = t.ReadRequest();
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 2);
        CHILD_CHECK(t.Registrations() == 1);
        t.Reply(firstRequest, QUIB_OK, {});
        t.Reply(secondRequest, QUIB_OK, Words({0, 5}));  // the VM process chose scsi0:5
        AwaitLoopPasses();
        CHILD_CHECK(!Done(first) && !Done(second));
        t.Element(1, kScsiDisk05);  // only the second one's device
        AwaitLoopPasses();
        CHILD_CHECK(!Done(first));
        CHILD_CHECK(Finish(second) == QUIB_OK);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 1 && t.Registrations() == 1);
        t.Element(2, kScsiDisk03);
        CHILD_CHECK(Finish(first) == QUIB_OK);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0 && t.Registrations() == 0);
        Quib_ReleaseHandle(list);
        Quib_ReleaseHandle(t.handle);
    });
}

void OnEvent(QuibHandle, int32 eventType, QuibHandle, void *clientData)
{
    if (eventType == QUIB_EVENTTYPE_HOT_DEVICE_REMOVED) {
        ++*(int *)clientData;
    }
}

// A disk removal finishes only once the disk has left DUDO; a device removal finishes at the
// reply and reports event 28 when the device has gone.
TEST(CastrelHotDeviceTest, RemovalsAndTheirEvent)
{
    InChild([] {
        InlineEngine engine;
        HotVM t(engine.app.db);
        int removed = 0;
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, QUIB_EVENTTYPE_HOT_DEVICE_REMOVED, OnEvent,
                                           &removed) == QUIB_OK);
        t.Element(1, kScsiDisk03);
        t.Element(2, kScsiDisk05);
        QuibHandle disk = QuibVM_HotRemoveDisk(t.handle, 0, "a.vmdk", 0, 3, NULL, NULL);
        t.Reply(t.ReadRequest(), QUIB_OK, {});
        AwaitLoopPasses();
        CHILD_CHECK(!Done(disk));
        t.Remove(1);
        CHILD_CHECK(Finish(disk) == QUIB_OK);
        CHILD_CHECK(removed == 0);

        QuibHandle list = List({{DEVICE_CONTROLLER_TYPE, 0},
                                {DEVICE_CONTROLLER_BUSNUM, 0},
                                {DEVICE_CONTROLLER_SLOTNUM, 5}});
        QuibHandle device = QuibVM_HotRemoveDevice(t.handle, 50, list, NULL, NULL);
        t.Reply(t.ReadRequest(), QUIB_OK, {});
        CHILD_CHECK(Finish(device) == QUIB_OK);  // at the reply
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 1 && removed == 0);
        t.Remove(2);
        CHILD_CHECK(PumpUntil([&] { return removed == 1; }));
        AwaitLoopPasses();
        CHILD_CHECK(removed == 1);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0 && t.Registrations() == 0);
        Quib_ReleaseHandle(list);
        Quib_ReleaseHandle(t.handle);
    });
}

// A refused change finishes at once with the error and leaves no record; a device already in
// DUDO at the reply finishes the add there.
TEST(CastrelHotDeviceTest, RefusedOrAlreadyShownAtTheReply)
{
    InChild([] {
        InlineEngine engine;
        HotVM t(engine.app.db);
        QuibHandle refused = QuibVM_HotAddDisk(t.handle, 0, "a.vmdk", "", "", "", 0, 3, NULL, NULL);
        t.Reply(t.ReadRequest(), QUIB_E_FAIL, {});
        CHILD_CHECK(Finish(refused) == QUIB_E_FAIL);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0 && t.Registrations() == 0);

        QuibHandle shown = QuibVM_HotAddDisk(t.handle, 0, "a.vmdk", "", "", "", 0, 3, NULL, NULL);
        Bytes request = t.ReadRequest();
        t.Element(1, kScsiDisk03);
        AwaitLoopPasses();
        CHILD_CHECK(!Done(shown));  // no reply yet
        t.Reply(request, QUIB_OK, {});
        CHILD_CHECK(Finish(shown) == QUIB_OK);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0 && t.Registrations() == 0);
        Quib_ReleaseHandle(t.handle);
    });
}

// Waiting jobs end with QUIB_E_VM_NOT_RUNNING when the connection ends (before or after the
// reply) or the VM handle goes, and the callback goes with them.
TEST(CastrelHotDeviceTest, WaitingJobsEndWithTheConnectionOrTheHandle)
{
    InChild([] {
        InlineEngine engine;
        {
            HotVM t(engine.app.db);
            QuibHandle answered =
                QuibVM_HotAddDisk(t.handle, 0, "a.vmdk", "", "", "", 0, 3, NULL, NULL);
            t.Reply(t.ReadRequest(), QUIB_OK, {});
            QuibHandle unanswered =
                QuibVM_HotAddDisk(t.handle, 0, "b.vmdk", "", "", "", 0, 4, NULL, NULL);
            t.ReadRequest();
            AwaitLoopPasses();
            CHILD_CHECK(!Done(answered) && !Done(unanswered));
            CastrelOnSocketError(0, t.socket, (void *)(uintptr_t)t.handle);
            CHILD_CHECK(Finish(answered) == QUIB_E_VM_NOT_RUNNING);
            CHILD_CHECK(Finish(unanswered) == QUIB_E_VM_NOT_RUNNING);
            CHILD_CHECK(CastrelVMHotDeviceOpsPending(t.vm) == 0 && t.Registrations() == 0);
            Quib_ReleaseHandle(t.handle);
        }
        {
            HotVM t(engine.app.db);
            QuibHandle job = QuibVM_HotAddDisk(t.handle, 0, "a.vmdk", "", "", "", 0, 3, NULL, NULL);
            t.Reply(t.ReadRequest(), QUIB_OK, {});
            AwaitLoopPasses();
            Quib_ReleaseHandle(t.handle);
            CHILD_CHECK(Finish(job) == QUIB_E_VM_NOT_RUNNING);
            t.Element(1, kScsiDisk03);  // no callback of the gone VM runs
            AwaitLoopPasses();
        }
    });
}

bool StandInLogHas(const HostedVM &hosted, const std::string &needle)
{
    for (const std::string &line : hosted.ProcessLog()) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Through the VM process stand-in, which changes its device tree a while after its reply: a hot
// add finishes once the tree shows the disk, two adds in flight both finish, a device removal
// finishes at the reply and raises event 28 later; CPU, memory and a batch are answered.
TEST(CastrelHotDeviceTest, ThroughTheVMProcess)
{
    InChild([] {
        HostedVM hosted;
        QuibHandle on = QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL);
        CHILD_CHECK(Finish(on) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, NULL);
        int removed = 0;
        CHILD_CHECK(Quib_SubscribeToEvents(hosted.handle, QUIB_EVENTTYPE_HOT_DEVICE_REMOVED,
                                           OnEvent, &removed) == QUIB_OK);

        QuibHandle add =
            QuibVM_HotAddDisk(hosted.handle, 0, "new.vmdk", "", "", "", 0, 1, NULL, NULL);
        CHILD_CHECK(
            PumpUntil([&] { return LogHas("rux returned for hot device op (35)"); }, 9000));
        CHILD_CHECK(!Done(add));  // answered, not yet in the tree
        CHILD_CHECK(Finish(add) == QUIB_OK);
        CHILD_CHECK(QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_DISK, TRUE, 0, 1));
        CHILD_CHECK(StandInLogHas(hosted, "device scsi0:1 added"));

        QuibHandle scsi = List({{DEVICE_CONTROLLER_TYPE, 0}});
        QuibHandle first = QuibVM_HotAddDevice(hosted.handle, 50, scsi, 0, 0, NULL, NULL);
        QuibHandle second = QuibVM_HotAddDevice(hosted.handle, 50, scsi, 0, 0, NULL, NULL);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(vm) == 2);
        CHILD_CHECK(Finish(first) == QUIB_OK && Finish(second) == QUIB_OK);
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(vm) == 0);
        CHILD_CHECK(QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_DISK, TRUE, 0, 0));
        CHILD_CHECK(QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_DISK, TRUE, 0, 2));

        QuibHandle unit2 = List({{DEVICE_CONTROLLER_TYPE, 0},
                                 {DEVICE_CONTROLLER_BUSNUM, 0},
                                 {DEVICE_CONTROLLER_SLOTNUM, 2}});
        CHILD_CHECK(Finish(QuibVM_HotRemoveDevice(hosted.handle, 50, unit2, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(removed == 0 && QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_DISK, TRUE, 0, 2));
        CHILD_CHECK(PumpUntil([&] { return removed != 0; }, 9000));
        CHILD_CHECK(!QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_DISK, TRUE, 0, 2));
        CHILD_CHECK(CastrelVMHotDeviceOpsPending(vm) == 0);

        CHILD_CHECK(Finish(QuibVM_HotPlugBeginBatch(hosted.handle, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_HotPlugCPU(hosted.handle, 4, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_HotPlugMemory(hosted.handle, 2048, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_HotPlugCommitBatch(hosted.handle, TRUE, NULL, NULL)) == QUIB_OK);
        for (const char *line : {"hot plug op 158 word 0", "hot plug op 136 word 4",
                                 "hot plug op 137 word 2048", "hot plug op 159 word 1"}) {
            CHILD_CHECK(StandInLogHas(hosted, line));
        }
        Quib_ReleaseHandle(scsi);
        Quib_ReleaseHandle(unit2);
    });
}

}  // namespace
