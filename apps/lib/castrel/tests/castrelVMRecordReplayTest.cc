// Record/replay state and its events, the requests on a recording or replay, and rolling
// tiers kept offline in the snapshot dictionary or by the VM process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelTestEngine.h"
#include "castrelVMRecordReplay.h"
#include "snapshotTier.h"

using namespace castrel_test;

namespace {

std::vector<int32> gEvents;

void RecordEvent(QuibHandle, int32 type, QuibHandle, void *)
{
    gEvents.push_back(type);
}

TEST(VMRecordReplayTest, StateChangesReportTheirEvents)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        for (int32 type = 12; type <= 15; type++) {
            CHILD_CHECK(Quib_SubscribeToEvents(t.handle, type, RecordEvent, NULL) == QUIB_OK);
        }
        struct Case {
            uint32 from, to;
            std::vector<int32> events;
            uint32 after;
            const char *name;
        } cases[] = {
            {0, 1, {12}, 1, "recording"}, {1, 2, {13, 14}, 2, "replaying"},
            {2, 2, {}, 2, "replaying"},   {2, 0, {15}, 0, "live"},
            {1, 0, {13}, 0, "live"},      {0, 2, {14}, 2, "replaying"},
            {0, 3, {}, 0, "live"},        {2, 7, {}, 2, "replaying"},
        };
        for (const Case &c : cases) {
            t.vm->ownRuntime.recordReplayState = c.from;
            gEvents.clear();
            QuibVMUpdateRecordReplayState(t.vm, c.to);
            CHILD_CHECK(gEvents == c.events);
            CHILD_CHECK(t.vm->ownRuntime.recordReplayState == c.after);
            CHILD_CHECK(strcmp(QuibVMRecordReplayStateName(t.vm), c.name) == 0);
        }
        t.vm->ownRuntime.recordReplayState = 9;
        CHILD_CHECK(strcmp(QuibVMRecordReplayStateName(t.vm), "<INVALID STATE>") == 0);
    });
}

// What the library sends for each request, and how the reply ends the job.
TEST(VMRecordReplayTest, RequestsCarryTheirLayouts)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        CastrelHost host{};
        host.hostType = 3;
        t.vm->host = &host;
        QuibHandle list = 0;
        CHILD_CHECK(QuibPropertyList_Create(&list) == QUIB_OK);
        CHILD_CHECK(Quib_SetProperties(list, 4213, (int64)0x1234, 0) == QUIB_OK);
        struct Case {
            const char *name;
            std::function<QuibHandle()> start;
            uint32 op;
            uint32 length;
            std::vector<std::pair<size_t, uint32>> words;  // offset, value
            bool listInJob;
        } cases[] = {
            {"pause",
             [&] { return QuibVM_Pause(t.handle, 7, 0, NULL, NULL); },
             122,
             55,
             {{51, 7}},
             false},
            {"unpause",
             [&] { return QuibVM_Unpause(t.handle, 2, 0, NULL, NULL); },
             123,
             55,
             {{51, 2}},
             false},
            {"replay speed",
             [&] {
                 return QuibVM_SetSnapshotReplaySpeed(t.handle, 3, 1, 0x500000004LL, NULL, NULL);
             },
             125,
             67,
             {{51, 3}, {55, 1}, {59, 4}, {63, 5}},
             false},
            {"get time marker without a list",
             [&] { return QuibVM_GetTimeMarker(t.handle, 10, 20, 4, 0, NULL, NULL); },
             153,
             67,
             {{51, 4}, {55, 10}, {59, 20}, {63, 0}},
             true},
            {"add time marker with a list",
             [&] { return QuibVM_AddTimeMarker(t.handle, 1, 9, list, NULL, NULL); },
             131,
             0,
             {{51, 1}, {55, 9}},
             true},
            {"number of time markers",
             [&] { return QuibVM_GetNumTimeMarkers(t.handle, 5, 0, NULL, NULL); },
             152,
             59,
             {{51, 5}, {55, 0}},
             true},
            {"remove time marker",
             [&] { return QuibVM_RemoveTimeMarker(t.handle, 6, 0, NULL, NULL); },
             154,
             59,
             {{51, 6}},
             true},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = c.start();
            Bytes request = t.ReadRequest();
            CHILD_CHECK(request.size() >= 55 && At32(request, 23) == c.op);
            if (c.length != 0) {
                CHILD_CHECK(request.size() == c.length);
            } else {
                // The whole serialised list follows its length word.
                CHILD_CHECK(request.size() == 63 + At32(request, 59) && At32(request, 59) > 0);
            }
            for (auto [offset, value] : c.words) {
                CHILD_CHECK(At32(request, offset) == value);
            }
            // The reply's list (an EIP) reaches the job of the time-marker requests.
            Bytes reply;
            if (c.listInJob) {
                QuibPropertyList marker;
                QuibPropertyList_Initialize(&marker);
                QuibPropertyList_SetInt64(&marker, 4213, 0x777);
                size_t size = 0;
                char *bytes = NULL;
                CHILD_CHECK(QuibPropertyList_Serialize(&marker, FALSE, &size, &bytes) == QUIB_OK);
                reply = Words({(uint32)size});
                reply.insert(reply.end(), bytes, bytes + size);
                free(bytes);
                QuibPropertyList_Clear(&marker);
            }
            t.Reply(request, QUIB_OK, reply);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            if (c.listInJob) {
                int64 eip = 0;
                CHILD_CHECK(Quib_GetProperties(job, 4213, &eip, 0) == QUIB_OK && eip == 0x777);
            }
            Quib_ReleaseHandle(job);
        }
        Quib_ReleaseHandle(list);
    });
}

