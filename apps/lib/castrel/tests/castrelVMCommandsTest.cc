// VM-level commands: debugger and record/replay replies put into the job (or refused when they
// do not hold their lengths), and shared folders set in the ".rux" file of a VM that is off.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelConnectedVM.h"
#include "castrelTestEngine.h"
#include "castrelVMEvents.h"
#include "syscallTrace.h"

using namespace castrel_test;

namespace {

// Drives the operations against a scripted VM process: a case starts one, reads the request it put
// on the socket, sends the row's reply and checks how the job ends. One connection serves all the
// rows in turn, so a refused reply must also leave it fit for the next request.
TEST(VMCommandsTest, DebuggerAndRecordReplayRepliesInTheJob)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        const uint8 command[] = {'b', 't'};
        // The second word is the output's length, and the six bytes of "frames" follow it, so this
        // reply holds what it announces. The failing row sends Words({0, 60}), which announces 60
        // bytes and carries none.
        Bytes output = Words({0, 6});
        output.insert(output.end(), {'f', 'r', 'a', 'm', 'e', 's'});
        struct Case {
            const char *name;
            std::function<QuibHandle()> start;
            uint32 op;
            uint32 requestLength;
            QuibError replyError;
            Bytes replyBody;
            // When the VM process reports an error, the job ends with that same code: 3001 stays
            // 3001 although the body is empty. With QUIB_OK an empty body is itself the error.
            QuibError jobError;
            const char *output;  // JOB_RESULT_COMMAND_OUTPUT, or nullptr
        } cases[] = {
            {"attach", [&] { return QuibVM_AttachDebugger(t.handle, 3, 0, NULL, NULL); }, 140, 59,
             QUIB_OK, Words({0}), QUIB_OK, nullptr},
            {"command with its output",
             [&] { return QuibVM_SendDebuggerCommand(t.handle, 0, 0, command, 2, NULL, NULL); },
             142, 65, QUIB_OK, output, QUIB_OK, "frames"},
            {"output longer than the reply",
             [&] { return QuibVM_SendDebuggerCommand(t.handle, 0, 0, command, 2, NULL, NULL); },
             142, 65, QUIB_OK, Words({0, 60}), QUIB_E_INVALID_MESSAGE_BODY, nullptr},
            {"record state", [&] { return QuibVM_GetRecordState(t.handle, 0, 0, NULL, NULL); }, 143,
             59, QUIB_OK, Words({0}), QUIB_OK, nullptr},
            {"replay state list past the reply",
             [&] { return QuibVM_SetReplayState(t.handle, 0, 0, NULL, NULL); }, 147, 59, QUIB_OK,
             Words({1000}), QUIB_E_INVALID_MESSAGE_BODY, nullptr},
            {"reply without a body",
             [&] { return QuibVM_DetachDebugger(t.handle, 0, 0, NULL, NULL); }, 141, 59, QUIB_OK,
             Bytes(), QUIB_E_INVALID_MESSAGE_BODY, nullptr},
            {"refused by the VM process",
             [&] { return QuibVM_RemoveRecordState(t.handle, 0, 0, NULL, NULL); }, 145, 59, 3001,
             Bytes(), 3001, nullptr},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = c.start();
            Bytes request = t.ReadRequest();
            // The 32-bit operation code sits at byte 23. Checking it before the reply is sent
            // shows that the right call produced the request.
            CHILD_CHECK(request.size() == c.requestLength && At32(request, 23) == c.op);
            t.Reply(request, c.replyError, c.replyBody);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.jobError);
            if (c.output != nullptr) {
                char *text = NULL;
                CHILD_CHECK(Quib_GetProperties(job, 3005, &text, 0) == QUIB_OK);
                CHILD_CHECK(text != NULL && strcmp(text, c.output) == 0);
                free(text);
            }
            Quib_ReleaseHandle(job);
        }
    });
}

const char kConfig[] = "config.version = \"8\"\nvirtualHW.version = \"7\"\n";

