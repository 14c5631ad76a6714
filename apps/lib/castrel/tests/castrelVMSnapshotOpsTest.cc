// Taking, removing and reverting snapshots: on the VM's files (disk chains checked with the
// disk-image tool as an independent reader) and through the VM process stand-in.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "castrelLog.h"
#include "castrelSnapshot.h"
#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "castrelVMSnapshots.h"
#include "diskLib.h"
#include "snapshotCreate.h"
#include "snapshotQuery.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const char kDiskLines[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";

// The chain the disk-image tool sees below a disk, as base names from the top.
std::string Chain(const std::string &disk)
{
    std::string out = ombrix::test::RunTool("qemu-img info --backing-chain '" + disk + "'");
    std::string chain;
    for (size_t at = out.find("image: "); at != std::string::npos;
         at = out.find("image: ", at + 1)) {
        std::string line = out.substr(at + 7, out.find('\n', at) - at - 7);
        chain += (chain.empty() ? "" : " > ") + line.substr(line.rfind('/') + 1);
    }
    return chain;
}

bool CheckClean(const std::string &disk)
{
    std::string out;
    return ombrix::test::RunCommand("qemu-img check -q '" + disk + "' 2>&1", &out) == 0 &&
           out.empty();
}

// The configuration's current disk file, from its "ide0:0.fileName" line.
std::string CurrentDisk(const std::string &cfg)
{
    std::string text = ombrix::test::ReadFile(cfg);
    size_t at = text.find("ide0:0.fileName = \"");
    CHILD_CHECK(at != std::string::npos);
    at += strlen("ide0:0.fileName = \"");
    std::string name = text.substr(at, text.find('"', at) - at);
    return cfg.substr(0, cfg.rfind('/') + 1) + name;
}

// A powered-off VM with one 1 MiB sparse disk in a sandbox. In-line mode leaves the disk
// library to the application, as the test is here.
struct OfflineVM {
    OfflineVM(const std::string &extra = "")
    {
        CHILD_CHECK(DiskLib_Init());
        cfg = home.dir().write("vm/vm.rux",
                               "config.version = \"8\"\n" + std::string(kDiskLines) + extra);
        ombrix::test::RunTool("cd '" + home.dir().file("vm") +
                              "' && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse "
                              "vm.vmdk 1M");
    }
    ombrix::test::SandboxHome home;
    std::string cfg;
};

std::vector<int32> gEvents;

void RecordEvent(QuibHandle, int32 eventType, QuibHandle, void *)
{
    gEvents.push_back(eventType);
}

QuibError Finish(QuibHandle job, QuibHandle *outResult = NULL)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    if (outResult != NULL) {
        *outResult = 0;
        if (err == QUIB_OK) {
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, outResult, 0) == QUIB_OK);
            Quib_AddRefHandle(*outResult);
        }
    }
    Quib_ReleaseHandle(job);
    return err;
}

QuibHandle Take(QuibHandle vm, const char *name, uint32 options = 0)
{
    QuibHandle snapshot = 0;
    CHILD_CHECK(Finish(QuibVM_CreateSnapshot(vm, name, "", options, 0, NULL, NULL), &snapshot) ==
                QUIB_OK);
    CHILD_CHECK(snapshot != 0);
    return snapshot;
}

int32 Uid(QuibHandle snapshot)
{
    int32 uid = -1;
    CHILD_CHECK(Quib_GetProperties(snapshot, QUIB_PROPERTY_SNAPSHOT_UID, &uid, 0) == QUIB_OK);
    return uid;
}

// The VM's snapshots as the snapshot library reads its files.
std::vector<int> UidsOnDisk(const std::string &cfg, std::vector<int> *mru = NULL)
{
    SnapshotInfo *info = NULL;
    CHILD_CHECK(Snapshot_GetSnapshotInfo(cfg.c_str(), NULL, NULL, &info) == 0);
    std::vector<int> uids;
    for (int i = 0; i < info->numSnapshots; i++) {
        uids.push_back(info->entries[i].uid);
    }
    for (int i = 0; mru != NULL && i < info->mruCount; i++) {
        mru->push_back(info->mru[i]);
    }
    Snapshot_FreeSnapshotInfo(info);
    return uids;
}