TEST(VMRecordReplayTest, RefusalsFinishTheJob)
{
    InChild([] {
        InlineEngine engine;
        TestVM t;
        CastrelHost host{};
        host.hostType = 3;
        t.vm->host = &host;
        QuibHandle notAList = t.handle;
        struct Case {
            const char *name;
            int32 hostType;
            std::function<QuibHandle()> start;
            QuibError error;
        } cases[] = {
            {"pause on host type 4", 4, [&] { return QuibVM_Pause(t.handle, 0, 0, NULL, NULL); },
             QUIB_E_NOT_SUPPORTED},
            {"unpause on host type 10", 10,
             [&] { return QuibVM_Unpause(t.handle, 0, 0, NULL, NULL); }, QUIB_E_NOT_SUPPORTED},
            {"pause, not running", 3, [&] { return QuibVM_Pause(t.handle, 0, 0, NULL, NULL); },
             QUIB_E_VM_NOT_RUNNING},
            {"replay speed, not running", 4,
             [&] { return QuibVM_SetSnapshotReplaySpeed(t.handle, 0, 1, 2, NULL, NULL); },
             QUIB_E_VM_NOT_RUNNING},
            {"get time marker, not running", 3,
             [&] { return QuibVM_GetTimeMarker(t.handle, 0, 0, 0, 0, NULL, NULL); },
             QUIB_E_VM_NOT_RUNNING},
            {"add time marker with a VM for its list", 3,
             [&] { return QuibVM_AddTimeMarker(t.handle, 0, 0, notAList, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"pause of no VM", 3, [&] { return QuibVM_Pause(0, 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"tier without a mode", 3,
             [&] { return QuibVM_AddRollingTier(t.handle, 60, 5, 0, 0x8, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"begin recording", 3,
             [&] { return QuibVM_BeginRecording(t.handle, 0, 0, 1, 0, NULL, NULL); },
             QUIB_E_NOT_SUPPORTED},
            {"end recording", 3, [&] { return QuibVM_EndRecording(t.handle, 1, 0, NULL, NULL); },
             QUIB_E_NOT_SUPPORTED},
            {"begin replay", 3, [&] { return QuibVM_BeginReplay(t.handle, 0, 1, 0, NULL, NULL); },
             QUIB_E_NOT_SUPPORTED},
            {"end replay", 3, [&] { return QuibVM_EndReplay(t.handle, 1, 0, NULL, NULL); },
             QUIB_E_NOT_SUPPORTED},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            host.hostType = c.hostType;
            QuibHandle job = c.start();
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
        }
    });
}

struct Tier {
    int32 uid, interval, maximum, clientFlags, options;
};

std::vector<Tier> ListedTiers(QuibHandle vm)
{
    QuibHandle job = QuibVM_ListRollingTier(vm, 0, 0, NULL, NULL);
    PumpUntilDone(job);
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    int32 count = -1;
    CHILD_CHECK(Quib_GetProperties(job, ROLLINGTIER_COUNT, &count, 0) == QUIB_OK);
    CHILD_CHECK(QuibJob_GetNumProperties(job, ROLLINGTIER_UID) == count);
    std::vector<Tier> tiers(count);
    for (int32 i = 0; i < count; i++) {
        Tier &t = tiers[i];
        CHILD_CHECK(QuibJob_GetNthProperties(job, i, ROLLINGTIER_UID, &t.uid, ROLLINGTIER_INTERVAL,
                                             &t.interval, ROLLINGTIER_MAXIMUM, &t.maximum,
                                             ROLLINGTIER_CLIENTFLAGS, &t.clientFlags,
                                             ROLLINGTIER_OPTIONS, &t.options, 0) == QUIB_OK);
    }
    Quib_ReleaseHandle(job);
    return tiers;
}

int32 AddTier(QuibHandle vm, int32 interval, int32 maximum, int32 clientFlags, int32 flags)
{
    QuibHandle job =
        QuibVM_AddRollingTier(vm, interval, maximum, clientFlags, flags, 0, NULL, NULL);
    PumpUntilDone(job);
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    int32 uid = -1;
    CHILD_CHECK(Quib_GetProperties(job, ROLLINGTIER_UID, &uid, 0) == QUIB_OK);
    Quib_ReleaseHandle(job);
    return uid;
}

void RemoveTier(QuibHandle vm, int32 uid)
{
    QuibHandle job = QuibVM_RemoveRollingTier(vm, uid, 0, 0, NULL, NULL);
    PumpUntilDone(job);
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    Quib_ReleaseHandle(job);
}

// Add two, list them with their flags, remove one: the same through the snapshot dictionary of
// a VM that is off and through the VM process of one that runs.
void TiersRoundTrip(QuibHandle vm)
{
    int32 first = AddTier(vm, 60, 5, 0x10, 0x5);
    int32 second = AddTier(vm, 3600, 2, 0, 0x2);
    CHILD_CHECK(first != second);
    std::vector<Tier> tiers = ListedTiers(vm);
    CHILD_CHECK(tiers.size() == 2);
    CHILD_CHECK(tiers[0].uid == first && tiers[0].interval == 60 && tiers[0].maximum == 5 &&
                tiers[0].clientFlags == 0x10 && tiers[0].options == 5);
    CHILD_CHECK(tiers[1].uid == second && tiers[1].options == 2);
    RemoveTier(vm, first);
    tiers = ListedTiers(vm);
    CHILD_CHECK(tiers.size() == 1 && tiers[0].uid == second);
}

TEST(VMRecordReplayTest, RollingTiersOfAVMThatIsOff)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir dir;  // a death test's child: swept by the parent if it dies
        std::string cfg = dir.path() + "/guest.rux";
        std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"7\"\n";
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
        TiersRoundTrip(vm);
        SnapshotRollingTier *tiers = NULL;
        int count = 0;
        CHILD_CHECK(Snapshot_ListRollingTiers(cfg.c_str(), NULL, NULL, &tiers, &count) == 0);
        CHILD_CHECK(count == 1 && tiers[0].replaying && !tiers[0].live);
        Snapshot_FreeRollingTiers(tiers, count);
        Quib_ReleaseHandle(vm);
    });
}

TEST(VMRecordReplayTest, RollingTiersOfARunningVMGoThroughItsProcess)
{
    InChild([] {
        StandIn rux;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        CHILD_CHECK(state->ruxConnection->automationAsyncSocket != NULL);
        TiersRoundTrip(vm);
        std::stringstream log;
        log << std::ifstream(rux.home.dir().file("vm/ombrix.log")).rdbuf();
        CHILD_CHECK(log.str().find("automation: op 168") != std::string::npos);
        Quib_ReleaseHandle(vm);
    });
}

}  // namespace
