// Fault tolerance: the secondary's register, unregister, control and query through the
// client's shared request, and the state word computed from "rux/ft".
#include <gtest/gtest.h>

#include <string>

#include "castrelConnectedVM.h"
#include "castrelDudoVM.h"
#include "castrelVMFaultTolerance.h"
#include "castrelVMRecordReplay.h"

using namespace castrel_test;

namespace {

const char kUuid[] = "56 4d 11 22 33 44 55 66-77 88 99 aa bb cc dd ee";
const char kOtherUuid[] = "56 4d 00 00 00 00 00 00-00 00 00 00 00 00 00 01";

void DeclareFaultTolerance(DudoDbH db)
{
    Declare(db, "/vm/", "rux", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/", "ft", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/ft/", "role", DUDO_TYPE_INT);
    Declare(db, "/vm/rux/ft/", "cmd", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/ft/cmd/", "failover", DUDO_TYPE_BOOL);
    Declare(db, "/vm/rux/ft/", "out", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/ft/out/", "status", DUDO_TYPE_STR);
    for (std::string base : {"/vm/rux/ft/cfg/", "/req/in/ft/"}) {
        std::string parent = base.substr(0, base.size() - 1);
        parent = parent.substr(0, parent.rfind('/') + 1);
        std::string name = base.substr(parent.size(), base.size() - parent.size() - 1);
        if (base == "/req/in/ft/") {
            Declare(db, "/", "req", DUDO_TYPE_NONE);
            Declare(db, "/req/", "in", DUDO_TYPE_NONE);
            Declare(db, "/req/in/", "val", DUDO_TYPE_NONE);
            Declare(db, "/req/in/val/", "ft", DUDO_TYPE_NONE);
            Declare(db, "/req/in/val/ft/", "uuid", DUDO_TYPE_STR);
        }
        Declare(db, parent, name.c_str(), DUDO_TYPE_NONE);
        Declare(db, base, "generation", DUDO_TYPE_INT);
        Declare(db, base, "secondary", DUDO_TYPE_NONE);
        Declare(db, base + "secondary/", "#", DUDO_TYPE_NONE);
        const std::string s = base + "secondary/#/";
        Declare(db, s, "ruxFilePath", DUDO_TYPE_STR);
        Declare(db, s, "uuid", DUDO_TYPE_STR);
        Declare(db, s, "valid", DUDO_TYPE_BOOL);
        Declare(db, s, "enabled", DUDO_TYPE_BOOL);
    }
    Declare(db, "/req/in/ft/", "uuid", DUDO_TYPE_STR);
    Declare(db, "/req/in/ft/", "primary", DUDO_TYPE_NONE);
    Declare(db, "/req/in/ft/primary/", "uuid", DUDO_TYPE_STR);
    Declare(db, "/req/in/ft/primary/", "ruxFilePath", DUDO_TYPE_STR);
    Declare(db, "/vm/rux/", "cfgState", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/cfgState/", "val", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/cfgState/val/", "needReplay", DUDO_TYPE_BOOL);
    Declare(db, "/vm/rux/cfgState/val/", "ft", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/cfgState/val/ft/", "enabled", DUDO_TYPE_BOOL);
    Declare(db, "/vm/rux/cfgState/val/", "ovs", DUDO_TYPE_NONE);
    Declare(db, "/vm/rux/cfgState/val/ovs/", "uuid", DUDO_TYPE_STR);
}

// A VM mounted at "/vm" whose client shares a request context positioned at "/req".
struct FaultTolerantVM : DudoVM {
    FaultTolerantVM(DudoDbH db, bool shareContext = true) : DudoVM(db)
    {
        DeclareFaultTolerance(db);
        CHILD_CHECK(Dudo_AllocCtx(db, &record->writeContext) >= 0);
        record->writePath = strdup("/req");
        vm->ruxFileName = strdup("/tmp/primary.rux");
        if (shareContext) {
            DudoCtxH shared = NULL;
            CHILD_CHECK(Quib_GetDUDOInfo(handle, FALSE, &shared, NULL, NULL) == QUIB_OK);
            CHILD_CHECK(shared == record->writeContext);
        }
    }
    // A registered secondary (enabled) in the VM's configuration.
    void Registered(const char *uuid = kUuid)
    {
        Set("/vm/rux/ft/cfg/secondary/#secondary0/ruxFilePath", "/tmp/secondary.rux");
        Set("/vm/rux/ft/cfg/secondary/#secondary0/uuid", uuid);
        Set("/vm/rux/ft/cfg/secondary/#secondary0/valid", "1");
        Set("/vm/rux/ft/cfg/secondary/#secondary0/enabled", "1");
    }
    // Recomputes the state word as the VM's tree callback does, under the VM's lock.
    void Recompute()
    {
        CastrelHandleStateLock lock(record);
        CastrelVMFaultToleranceStateCallback(record, vm);
    }
    void ReplayAllowed()
    {
        Set("/vm/rux/cfgState/val/needReplay", "1");
        Set("/vm/rux/cfgState/val/ovs/uuid", "56 4d aa");
        Set("/vm/rux/ft/cfg/generation", "4");
    }
};

QuibError ErrorOf(QuibHandle job, QuibHandle *keep = NULL)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    if (keep != NULL) {
        *keep = job;
    } else {
        Quib_ReleaseHandle(job);
    }
    return err;
}

}  // namespace

TEST(VMFaultToleranceTest, RegisterFillsTheSharedRequest)
{
    InChild([] {
        InlineEngine engine;
        FaultTolerantVM t(engine.app.db);
        t.ReplayAllowed();
        Quib_SetProperties(t.handle, 259, TRUE, 0);
        CHILD_CHECK(ErrorOf(QuibVM_FaultToleranceRegister(t.handle, "/tmp/secondary.rux", kUuid,
                                                          NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(t.Get("/req/in/ft/generation") == "5");
        CHILD_CHECK(t.Get("/req/in/ft/uuid") == kUuid);
        CHILD_CHECK(t.Get("/req/in/val/ft/uuid") == kUuid);
        CHILD_CHECK(t.Get("/req/in/ft/primary/uuid") == "56 4d aa");
        CHILD_CHECK(t.Get("/req/in/ft/primary/ruxFilePath") == "/tmp/primary.rux");
        const std::string s = "/req/in/ft/secondary/#secondary0/";
        CHILD_CHECK(t.Get(s + "uuid") == kUuid);
        CHILD_CHECK(t.Get(s + "ruxFilePath") == "/tmp/secondary.rux");
        CHILD_CHECK(t.Get(s + "enabled") == "1" && t.Get(s + "valid") == "1");
        Bool stale = TRUE;
        CHILD_CHECK(QuibPropertyList_GetBool(t.record->propertyCache, 259, 0, &stale) == QUIB_OK);
        CHILD_CHECK(!stale);
        // The VM's own configuration is the client's to change when it commits.
        CHILD_CHECK(t.Get("/vm/rux/ft/cfg/secondary/#secondary0/valid") != "1");
    });
}

TEST(VMFaultToleranceTest, RefusalsOfTheCommonCall)
{
    struct Case {
        const char *name;
        int32 command;
        const char *path;
        std::string uuid;
        bool share, replay, instance, registered;
        QuibError expected;
    };
    const std::string longUuid(48, 'a');
    const Case cases[] = {
        {"no shared context", -1, "/s.rux", kUuid, false, true, true, false, (QuibError)7004},
        {"replay not allowed", -1, "/s.rux", kUuid, true, false, true, false, QUIB_E_NOT_SUPPORTED},
        {"no instance uuid", -1, "/s.rux", kUuid, true, true, false, false,
         QUIB_E_MISSING_REQUIRED_PROPERTY},
        {"already registered", -1, "/s.rux", kUuid, true, true, true, true,
         QUIB_E_SECONDARY_EXISTS},
        {"empty path", -1, "", kUuid, true, true, true, false, QUIB_E_INVALID_ARG},
        {"uuid of 48 characters", -1, "/s.rux", longUuid, true, true, true, false,
         QUIB_E_INVALID_ARG},
        {"uuid of 47 characters", -1, "/s.rux", longUuid.substr(1), true, true, true, false,
         QUIB_OK},
        {"control with a path", 1, "/s.rux", kUuid, true, true, true, true, QUIB_E_INVALID_ARG},
        {"path not UTF-8", -1, "/s\xff.rux", kUuid, true, true, true, false,
         QUIB_E_INVALID_UTF8_STRING},
        {"unregister without shared context", -2, NULL, kUuid, false, true, true, true,
         (QuibError)7004},
        {"enable without shared context", 1, NULL, kUuid, false, true, true, true, (QuibError)7004},
        {"command 3 on a VM that is off", 3, NULL, kUuid, true, true, true, true,
         QUIB_E_VM_NOT_RUNNING},
        {"unknown command", 7, NULL, kUuid, true, true, true, true, QUIB_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            FaultTolerantVM t(engine.app.db, c.share);
            if (c.replay) {
                t.ReplayAllowed();
            }
            if (!c.instance) {
                t.Set("/vm/rux/cfgState/val/ovs/uuid", "");
            }
            if (c.registered) {
                t.Registered();
            }
            QuibError err = ErrorOf(QuibVM_FaultToleranceCommon(t.handle, c.command, c.path,
                                                                c.uuid.c_str(), NULL, NULL));
            if (err != c.expected) {
                fprintf(stderr, "got %lld\n", (long long)err);
            }
            CHILD_CHECK(err == c.expected);
        });
    }
}

TEST(VMFaultToleranceTest, UnregisterAndControlCheckTheRegisteredSecondary)
{
    struct Case {
        const char *name;
        int32 command;
        const char *uuid;
        bool registered;
        QuibError expected;
        const char *enabledAfter;  // in the request
    };
    const Case cases[] = {
        {"unregister by uuid", -2, kUuid, true, QUIB_OK, "0"},
        {"unregister whatever is registered", -2, "", true, QUIB_OK, "0"},
        {"unregister another uuid", -2, kOtherUuid, true, QUIB_E_INVALID_SECONDARY_UUID, NULL},
        {"unregister without secondary", -2, kUuid, false, QUIB_E_NO_SUCH_SECONDARY, NULL},
        {"disable", 2, kUuid, true, QUIB_OK, "0"},
        {"enable", 1, kUuid, true, QUIB_OK, "1"},
        {"enable another uuid", 1, kOtherUuid, true, QUIB_E_INVALID_SECONDARY_UUID, NULL},
        {"enable without secondary", 1, kUuid, false, QUIB_E_NO_SUCH_SECONDARY, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            FaultTolerantVM t(engine.app.db);
            t.Set("/vm/rux/ft/cfg/generation", "9");
            if (c.registered) {
                t.Registered();
            }
            QuibError err =
                ErrorOf(QuibVM_FaultToleranceCommon(t.handle, c.command, NULL, c.uuid, NULL, NULL));
            CHILD_CHECK(err == c.expected);
            if (c.enabledAfter != NULL) {
                CHILD_CHECK(t.Get("/req/in/ft/generation") == "10");
                CHILD_CHECK(t.Get("/req/in/ft/secondary/#secondary0/enabled") == c.enabledAfter);
            }
            if (c.command == -2 && err == QUIB_OK) {
                CHILD_CHECK(t.Get("/req/in/ft/secondary/#secondary0/valid") == "0");
                // The empty text: the store reads it back as no value.
                std::string cleared = t.Get("/req/in/val/ft/uuid");
                CHILD_CHECK(cleared == "" || cleared == "(unset)");
                Bool stale = FALSE;
                CHILD_CHECK(QuibPropertyList_GetBool(t.record->propertyCache, 259, 0, &stale) ==
                                QUIB_OK &&
                            stale);
            }
        });
    }
}

// Commands 3 and 4 go to the VM process; 4 even for another secondary.
TEST(VMFaultToleranceTest, RunningVMGetsTheRequestMessage)
{
    InChild([] {
        InlineEngine engine;
        FaultTolerantVM t(engine.app.db);
        VMPeer peer(t.vm, t.handle);
        t.Registered();
        QuibHandle job = QuibVM_FaultToleranceControl(t.handle, 4, kOtherUuid, NULL, NULL);
        Bytes request = peer.ReadRequest();
        CHILD_CHECK(request.size() == 108);
        CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_FAULT_TOLERANCE_CONTROL);
        CHILD_CHECK(At32(request, 51) == 4);
        CHILD_CHECK(std::string((const char *)request.data() + 55) == kOtherUuid);
        CHILD_CHECK(At32(request, 103) == 0 && request[107] == 0);
        peer.Reply(request, QUIB_OK, {});
        CHILD_CHECK(ErrorOf(job) == QUIB_OK);
        CHILD_CHECK(ErrorOf(QuibVM_FaultToleranceControl(t.handle, 3, kOtherUuid, NULL, NULL)) ==
                    QUIB_E_INVALID_SECONDARY_UUID);
    });
}

TEST(VMFaultToleranceTest, QueryFindsOnlyTheRegisteredSecondary)
{
    struct Case {
        const char *name;
        const char *uuid;
        int32 index;
        bool registered;
        QuibError expected;
    };
    const Case cases[] = {
        {"index 0", NULL, 0, true, QUIB_OK},
        {"index 1", NULL, 1, true, QUIB_E_NO_SUCH_SECONDARY},
        {"by uuid", kUuid, 0, true, QUIB_OK},
        {"another uuid", kOtherUuid, 0, true, QUIB_E_NO_SUCH_SECONDARY},
        {"uuid in other case", "56 4D 11 22 33 44 55 66-77 88 99 AA BB CC DD EE", 0, true,
         QUIB_E_NO_SUCH_SECONDARY},
        {"nothing registered", NULL, 0, false, QUIB_E_NO_SUCH_SECONDARY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            FaultTolerantVM t(engine.app.db, false);
            if (c.registered) {
                t.Registered();
            }
            QuibHandle job = 0;
            QuibError err = ErrorOf(
                QuibVM_FaultToleranceQuerySecondary(t.handle, c.uuid, c.index, NULL, NULL), &job);
            CHILD_CHECK(err == c.expected);
            if (err == QUIB_OK) {
                char *uuid = NULL, *path = NULL;
                Bool enabled = FALSE;
                CHILD_CHECK(Quib_GetProperties(job, FT_SECONDARY_UUID, &uuid, FT_SECONDARY_RUX_PATH,
                                               &path, FT_SECONDARY_ENABLED, &enabled,
                                               0) == QUIB_OK);
                CHILD_CHECK(std::string(uuid) == kUuid);
                CHILD_CHECK(std::string(path) == "/tmp/secondary.rux" && enabled);
                free(uuid);
                free(path);
            }
            Quib_ReleaseHandle(job);
        });
    }
}

// Broken "rux/ft" nodes: a secondary whose path or uuid is missing.
TEST(VMFaultToleranceTest, MalformedSecondaryEntries)
{
    struct Case {
        const char *name;
        const char *node;
        const char *value;
        QuibError query, enable;
    };
    const Case cases[] = {
        {"no path", "ruxFilePath", "", QUIB_E_NO_SUCH_SECONDARY, QUIB_E_NO_SUCH_SECONDARY},
        {"not valid", "valid", "0", QUIB_E_NO_SUCH_SECONDARY, QUIB_E_NO_SUCH_SECONDARY},
        {"no uuid", "uuid", "", QUIB_E_NO_SUCH_SECONDARY, QUIB_E_MISSING_REQUIRED_PROPERTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            FaultTolerantVM t(engine.app.db);
            t.Registered();
            t.Set(std::string("/vm/rux/ft/cfg/secondary/#secondary0/") + c.node, c.value);
            CHILD_CHECK(ErrorOf(QuibVM_FaultToleranceQuerySecondary(t.handle, NULL, 0, NULL,
                                                                    NULL)) == c.query);
            CHILD_CHECK(ErrorOf(QuibVM_FaultToleranceControl(t.handle, 1, kUuid, NULL, NULL)) ==
                        c.enable);
        });
    }
    // The VM without a DUDO context at all.
    InChild([] {
        InlineEngine engine;
        FaultTolerantVM t(engine.app.db, false);
        Dudo_FreeCtx(t.record->dudoContext);
        t.record->dudoContext = NULL;
        CHILD_CHECK(ErrorOf(QuibVM_FaultToleranceQuerySecondary(t.handle, NULL, 0, NULL, NULL)) ==
                    QUIB_E_DUDO);
    });
}

