// Tools installation and fault tolerance against the VM process stand-in: the tools state that
// an install and its cancel change, and the secondary's requests with the state word the host
// reads back from the stand-in's "rux/ft".
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>

#include "castrelGuestOps.h"
#include "castrelTestEngine.h"
#include "castrelVMFaultTolerance.h"
#include "castrelVMPowerOps.h"
#include "castrelVMUpgrade.h"
#include "castrelWorkingCopy.h"
#include "file.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
const int32 kToolsState = 152;
const int32 kFaultTolerantState = 227;
const char kUuid[] = "56 4d 1f 2a";
const char kSecondaryPath[] = "/srv/secondary/b.rux";

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Turns the loop until holds() (the stand-in's answer has arrived), a minute at most.
void PumpUntil(const std::function<bool()> &holds)
{
    for (int turn = 0; turn < 600 && !holds(); turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    }
    CHILD_CHECK(holds());
}

int32 IntProperty(QuibHandle handle, int32 id)
{
    int32 value = -1;
    return Quib_GetProperties(handle, id, &value, 0) == QUIB_OK ? value : -1;
}

std::string ProcessLog(const std::string &path)
{
    return ombrix::test::ReadFile(path);
}

// Install makes the stand-in's tools run, a cancel leaves them not installed; the host sees
// each through its new query of the tools state. The trailer bit of the options is not sent.
TEST(CastrelStandInToolsAndFTTest, InstallAndCancelChangeTheToolsState)
{
    InChild([] {
        StandIn rux("", "", {"ombrix.test.toolsState=notInstalled"});
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        PumpUntil([&] { return IntProperty(vm, kToolsState) == 4; });
        std::string log = rux.home.dir().file("vm/ombrix.log");

        CHILD_CHECK(Finish(QuibVM_InstallTools(vm, 0x3, "--quiet", NULL, NULL)) == QUIB_OK);
        PumpUntil([&] { return IntProperty(vm, kToolsState) == 2; });
        CHILD_CHECK(ProcessLog(log).find("tools: install options 0x3 \"--quiet\"") !=
                    std::string::npos);

        CHILD_CHECK(Finish(QuibVM_CancelInstallToolsInGuest(vm, 0x13, NULL, NULL)) == QUIB_OK);
        PumpUntil([&] { return IntProperty(vm, kToolsState) == 4; });
        std::string cancelled = "tools: install cancelled options 0x";
        size_t at = ProcessLog(log).find(cancelled);
        CHILD_CHECK(at != std::string::npos);
        uint32 flags = (uint32)strtoul(ProcessLog(log).c_str() + at + cancelled.size(), NULL, 16);
        CHILD_CHECK((flags & 0x3) == 0x3 && (flags & 0x10) == 0);

        CHILD_CHECK(Finish(QuibVM_InstallTools(vm, 0, NULL, NULL, NULL)) == QUIB_OK);
        PumpUntil([&] { return IntProperty(vm, kToolsState) == 2; });
        CHILD_CHECK(ProcessLog(log).find("tools: install options 0x0 \"\"") != std::string::npos);
        Quib_ReleaseHandle(vm);
    });
}

// A powered-on VM that the engine's host services launched, with a registered secondary.
struct PrimaryOnStandIn : HostedVM {
    PrimaryOnStandIn()
    {
        std::string secondary =
            std::string("ombrix.test.ftSecondary=") + kUuid + ":" + kSecondaryPath;
        const char *switches[] = {"-s", secondary.c_str(), NULL};
        CHILD_CHECK(VMHS_SetVMArgs(Quib_GetGlobalHostServices(), cfg.c_str(), NULL, switches) >= 0);
        CHILD_CHECK(Finish(QuibVM_PowerOn(handle, 0, 0, NULL, NULL)) == QUIB_OK);
    }
    // Waits for the state word the stand-in's tree leads to.
    void WaitForState(int32 word)
    {
        PumpUntil([&] { return IntProperty(handle, kFaultTolerantState) == word; });
    }
    uint32 RecordReplay()
    {
        CastrelHandleState *record = NULL;
        CastrelVM *vm = CastrelVMOfHandle(handle, &record);
        CHILD_CHECK(vm != NULL && vm->ruxConnection != NULL);
        return vm->ruxConnection->recordReplayState;
    }
};

// Query and control through the stand-in: each change it makes to "rux/ft" comes back as the
// state word, and the running bit switches the VM to recording and back to live.
TEST(CastrelStandInToolsAndFTTest, SecondaryRequestsChangeTheStateWord)
{
    InChild([] {
        PrimaryOnStandIn p;
        p.WaitForState(0x12);  // primary, secondary enabled

        struct Query {
            const char *uuid;
            int32 index;
            QuibError error;
        } queries[] = {
            {NULL, 0, QUIB_OK},
            {kUuid, -1, QUIB_OK},
            {NULL, 1, QUIB_E_NO_SUCH_SECONDARY},
            {"56 4D 1F 2A", -1, QUIB_E_NO_SUCH_SECONDARY},
        };
        for (const Query &q : queries) {
            fprintf(stderr, "query %s %d\n", q.uuid != NULL ? q.uuid : "-", q.index);
            QuibHandle job =
                QuibVM_FaultToleranceQuerySecondary(p.handle, q.uuid, q.index, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == q.error);
            if (q.error == QUIB_OK) {
                char *uuid = NULL, *path = NULL;
                Bool enabled = FALSE;
                CHILD_CHECK(Quib_GetProperties(job, 6500, &uuid, 6501, &path, 6502, &enabled, 0) ==
                            QUIB_OK);
                CHILD_CHECK(std::string(uuid) == kUuid && std::string(path) == kSecondaryPath &&
                            enabled);
                free(uuid);
                free(path);
            }
            Quib_ReleaseHandle(job);
        }

        // Commands 3 and 4 go to the VM process on the VM's own context.
        CHILD_CHECK(Finish(QuibVM_FaultToleranceControl(p.handle, 3, kUuid, NULL, NULL)) ==
                    QUIB_OK);
        p.WaitForState(0x1a);
        CHILD_CHECK(p.RecordReplay() == 1);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceControl(p.handle, 3, "other", NULL, NULL)) ==
                    QUIB_E_INVALID_SECONDARY_UUID);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceControl(p.handle, 4, kUuid, NULL, NULL)) ==
                    QUIB_OK);
        p.WaitForState(0x16);
        CHILD_CHECK(p.RecordReplay() == 0);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceControl(p.handle, 4, "other", NULL, NULL)) ==
                    QUIB_OK);

        // Enable and disable need the client's shared request.
        CHILD_CHECK(Finish(QuibVM_FaultToleranceControl(p.handle, 2, kUuid, NULL, NULL)) ==
                    (QuibError)7004);
        std::string log = ombrix::test::ReadFile(p.home.dir().file("vm/ombrix.log"));
        CHILD_CHECK(log.find(std::string("ft: op 120 command 3 uuid \"") + kUuid) !=
                    std::string::npos);
        CHILD_CHECK(log.find("ft: op 120 command 4 uuid \"other\"") != std::string::npos);
        CHILD_CHECK(log.find("command 2") == std::string::npos);
    });
}

