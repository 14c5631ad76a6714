// A headless client that runs the library as the application does: in-line on its own loop and
// database, with the host services it started itself. It drives one VM through its whole life
// on the VM process stand-in, waiting on each job's selectable object.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "castrelGuestCopy.h"
#include "castrelGuestLogin.h"
#include "castrelGuestOps.h"
#include "castrelSnapshot.h"
#include "castrelTestEngine.h"
#include "castrelVMPowerOps.h"
#include "castrelVMRequests.h"
#include "castrelVMSnapshots.h"
#include "pollRegistry.h"
#include "snapshotQuery.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
const char kSnapshotName[] = "before the copy";
// The VM process's log, shown when a job does not complete.
std::string gProcessLog;

void MarkReadable(void *clientData)
{
    *(bool *)clientData = true;
}

// The application's wait: the job's selectable object sits in the loop, which turns until it
// is readable (a minute at most); the job is then complete. Returns the job's error.
QuibError WaitOnSelectable(QuibHandle job, int line = __builtin_LINE())
{
    CHILD_CHECK(job != 0);
    int fd = QuibJob_GetSelectableObject(job);
    CHILD_CHECK(fd >= 0);
    bool readable = false;
    CHILD_CHECK(Poll_CB_Device(MarkReadable, &readable, fd, FALSE) == OMBRIX_STATUS_SUCCESS);
    for (int turn = 0; turn < 600 && !readable; turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    }
    if (!readable) {
        Poll_CB_DeviceRemove(MarkReadable, &readable, FALSE);
        fprintf(stderr, "the job of line %d did not complete; the VM process's log:\n%s\n", line,
                ombrix::test::ReadFile(gProcessLog).c_str());
    }
    CHILD_CHECK(readable);
    Bool done = FALSE;
    CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && done);
    return QuibJob_GetError(job);
}

QuibError Finish(QuibHandle job, int line = __builtin_LINE())
{
    QuibError err = WaitOnSelectable(job, line);
    Quib_ReleaseHandle(job);
    return err;
}

// The job's result handle; with addRef a reference of the caller's own, else the one the
// operation hands over.
QuibHandle ResultOf(QuibHandle job, bool addRef = false, int line = __builtin_LINE())
{
    CHILD_CHECK(WaitOnSelectable(job, line) == QUIB_OK);
    QuibHandle result = 0;
    CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &result, 0) == QUIB_OK && result != 0);
    if (addRef) {
        Quib_AddRefHandle(result);
    }
    Quib_ReleaseHandle(job);
    return result;
}

std::string Sha1Sum(const std::string &path)
{
    return ombrix::test::RunTool("sha1sum < '" + path + "'").substr(0, 40);
}

// The client's set-up as the application's: private HOME and OMBRIX_ROOT, the VM process
// stand-in as the program the host services launch, the host services started with flags 1.
struct HeadlessClient {
    HeadlessClient() : app(StartLikeTheApplication())
    {
        char *errorText = NULL;
        CHILD_CHECK(VMHS_Init(app.db, app.loopClass, NULL, 1, &hostServices, &errorText) >= 0);
        free(errorText);
        QuibConfig_SetInt("quib.connectRetryInMicroseconds", 20000);
    }
    ombrix::test::SandboxHome home;
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    AppHost app;
    VMHSState *hostServices = NULL;
};