uint32 PowerState(QuibHandle vm)
{
    return CastrelVMOfHandle(vm, NULL)->ruxConnection->powerState;
}

// Marks snapshot uid of the descriptor as taken of a running VM.
void MarkPoweredOn(const std::string &cfg)
{
    std::string vmsd = cfg.substr(0, cfg.size() - 4) + ".vmsd";
    std::string text = ombrix::test::ReadFile(vmsd);
    size_t at = text.find("snapshot0.type = \"");
    if (at == std::string::npos) {
        text += "snapshot0.type = \"1\"\n";
    } else {
        text.replace(at, strlen("snapshot0.type = \"0\""), "snapshot0.type = \"1\"");
    }
    FILE *f = fopen(vmsd.c_str(), "w");
    CHILD_CHECK(f != NULL && fwrite(text.data(), 1, text.size(), f) == text.size());
    fclose(f);
}

// Taking two snapshots of a powered-off VM adds a child disk each time; reverting to the first
// puts the current disk on the first snapshot's disk; removing the first with its children and
// no consolidation deletes both, reports no event 10 and leaves every disk consistent.
TEST(CastrelVMSnapshotOpsTest, TakeRevertAndRemoveOnTheVMsFiles)
{
    InChild([] {
        OfflineVM files;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, files.cfg, 0, &vm) == QUIB_OK);
        std::string base = CurrentDisk(files.cfg);

        QuibHandle one = Take(vm, "one");
        std::string afterOne = CurrentDisk(files.cfg);
        CHILD_CHECK(afterOne != base);
        CHILD_CHECK(Chain(afterOne) == "vm-000001.vmdk > vm.vmdk");
        CHILD_CHECK(CheckClean(afterOne));
        QuibHandle two = Take(vm, "two");
        std::string afterTwo = CurrentDisk(files.cfg);
        CHILD_CHECK(Chain(afterTwo) == "vm-000002.vmdk > vm-000001.vmdk > vm.vmdk");
        CHILD_CHECK(UidsOnDisk(files.cfg) == (std::vector<int>{Uid(one), Uid(two)}));
        int32 parentUid = 0;
        CHILD_CHECK(Quib_GetProperties(two, QUIB_PROPERTY_SNAPSHOT_PARENT_UID, &parentUid, 0) ==
                    QUIB_OK);
        CHILD_CHECK(parentUid == Uid(one));

        CHILD_CHECK(Finish(QuibVM_RevertToSnapshot(vm, one, 0, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(PowerState(vm) == CASTREL_VM_POWERED_OFF);
        std::string reverted = CurrentDisk(files.cfg);
        CHILD_CHECK(Chain(reverted).find("> vm.vmdk") != std::string::npos);
        CHILD_CHECK(Chain(reverted).find("vm-000002.vmdk") == std::string::npos);
        CHILD_CHECK(CheckClean(reverted));
        QuibHandle current = 0;
        CHILD_CHECK(QuibVM_GetCurrentSnapshot(vm, &current) == QUIB_OK && current == one);
        Quib_ReleaseHandle(current);

        gEvents.clear();
        CHILD_CHECK(
            Finish(QuibVM_RemoveSnapshot(
                vm, one, QUIB_SNAPSHOT_REMOVE_CHILDREN | QUIB_SNAPSHOT_REMOVE_NO_CONSOLIDATE,
                RecordEvent, NULL)) == QUIB_OK);
        CHILD_CHECK(UidsOnDisk(files.cfg).empty());
        for (int32 type : gEvents) {
            CHILD_CHECK(type != QUIB_EVENTTYPE_CONSOLIDATING);
        }
        CHILD_CHECK(Quib_IsHandleDeleted(one));
        CHILD_CHECK(CheckClean(CurrentDisk(files.cfg)));
        QuibHandle again = 0;
        CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, 1, &again) == QUIB_E_SNAPSHOT_NOTFOUND);
        CHILD_CHECK(again == 0);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(two);
        Quib_ReleaseHandle(vm);
    });
}