// A working copy of a VM whose request context the client takes, and so shares.
struct SharedRequest {
    explicit SharedRequest(QuibHandle vmHandle)
    {
        QuibHandle job = Quib_CreateWorkingCopy(vmHandle, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &copy, 0) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(Quib_GetDUDOInfo(copy, FALSE, &context, NULL, &path) == QUIB_OK);
        CHILD_CHECK(context != NULL && path != NULL);
    }
    ~SharedRequest()
    {
        free(path);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
    }
    // A value of the request, relative to its command node.
    std::string Get(const std::string &key)
    {
        char value[256] = "";
        CHILD_CHECK(Dudo_SetCurrentPath(context, path) >= 0);
        return Dudo_Get(context, key.c_str(), value, sizeof value) >= 0 ? value : "(unreadable)";
    }
    QuibHandle copy = 0;
    DudoCtxH context = NULL;
    char *path = NULL;
};

// Register and unregister on a VM the stand-in runs with its configuration's schema: the
// instance UUID is read where the VM tree declares it, the client's working copy gets the
// request, and the stand-in's answer to each request comes back as the state word.
TEST(CastrelStandInToolsAndFTTest, RegisterAndUnregisterThroughTheSharedRequest)
{
    InChild([] {
        const char kInstance[] = "56 4d 0a 0b 0c 0d 0e 0f-10 11 12 13 14 15 16 17";
        HostedVM vm("replay.allowFT = \"TRUE\"\nombrix.test.instanceUuid = \"" +
                    std::string(kInstance) + "\"\n");
        CHILD_CHECK(Finish(QuibVM_PowerOn(vm.handle, 0, 0, NULL, NULL)) == QUIB_OK);
        {
            SharedRequest first(vm.handle);
            CHILD_CHECK(Finish(QuibVM_FaultToleranceRegister(first.copy, kSecondaryPath, kUuid,
                                                             NULL, NULL)) == QUIB_OK);
            char *primaryPath = File_FullPath(vm.cfg.c_str());
            CHILD_CHECK(first.Get("in/ft/primary/uuid") == kInstance);
            CHILD_CHECK(first.Get("in/ft/primary/ruxFilePath") == primaryPath);
            CHILD_CHECK(first.Get("in/val/ft/uuid") == kUuid && first.Get("in/ft/uuid") == kUuid);
            CHILD_CHECK(first.Get("in/ft/secondary/#secondary0/ruxFilePath") == kSecondaryPath);
            CHILD_CHECK(first.Get("in/ft/secondary/#secondary0/valid") == "1");
            free(primaryPath);
            PumpUntil([&] { return IntProperty(vm.handle, kFaultTolerantState) == 0x16; });
        }

        // The next copy reads the secondary the stand-in registered.
        SharedRequest second(vm.handle);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceRegister(second.copy, kSecondaryPath, kUuid, NULL,
                                                         NULL)) == QUIB_E_SECONDARY_EXISTS);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceUnregister(second.copy, "other", NULL, NULL)) ==
                    QUIB_E_INVALID_SECONDARY_UUID);
        CHILD_CHECK(Finish(QuibVM_FaultToleranceUnregister(second.copy, kUuid, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(second.Get("in/ft/secondary/#secondary0/valid") == "0");
        PumpUntil([&] { return IntProperty(vm.handle, kFaultTolerantState) == 0; });
        std::string log = ombrix::test::ReadFile(vm.ProcessLogPath());
        CHILD_CHECK(log.find(std::string("ft: op 118 command -1 uuid \"") + kUuid + "\" path \"" +
                             kSecondaryPath + "\"") != std::string::npos);
        CHILD_CHECK(log.find(std::string("ft: op 119 command -2 uuid \"") + kUuid) !=
                    std::string::npos);
    });
}

}  // namespace