// Connect, open, power on, snapshot, copy in, run the guest's sha1sum, copy out, power off and
// disconnect: each step as the next one and the files on the host see it.
TEST(CastrelEndToEndTest, AVMsLifeThroughTheApplicationsLoop)
{
    InChild([] {
        HeadlessClient client;
        std::string cfg = client.home.dir().write(
            "vm/guest.rux",
            "config.version = \"8\"\nvirtualHW.version = \"7\"\ndisplayName = \"guest\"\n");
        gProcessLog = client.home.dir().file("vm/ombrix.log");

        QuibHandle host = ResultOf(ConnectApp(client.app, 3, NULL, 0x2203, client.hostServices));
        QuibHandle vm = ResultOf(QuibVM_OpenEx(host, cfg.c_str(), QUIB_VMOPEN_MOUNT_VM_IN_DUDO,
                                               NULL, 0, NULL, 0, NULL, NULL));
        // The open put the VM in the host services' care: its process starts with the tools.
        const char *switches[] = {"-s", "ombrix.test.toolsState=running", NULL};
        CHILD_CHECK(VMHS_SetVMArgs(client.hostServices, cfg.c_str(), NULL, switches) == DUDO_S_OK);

        CHILD_CHECK(Finish(QuibVM_PowerOn(vm, 0, 0, NULL, NULL)) == QUIB_OK);
        pid_t pid = ProcessIdFromLog(gProcessLog);
        CHILD_CHECK(pid > 0 && !ProcessEnded(pid));
        CHILD_CHECK(Finish(QuibVM_WaitForToolsInGuest(vm, 30, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_LoginInGuest(vm, "user", "secret", 0, NULL, NULL)) == QUIB_OK);

        QuibHandle snapshot =
            ResultOf(QuibVM_CreateSnapshot(vm, kSnapshotName, "", 0, 0, NULL, NULL), true);
        int32 uid = -1;
        CHILD_CHECK(Quib_GetProperties(snapshot, QUIB_PROPERTY_SNAPSHOT_UID, &uid, 0) == QUIB_OK);
        SnapshotInfo *info = NULL;
        CHILD_CHECK(Snapshot_GetSnapshotInfo(cfg.c_str(), NULL, NULL, &info) == 0);
        CHILD_CHECK(info->numSnapshots == 1 && info->entries[0].uid == uid &&
                    std::string(info->entries[0].displayName) == kSnapshotName);
        Snapshot_FreeSnapshotInfo(info);
        int32 roots = -1;
        CHILD_CHECK(QuibVM_GetNumRootSnapshots(vm, &roots) == QUIB_OK && roots == 1);
        Quib_ReleaseHandle(snapshot);

        std::string original =
            client.home.dir().write("host/original.txt", std::string(200000, 'x') + "the end\n");
        std::string digest = client.home.dir().file("host/digest.txt");
        CHILD_CHECK(Finish(QuibVM_CopyFileFromHostToGuest(vm, original.c_str(), "/in.txt", 0, 0,
                                                          NULL, NULL)) == QUIB_OK);
        QuibHandle run =
            QuibVM_RunProgramInGuest(vm, "/usr/bin/sha1sum", "/in.txt /sum.txt", 0, 0, NULL, NULL);
        CHILD_CHECK(WaitOnSelectable(run) == QUIB_OK);
        int32 exitCode = -1;
        CHILD_CHECK(Quib_GetProperties(run, 3018, &exitCode, 0) == QUIB_OK && exitCode == 0);
        Quib_ReleaseHandle(run);
        CHILD_CHECK(Finish(QuibVM_CopyFileFromGuestToHost(vm, "/sum.txt", digest.c_str(), 0, 0,
                                                          NULL, NULL)) == QUIB_OK);
        std::string sum = Sha1Sum(original);
        CHILD_CHECK(sum.size() == 40 && ombrix::test::ReadFile(digest).substr(0, 40) == sum);

        CHILD_CHECK(Finish(QuibVM_PowerOff(vm, 0, NULL, NULL)) == QUIB_OK);
        for (int turn = 0; turn < 600 && !ProcessEnded(pid); turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
        }
        CHILD_CHECK(ProcessEnded(pid));

        Quib_ReleaseHandle(vm);
        QuibHost_Disconnect(host);
        CHILD_CHECK(Quib_IsHandleDeleted(host) && Quib_GetConnectedHostCount() == 0);
    });
}

}  // namespace
