// The virtual-hardware upgrade as a DUDO job with the VM's upgrade messages, and the tools
// installation requests.
#include <gtest/gtest.h>

#include <string>

#include "castrelConnectedVM.h"
#include "castrelDudoVM.h"
#include "castrelUIMessageBytes.h"
#include "castrelVMEvents.h"
#include "castrelVMUpgrade.h"

using namespace castrel_test;

namespace {

// A VM that is off, mounted at "/vm" with the upgrade job's nodes; the test plays the host
// services that run the job.
struct OffVM : DudoVM {
    explicit OffVM(DudoDbH db, uint32 openOptions = 0) : DudoVM(db)
    {
        Declare(db, "/vm/", "rux", DUDO_TYPE_NONE);
        Declare(db, "/vm/rux/", "cfgVersion", DUDO_TYPE_INT);
        Declare(db, "/vm/rux/", "hwVersion", DUDO_TYPE_INT);
        Declare(db, "/vm/rux/", "upgradeJob", DUDO_TYPE_NONE);
        Declare(db, "/vm/rux/upgradeJob/", "#", DUDO_TYPE_NONE);
        Declare(db, "/vm/rux/upgradeJob/#/", "run", DUDO_TYPE_INT);
        Declare(db, "/vm/rux/upgradeJob/#/", "status", DUDO_TYPE_STR);
        Declare(db, "/vm/rux/upgradeJob/#/status/", "error", DUDO_TYPE_NONE);
        Declare(db, "/vm/rux/upgradeJob/#/status/error/", "text", DUDO_TYPE_STR);
        host.hostType = 3;
        vm->host = &host;
        vm->supportedFeatures = 0xF;
        vm->ruxConnection->powerState = CASTREL_VM_POWERED_OFF;
        vm->openOptions = openOptions;
    }
    // The element the upgrade made, with "run" 1 (the array's template comes first).
    std::string Element()
    {
        char child[DUDO_PATH_BUF_SIZE] = "";
        Pump();
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        CHILD_CHECK(Dudo_GetFirstChild(peer, "/vm/rux/upgradeJob", child) == 0);
        while (std::string(child).find("/#/") != std::string::npos) {
            std::string current = std::string("/") + child;
            CHILD_CHECK(Dudo_GetNextSibling(peer, current.c_str(), child) == 0);
        }
        std::string element = std::string("/") + child;
        int32 run = 0;
        CHILD_CHECK(Dudo_SetCurrentPath(peer, element.c_str()) >= 0 &&
                    Dudo_GetInt(peer, "run", &run) >= 0);
        CHILD_CHECK(run == 1);
        return element;
    }
    void FinishJob(const char *status)
    {
        std::string element = Element();
        CHILD_CHECK(Dudo_SetCurrentPath(peer, element.c_str()) >= 0);
        CHILD_CHECK(Dudo_Set(peer, "status", status) >= 0);
        Pump();
    }
    static void Pump()
    {
        for (int i = 0; i < 20; i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
    }
    // The VM reports a user message; returns the response that goes back, or -1 when the
    // message would not be answered from the event.
    int32 Message(const char *id, int32 response = 5)
    {
        QuibHandle list = 0;
        CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &list, 4000, "text", 4007, id, 4005,
                                                       response, 4006, (int)FALSE, 0) == QUIB_OK);
        RUXIReportEventToSubscribers(record, QUIB_EVENTTYPE_VM_QUESTION, list);
        Bool send = FALSE;
        int32 answer = -1;
        QuibPropertyList_GetProperties(list, 4006, &send, 4005, &answer, 0);
        Quib_ReleaseHandle(list);
        return send ? answer : -1;
    }
    CastrelHost host{};
};

bool Done(QuibHandle job)
{
    Bool done = FALSE;
    CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK);
    return done;
}

QuibError ErrorOf(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

}  // namespace