// A removal that consolidates reports event 10 first and leaves a shorter chain.
TEST(CastrelVMSnapshotOpsTest, RemovalWithConsolidationShortensTheChain)
{
    InChild([] {
        OfflineVM files;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, files.cfg, 0, &vm) == QUIB_OK);
        QuibHandle one = Take(vm, "one");
        QuibHandle two = Take(vm, "two");
        CHILD_CHECK(Chain(CurrentDisk(files.cfg)).size() >
                    std::string("vm-000001.vmdk > vm.vmdk").size());
        gEvents.clear();
        CHILD_CHECK(Finish(QuibVM_RemoveSnapshot(vm, two, 0, RecordEvent, NULL)) == QUIB_OK);
        CHILD_CHECK(gEvents.size() >= 2 && gEvents[0] == QUIB_EVENTTYPE_CONSOLIDATING);
        std::string chain = Chain(CurrentDisk(files.cfg));
        CHILD_CHECK(std::count(chain.begin(), chain.end(), '>') == 1);
        CHILD_CHECK(CheckClean(CurrentDisk(files.cfg)));
        CHILD_CHECK(UidsOnDisk(files.cfg) == std::vector<int>{Uid(one)});
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(two);
        Quib_ReleaseHandle(vm);
    });
}

// Refusals before anything is written: the job carries the error and the files stay.
TEST(CastrelVMSnapshotOpsTest, RefusedCallsLeaveTheFiles)
{
    InChild([] {
        OfflineVM files;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, files.cfg, 0, &vm) == QUIB_OK);
        const int32 uids[] = {1};
        struct Case {
            const char *name;
            QuibHandle job;
            QuibError expected;
        } cases[] = {
            {"record-replay take of a VM that is not running",
             QuibVM_CreateSnapshot(vm, "rr", "", QUIB_SNAPSHOT_FOR_RECORD_REPLAY, 0, NULL, NULL),
             QUIB_E_VM_NOT_RUNNING},
            {"name that is not UTF-8", QuibVM_CreateSnapshot(vm, "\xff", "", 0, 0, NULL, NULL),
             QUIB_E_INVALID_UTF8_STRING},
            {"bulk removal of a VM that is not running",
             QuibVM_RemoveBulkSnapshotsInternal(vm, uids, 1, 0x2, NULL, NULL),
             QUIB_E_VM_NOT_RUNNING},
            {"bulk removal of nothing",
             QuibVM_RemoveBulkSnapshotsInternal(vm, uids, 0, 0, NULL, NULL), QUIB_E_INVALID_ARG},
            {"revert to no snapshot", QuibVM_RevertToSnapshot(vm, 0, 0, 0, NULL, NULL),
             QUIB_E_SNAPSHOT_NOTFOUND},
            {"remove of no snapshot", QuibVM_RemoveSnapshot(vm, 0, 0, NULL, NULL),
             QUIB_E_SNAPSHOT_NOTFOUND},
            {"take on no VM", QuibVM_CreateSnapshot(0, "x", "", 0, 0, NULL, NULL),
             QUIB_E_INVALID_ARG},
        };
        QuibHandle kept = Take(vm, "kept");
        for (const Case &c : cases) {
            if (Finish(c.job) != c.expected) {
                fprintf(stderr, "case %s\n", c.name);
                _exit(1);
            }
        }
        CHILD_CHECK(UidsOnDisk(files.cfg) == std::vector<int>{Uid(kept)});
        Quib_ReleaseHandle(kept);
        Quib_ReleaseHandle(vm);
    });
}