TEST(VMFaultToleranceTest, StateWordFollowsTheTree)
{
    struct Case {
        const char *role, *failover, *enabled, *status;
        uint32 state, recordReplay;
    };
    const Case cases[] = {
        {"0", "0", "1", "", 0, 0},        {"1", "0", "0", "", 0x10, 0},
        {"1", "0", "1", "sync", 0x16, 0}, {"1", "0", "1", "running", 0x1a, 1},
        {"2", "1", "0", "", 0x28, 2},     {"2", "0", "1", "synced", 0x22, 0},
        {"2", "0", "0", "Sync", 0x20, 0}, {"0", "0", "1", "running", 0x08, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.role) + "/" + c.status);
        InChild([&] {
            InlineEngine engine;
            FaultTolerantVM t(engine.app.db, false);
            int events = 0;
            CHILD_CHECK(Quib_SubscribeToEvents(
                            t.handle, 16,
                            [](QuibHandle, int32, QuibHandle, void *data) { ++*(int *)data; },
                            &events) == QUIB_OK);
            CHILD_CHECK(Dudo_SetCurrentPath(t.peer, "/") >= 0);
            Dudo_Set(t.peer, "/vm/rux/ft/role", c.role);
            t.Set("/vm/rux/ft/cmd/failover", c.failover);
            t.Set("/vm/rux/ft/cfg/secondary/#secondary0/enabled", c.enabled);
            t.Set("/vm/rux/ft/out/status", c.status);
            t.Recompute();
            int32 word = -1;
            CHILD_CHECK(Quib_GetProperties(t.handle, 227, &word, 0) == QUIB_OK);
            CHILD_CHECK((uint32)word == c.state);
            CHILD_CHECK(t.vm->ruxConnection->recordReplayState == c.recordReplay);
            CHILD_CHECK(events == (c.state != 0 ? 1 : 0));
            // Unchanged: no event, no record/replay change.
            t.vm->ruxConnection->recordReplayState = 7;
            t.Recompute();
            CHILD_CHECK(events == (c.state != 0 ? 1 : 0));
            CHILD_CHECK(t.vm->ruxConnection->recordReplayState == 7);
        });
    }
}

// Running ends when the status leaves "running"; the VM goes live again.
TEST(VMFaultToleranceTest, LeavingRunningMakesTheVMLive)
{
    InChild([] {
        InlineEngine engine;
        FaultTolerantVM t(engine.app.db, false);
        t.Set("/vm/rux/ft/role", "2");
        t.Set("/vm/rux/ft/out/status", "running");
        t.Recompute();
        CHILD_CHECK(t.vm->ruxConnection->faultToleranceState == 0x28);
        CHILD_CHECK(t.vm->ruxConnection->recordReplayState == 2);
        t.Set("/vm/rux/ft/out/status", "sync");
        t.Recompute();
        CHILD_CHECK(t.vm->ruxConnection->faultToleranceState == 0x24);
        CHILD_CHECK(t.vm->ruxConnection->recordReplayState == 0);
    });
}