// The rows share one file and depend on their order. The first adds the key and the second turns
// it to "TRUE"; the last three then ask to enable, so a write that should not happen would change
// the file.
TEST(VMCommandsTest, SharedFoldersOfAVMThatIsOffGoIntoTheConfigFile)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::SandboxHome home;
        TestVM t;
        std::string cfg = home.dir().write("vm/a.rux", kConfig);
        t.vm->ruxFileName = strdup(cfg.c_str());
        struct Case {
            const char *name;
            Bool enabled;
            uint32 recordReplayState;
            bool failWrite;
            QuibError error;
            const char *line;  // expected in the file; nullptr: the file is unchanged
        } cases[] = {
            {"enable", TRUE, 0, false, QUIB_OK, "isolation.tools.hgfs.disable = \"FALSE\""},
            {"disable", FALSE, 0, false, QUIB_OK, "isolation.tools.hgfs.disable = \"TRUE\""},
            {"file cannot be replaced", TRUE, 0, true, QUIB_E_FILE_ERROR, nullptr},
            {"recording", TRUE, 1, false, QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING, nullptr},
            {"replaying", TRUE, 2, false, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY, nullptr},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            std::string before = ombrix::test::ReadFile(cfg);
            // Set for every row, so that the recording state of one does not carry over into the
            // next.
            t.vm->ownRuntime.recordReplayState = c.recordReplayState;
            QuibHandle job;
            {
                // The recorder lives just for the call. The forced rename failure therefore
                // reaches the write only if QuibVM_EnableSharedFolders does it before returning,
                // not later in the pump.
                ombrix::test::SyscallRecorder recorder;
                if (c.failWrite) {
                    recorder.trace().failRenameOf = "a.rux";
                }
                job = QuibVM_EnableSharedFolders(t.handle, c.enabled, 0, NULL, NULL);
            }
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
            std::string after = ombrix::test::ReadFile(cfg);
            if (c.line == nullptr) {
                CHILD_CHECK(after == before);
            } else {
                std::string grep;
                // -F takes the dots in the key literally and -x wants the whole line. The count
                // must be 1, so a key appended a second time with the same value would fail as
                // "2".
                CHILD_CHECK(ombrix::test::RunCommand(
                                std::string("grep -c -x -F '") + c.line + "' " + cfg, &grep) == 0);
                CHILD_CHECK(grep == "1\n");
            }
        }
    });
}

TEST(VMCommandsTest, SharedFoldersOfARunningVMGoToItsProcess)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        QuibHandle job = QuibVM_EnableSharedFolders(t.handle, TRUE, 0x11, NULL, NULL);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(request.size() == 56 && At32(request, 23) == 100);
        // The fixed part of a request is 51 bytes, as the bodiless one in the hot-add test shows.
        // Here the flag takes byte 51 and the options 0x11 take bytes 52 to 55, which gives the 56
        // checked above.
        CHILD_CHECK(request[51] == 1 && At32(request, 52) == 0x11);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        // 0x7777 was not handed out by the engine; cancelling for it must still report success.
        CHILD_CHECK(QuibVM_CancelOps(0x7777, 0, 0) == QUIB_OK);
    });
}

// An operation cancelled while its request still waits in the socket's queue: the request
// goes out whole, from memory the operation no longer owns.
TEST(VMCommandsTest, ARequestQueuedWhenItsOperationIsCancelledIsSentWhole)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        QuibHandle job = QuibVM_EnableSharedFolders(t.handle, TRUE, 0x11, NULL, NULL);
        // Cancelled before the test has read from the socket, and no reply is ever sent, so it is
        // the cancel that ends the job.
        CHILD_CHECK(QuibVM_CancelOps(t.handle, 0, 0) == QUIB_OK);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_CANCELLED);
        Quib_ReleaseHandle(job);
        // Read after the job is released, so the bytes cannot depend on anything the job kept
        // alive.
        Bytes request = t.ReadRequest();
        CHILD_CHECK(request.size() == 56 && At32(request, 23) == 100);
        CHILD_CHECK(request[51] == 1 && At32(request, 52) == 0x11);
    });
}

int devicesRefreshed = 0;
void CountRefresh(QuibHandle, int32, QuibHandle, void *)
{
    devicesRefreshed++;
}

TEST(VMCommandsTest, HotAddedMemoryRefreshesTheDeviceProperties)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        CHILD_CHECK(Quib_SubscribeToEvents(t.handle, 26, CountRefresh, NULL) == QUIB_OK);
        CastrelVMHotAddMemoryCallback(t.vm, NULL);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(request.size() == 51 && At32(request, 23) == 151 && (request[22] & 0x40));
        // The list's length, then one integer record: tools state 1.
        Bytes reply = Words({16, 152, 1, 4, 1});
        // 16 is the byte length of the four words after it. 152 is the property id that is read
        // back from the cache below, and the last word is its value.
        t.Reply(request, QUIB_OK, reply);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The event arrives through the poll loop, so the test has to run it. The deadline turns a
        // missing event into a failed check instead of a hang.
        while (devicesRefreshed == 0 && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        CHILD_CHECK(devicesRefreshed == 1);
        int32 tools = 0;
        CHILD_CHECK(QuibPropertyList_GetInteger(t.record->propertyCache, 152, 0, &tools) ==
                        QUIB_OK &&
                    tools == 1);
        // A VM without its socket asks nothing.
        t.vm->ownRuntime.automationAsyncSocket = NULL;
        // No operation may be left active, since without a socket no reply could ever finish it.
        CastrelVMHotAddMemoryCallback(t.vm, NULL);
        CHILD_CHECK(CastrelAsyncOp_ActiveCount() == 0);
    });
}

}  // namespace