// A snapshot of a running VM: reverting with power option 0x80 leaves the VM suspended without
// a power-on; without it, a power-on that fails with 3006 is tried exactly once more.
TEST(CastrelVMSnapshotOpsTest, RevertToAPoweredOnSnapshot)
{
    struct Case {
        const char *name;
        uint32 powerOptions;
        QuibError expected;
        uint32 state;
        size_t secondTries;
    } cases[] = {
        {"suppressed power-on", QUIB_VMPOWEROP_SUPPRESS_SNAPSHOT_POWERON, QUIB_OK,
         CASTREL_VM_SUSPENDED, 0},
        {"power-on that finds no VM", QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM, QUIB_E_VM_NOT_RUNNING,
         CASTREL_VM_POWERED_OFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            OfflineVM files;
            LogLineCapture log;
            InlineEngine engine;
            quibLogLevel = 1;
            QuibHandle vm = 0;
            CHILD_CHECK(Open(engine.host, files.cfg, 0, &vm) == QUIB_OK);
            QuibHandle one = Take(vm, "on");
            Quib_ReleaseHandle(one);
            MarkPoweredOn(files.cfg);
            CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, 1, &one) == QUIB_OK);
            // The power state shows the last refresh: a refreshing property brings it in.
            char *name = NULL;
            CHILD_CHECK(Quib_GetProperties(one, QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &name, 0) ==
                        QUIB_OK);
            free(name);
            int32 state = 0;
            CHILD_CHECK(Quib_GetProperties(one, QUIB_PROPERTY_SNAPSHOT_POWERSTATE, &state, 0) ==
                        QUIB_OK);
            CHILD_CHECK(state == CASTREL_VM_POWERED_ON);
            QuibError err = Finish(QuibVM_RevertToSnapshot(vm, one, c.powerOptions, 0, NULL, NULL));
            if (err != c.expected) {
                fprintf(stderr, "error %llu\n", (unsigned long long)err);
                _exit(1);
            }
            CHILD_CHECK((PowerState(vm) & c.state) == c.state);
            size_t seconds = 0, powerOns = 0;
            for (const std::string &line : LogLineCapture::lines()) {
                seconds +=
                    line.find("Attempting to power on the VM for a 2nd time") != std::string::npos;
                powerOns += line.find("Powering back on") != std::string::npos;
            }
            CHILD_CHECK(seconds == c.secondTries);
            CHILD_CHECK(powerOns == (c.secondTries > 0 ? 2u : 0u));
            Quib_ReleaseHandle(one);
            Quib_ReleaseHandle(vm);
        });
    }
}

int ClientFlagsOnDisk(const std::string &cfg, int uid)
{
    char *name = NULL, *description = NULL;
    int flags = -1;
    CHILD_CHECK(Snapshot_GetInfo(cfg.c_str(), NULL, NULL, uid, &name, &description, &flags) == 0);
    free(name);
    free(description);
    return flags;
}

// Client flags given with the take reach the descriptor, and so does a later change of them.
TEST(CastrelVMSnapshotOpsTest, ClientFlagsReachTheDescriptor)
{
    InChild([] {
        OfflineVM files;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, files.cfg, 0, &vm) == QUIB_OK);
        QuibHandle list = 0;
        CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
        CHILD_CHECK(QuibPropertyList_AppendProperties(list, QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS, 3,
                                                      0) == QUIB_OK);
        QuibHandle snapshot = 0;
        CHILD_CHECK(Finish(QuibVM_CreateSnapshot(vm, "flagged", "d", 0, list, NULL, NULL),
                           &snapshot) == QUIB_OK);
        CHILD_CHECK(ClientFlagsOnDisk(files.cfg, Uid(snapshot)) == 3);
        CHILD_CHECK(Quib_SetProperties(snapshot, QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS, 5, 0) ==
                    QUIB_OK);
        CHILD_CHECK(ClientFlagsOnDisk(files.cfg, Uid(snapshot)) == 5);
        int32 flags = 0;
        CHILD_CHECK(Quib_GetProperties(snapshot, QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS, &flags, 0) ==
                    QUIB_OK);
        CHILD_CHECK(flags == 5);
        Quib_ReleaseHandle(list);
        Quib_ReleaseHandle(snapshot);
        Quib_ReleaseHandle(vm);
    });
}

std::string StandInLog(const StandIn &rux)
{
    return ombrix::test::ReadFile(rux.home.dir().file("vm/ombrix.log"));
}