// The job and the upgrade message in either order: the second one finishes the upgrade.
TEST(VMUpgradeTest, JobAndMessageInEitherOrder)
{
    struct Case {
        bool jobFirst;
        const char *message;
    };
    const Case cases[] = {
        {true, "msg.upgrade.success"},
        {false, "msg.upgrade.success"},
        {true, "msg.upgrade.nagTools"},
        {false, "msg.upgrade.nagTools"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.message) + (c.jobFirst ? " after the job" : " first"));
        InChild([&] {
            InlineEngine engine;
            OffVM t(engine.app.db, QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
            QuibHandle job = QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL);
            CHILD_CHECK(job != 0 && !Done(job));
            CHILD_CHECK(!(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER));
            CHILD_CHECK(t.Message("msg.upgrade.okToUpgrade") == 0);
            CHILD_CHECK(t.Message("msg.other.question", 3) == 3);
            if (c.jobFirst) {
                t.FinishJob("done");
                CHILD_CHECK(!Done(job));
                t.Message(c.message);
            } else {
                t.Message(c.message);
                CHILD_CHECK(!Done(job));
                t.FinishJob("done");
            }
            CHILD_CHECK(Done(job) && QuibJob_GetError(job) == QUIB_OK);
            CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
            CHILD_CHECK(CastrelCountEventSubscribers(t.record, QUIB_EVENTTYPE_VM_QUESTION) == 0);
            CHILD_CHECK(CastrelCountEventSubscribers(t.record, 17) == 0);
            CHILD_CHECK(t.vm->ruxConnection->lastUIMessageId != NULL &&
                        std::string(t.vm->ruxConnection->lastUIMessageId) == c.message);
            Quib_ReleaseHandle(job);
        });
    }
}

TEST(VMUpgradeTest, FailedJobRestoresTheAutoAnswer)
{
    InChild([] {
        InlineEngine engine;
        OffVM t(engine.app.db, QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
        QuibHandle job = QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL);
        t.FinishJob("error");
        CHILD_CHECK(Done(job) && QuibJob_GetError(job) == QUIB_E_FAIL);
        CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
        CHILD_CHECK(CastrelCountEventSubscribers(t.record, QUIB_EVENTTYPE_VM_QUESTION) == 0);
        Quib_ReleaseHandle(job);
    });
}

// The VM's panic question while the job runs fails the upgrade with 1; the subscriptions go and
// the option comes back as at any other end, and a later job status changes nothing.
TEST(VMUpgradeTest, PanicDuringTheJobFailsTheUpgrade)
{
    InChild([] {
        InlineEngine engine;
        OffVM t(engine.app.db, QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
        QuibHandle job = QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL);
        std::string element = t.Element();
        CHILD_CHECK(!Done(job) && !(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER));
        OpenBody panic;
        panic.messages = {{"msg.panic.response", "The VM failed", {}}};
        Bytes event = Event(17, panic.Build());
        CastrelLockHandleState(t.record);
        QuibVMProcessRUXEvent(t.vm, event.data(), (uint32)event.size());
        CastrelUnlockHandleState(t.record);
        OffVM::Pump();
        CHILD_CHECK(Done(job) && QuibJob_GetError(job) == QUIB_E_FAIL);
        CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
        CHILD_CHECK(CastrelCountEventSubscribers(t.record, QUIB_EVENTTYPE_VM_QUESTION) == 0);
        CHILD_CHECK(CastrelCountEventSubscribers(t.record, 17) == 0);
        Dudo_Set(t.peer, (element + "/status").c_str(), "done");  // the element may be gone
        OffVM::Pump();
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_FAIL);
        Quib_ReleaseHandle(job);
    });
}

// A VM that answers no messages itself: no subscriptions, the job alone ends the upgrade.
TEST(VMUpgradeTest, DisabledAutoAnswerFinishesAtTheJob)
{
    InChild([] {
        InlineEngine engine;
        OffVM t(engine.app.db, QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER);
        QuibHandle job = QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL);
        CHILD_CHECK(CastrelCountEventSubscribers(t.record, QUIB_EVENTTYPE_VM_QUESTION) == 0);
        t.FinishJob("done");
        CHILD_CHECK(Done(job) && QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(t.vm->openOptions == QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER);
        Quib_ReleaseHandle(job);
    });
}