// A running VM takes its snapshot in its own process: the job's handle names the uid the
// process wrote. Removal and most-recent go to the process too, or are done here when the
// process answers 3001.
TEST(CastrelVMSnapshotOpsTest, ARunningVMsSnapshotsGoThroughItsProcess)
{
    struct Case {
        const char *name;
        const char *setting;
        bool doneHere;
    } cases[] = {
        {"process knows the requests", "", false},
        {"process answers 3001", "ombrix.test.snapshotRequestsUnknown=1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            StandIn rux("", "", c.setting);
            InlineEngine engine;
            QuibHandle vm = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
            CHILD_CHECK(PowerState(vm) & CASTREL_VM_POWERED_ON);
            QuibHandle one = Take(vm, "first");
            QuibHandle two = Take(vm, "second");
            int32 twoUid = Uid(two);
            CHILD_CHECK(UidsOnDisk(rux.cfg) == (std::vector<int>{Uid(one), twoUid}));
            std::string log = StandInLog(rux);
            CHILD_CHECK(log.find("snapshot " + std::to_string(Uid(one)) + " \"first\" taken") !=
                        std::string::npos);

            CHILD_CHECK(Finish(QuibVM_SetMostRecentSnapshotUID(vm, Uid(one), 4, NULL, NULL)) ==
                        QUIB_OK);
            std::vector<int> mru;
            UidsOnDisk(rux.cfg, &mru);
            CHILD_CHECK(!mru.empty() && mru[0] == Uid(one));
            CHILD_CHECK(Finish(QuibVM_RemoveSnapshot(vm, two, 0x2, NULL, NULL)) == QUIB_OK);
            CHILD_CHECK(UidsOnDisk(rux.cfg) == std::vector<int>{Uid(one)});
            CHILD_CHECK(Quib_IsHandleDeleted(two));
            log = StandInLog(rux);
            bool removedThere =
                log.find("snapshot " + std::to_string(twoUid) + " removed") != std::string::npos;
            CHILD_CHECK(removedThere == !c.doneHere);
            Quib_ReleaseHandle(one);
            Quib_ReleaseHandle(two);
            Quib_ReleaseHandle(vm);
        });
    }
}

// A take reply whose body holds fewer than the 4 bytes of a uid fails the job with 10001 and
// hands out no handle.
TEST(CastrelVMSnapshotOpsTest, ATakeReplyWithAShortUidFails)
{
    InChild([] {
        StandIn rux("shortBody", "", "ombrix.test.automationFaultOp=39");
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        QuibHandle snapshot = 0;
        CHILD_CHECK(Finish(QuibVM_CreateSnapshot(vm, "x", "", 0, 0, NULL, NULL), &snapshot) ==
                    QUIB_E_INVALID_MESSAGE_BODY);
        CHILD_CHECK(snapshot == 0);
        Quib_ReleaseHandle(vm);
    });
}

// Reverting a running VM to a snapshot taken powered off powers it off through its process,
// reverts the files here and leaves it off, without powering on again.
TEST(CastrelVMSnapshotOpsTest, RevertingARunningVMToAPoweredOffSnapshot)
{
    InChild([] {
        StandIn rux;
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        // Snapshots the VM had before it ran: the tree comes from the process's texts.
        int uids[2] = {0, 0};
        CHILD_CHECK(SnapshotCreate(rux.cfg.c_str(), NULL, NULL, "off", "", 0, FALSE, &uids[0]) ==
                    0);
        CHILD_CHECK(SnapshotCreate(rux.cfg.c_str(), NULL, NULL, "later", "", 0, FALSE, &uids[1]) ==
                    0);
        QuibHandle vm = 0, one = 0, two = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, uids[0], &one) == QUIB_OK);
        CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, uids[1], &two) == QUIB_OK);
        QuibError err = Finish(QuibVM_RevertToSnapshot(vm, one, 0, 0, NULL, NULL));
        if (err != QUIB_OK) {
            fprintf(stderr, "revert: %llu\n", (unsigned long long)err);
            _exit(1);
        }
        CHILD_CHECK(PowerState(vm) == CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(StandInLog(rux).find("automation: power op") != std::string::npos);
        CHILD_CHECK(!LogHas("Powering back on"));
        QuibHandle current = 0;
        CHILD_CHECK(QuibVM_GetCurrentSnapshot(vm, &current) == QUIB_OK && current == one);
        Quib_ReleaseHandle(current);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(two);
        Quib_ReleaseHandle(vm);
    });
}

}  // namespace