TEST(VMUpgradeTest, RefusalsBeforeAnythingIsWritten)
{
    struct Case {
        const char *name;
        uint32 power, features, recordReplay;
        int32 hostType;
        QuibError expected;
    };
    const Case cases[] = {
        {"running", CASTREL_VM_POWERED_ON, 0xF, 0, 3, QUIB_E_VM_IS_RUNNING},
        {"suspended", CASTREL_VM_SUSPENDED, 0xF, 0, 3, QUIB_E_VM_IS_RUNNING},
        {"host type 4", CASTREL_VM_POWERED_OFF, 0xF, 0, 4, QUIB_E_NOT_SUPPORTED},
        {"no capability", CASTREL_VM_POWERED_OFF, 0x7, 0, 3, QUIB_E_NOT_SUPPORTED},
        {"replaying", CASTREL_VM_POWERED_OFF, 0xF, 0x2, 3, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            OffVM t(engine.app.db, QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
            t.vm->ruxConnection->powerState = c.power;
            t.vm->supportedFeatures = c.features;
            t.vm->ruxConnection->recordReplayState = c.recordReplay;
            t.host.hostType = c.hostType;
            CHILD_CHECK(ErrorOf(QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL)) ==
                        c.expected);
            CHILD_CHECK(CastrelCountEventSubscribers(t.record, QUIB_EVENTTYPE_VM_QUESTION) == 0);
            CHILD_CHECK(t.vm->openOptions == QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
            int32 run = 0;
            CHILD_CHECK(Dudo_SetCurrentPath(t.peer, "/") >= 0 &&
                        Dudo_GetInt(t.peer, "/vm/rux/upgradeJob/#1/run", &run) >= 0 && run == 0);
        });
    }
}

// The install request: options in the flags (never the trailer bit) and at 51, the argument
// string's length at 55 and the string with its NUL at 59.
TEST(VMUpgradeTest, InstallAndCancelRequests)
{
    struct Case {
        const char *arguments;
        uint32 options;
    };
    const Case cases[] = {{NULL, 0}, {"/quiet", 0x2}, {NULL, 0x13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments != NULL ? c.arguments : "(null)");
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            t.vm->supportedFeatures = 0xF;
            t.vm->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
            QuibHandle job = QuibVM_InstallTools(t.handle, c.options, c.arguments, NULL, NULL);
            Bytes request = t.ReadRequest();
            uint32 length = c.arguments != NULL ? (uint32)strlen(c.arguments) : 0;
            CHILD_CHECK(request.size() == 60 + length);
            CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_INSTALL_TOOLS);
            CHILD_CHECK(At32(request, 27) == (c.options & ~0x10u));
            CHILD_CHECK(At32(request, 51) == c.options && At32(request, 55) == length);
            CHILD_CHECK(request[59 + length] == 0);
            CHILD_CHECK(length == 0 || memcmp(request.data() + 59, c.arguments, length) == 0);
            t.Reply(request, QUIB_OK, {});
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            Quib_ReleaseHandle(job);
            // The finished installation asks for the tools state again.
            request = t.ReadRequest();
            CHILD_CHECK(request.size() >= 51 && At32(request, 23) == 62);
            t.Reply(request, QUIB_E_FAIL, {});

            job = QuibVM_CancelInstallToolsInGuest(t.handle, c.options, NULL, NULL);
            request = t.ReadRequest();
            CHILD_CHECK(request.size() == 51 && At32(request, 23) == 26);
            CHILD_CHECK(At32(request, 27) == (c.options & ~0x10u));
            t.Reply(request, QUIB_OK, {});
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            Quib_ReleaseHandle(job);
        });
    }
}

TEST(VMUpgradeTest, InstallRefusals)
{
    struct Case {
        const char *name;
        uint32 power, features;
        bool socket;
        const char *arguments;
        QuibError install, cancel;
    };
    const Case cases[] = {
        {"off", CASTREL_VM_POWERED_OFF, 0xF, true, NULL, QUIB_E_VM_NOT_RUNNING, QUIB_OK},
        {"no capability", CASTREL_VM_POWERED_ON, 0xB, true, NULL, QUIB_E_NOT_SUPPORTED,
         QUIB_E_NOT_SUPPORTED},
        {"no socket", CASTREL_VM_POWERED_ON, 0xF, false, NULL, QUIB_E_VM_NOT_RUNNING,
         QUIB_E_VM_NOT_RUNNING},
        {"not UTF-8", CASTREL_VM_POWERED_ON, 0xF, true, "\xc3(", QUIB_E_INVALID_UTF8_STRING,
         QUIB_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            ConnectedVM t;
            t.vm->supportedFeatures = c.features;
            t.vm->ruxConnection->powerState = c.power;
            if (!c.socket) {
                t.vm->ruxConnection->automationAsyncSocket = NULL;
            }
            CHILD_CHECK(ErrorOf(QuibVM_InstallTools(t.handle, 0, c.arguments, NULL, NULL)) ==
                        c.install);
            if (c.cancel != QUIB_OK) {
                CHILD_CHECK(ErrorOf(QuibVM_CancelInstallToolsInGuest(t.handle, 0, NULL, NULL)) ==
                            c.cancel);
            }
        });
    }
}
