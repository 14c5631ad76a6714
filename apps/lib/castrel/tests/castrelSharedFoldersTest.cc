// Shared folders of a VM: through the VM process stand-in when it runs, through configuration
// requests applied to the ".rux" file when it does not.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelSharedFolders.h"
#include "castrelTestEngine.h"

using namespace castrel_test;

namespace {

// Writing to a stream socket whose other end is closed raises SIGPIPE, which ends the process by
// default. With the signal ignored the write fails with EPIPE instead. The initialiser runs before
// main starts any test, and a forked child inherits the setting.
const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Runs the loop until the job ends, then reads its error and releases it. The error has to be read
// before the release. The job handle is used up, so a test that also wants results cannot go
// through here.
QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Does the steps of Finish by hand, because the count is a property of the job and has to be read
// before the job is released. The preset -1 keeps an unwritten count apart from a true 0.
int32 Count(QuibHandle vm)
{
    QuibHandle job = QuibVM_GetNumSharedFolders(vm, NULL, NULL);
    PumpUntilDone(job);
    int32 count = -1;
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_SHARED_FOLDER_COUNT, &count, 0) == QUIB_OK);
    Quib_ReleaseHandle(job);
    return count;
}

// The outcome of one state request. The flags of -1 and the false hasResults stay in place when
// the job carried no results, so a test can tell that from a share with flags 0.
struct ShareState {
    QuibError error = QUIB_OK;
    std::string name;
    std::string host;
    int32 flags = -1;
    bool hasResults = false;
};

// Unlike Count, this does not insist on success: the error goes into the result, so tests can ask
// for an index past the end or for a broken reply. The results count as present when the call
// succeeds and a name came back.
ShareState State(QuibHandle vm, int32 index)
{
    QuibHandle job = QuibVM_GetSharedFolderState(vm, index, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    ShareState state;
    state.error = QuibJob_GetError(job);
    char *name = NULL;
    char *host = NULL;
    if (Quib_GetProperties(job, JOB_RESULT_ITEM_NAME, &name, JOB_RESULT_SHARED_FOLDER_HOST, &host,
                           JOB_RESULT_SHARED_FOLDER_FLAGS, &state.flags, 0) == QUIB_OK &&
        name != NULL) {
        state.hasResults = true;
        state.name = name;
        state.host = host != NULL ? host : "";
    }
    // The strings are copied into the result above, and the originals belong to the caller. Both
    // start as NULL, so freeing them is also right when nothing was returned.
    free(name);
    free(host);
    Quib_ReleaseHandle(job);
    return state;
}

// A file that cannot be opened gives an empty text, so any check for a line in it fails instead of
// passing by accident.
std::string ConfigText(const std::string &path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Has(const std::string &text, const std::string &needle)
{
    return text.find(needle) != std::string::npos;
}

// A VM whose automation socket is one end of a pair: the test reads what the VM process would.
struct SocketVM : TestVM {
    // The VM gets one end of the pair as its automation socket and the test keeps the other.
    // Feature bit 0x01 has to be set by hand, since the shared folder calls end with
    // QUIB_E_NOT_SUPPORTED without it.
    SocketVM()
    {
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        int error = 0;
        vm->ownRuntime.automationAsyncSocket = AsyncSocket_AttachToFd(fds[0], NULL, &error);
        CHILD_CHECK(vm->ownRuntime.automationAsyncSocket != NULL);
        vm->supportedFeatures = 0x01;
        peer = fds[1];
    }
    // The next request; its length from its header.
    std::string Request()
    {
        std::string bytes;
        // The number of turns is bounded, so a request that does not come ends in a short result,
        // which fails the caller's size check, and not in a hang.
        for (int turn = 0; turn < 500; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            char buffer[4096];
            // The read must not block: the loop that moves the engine's work along runs in this
            // same thread and would stand still.
            ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                bytes.append(buffer, (size_t)got);
            }
            uint32 total = 0;
            // The total length is a 4-byte word at offset 6, so it can be read once 6 + 4 = 10
            // bytes are there. Until then the total stays 0 and the loop goes on.
            if (bytes.size() >= 10) {
                memcpy(&total, bytes.data() + 6, sizeof total);
            }
            // The total includes the header. A stream may deliver a request in pieces, so the text
            // is returned when at least that many bytes have arrived.
            if (total != 0 && bytes.size() >= total) {
                return bytes;
            }
        }
        return bytes;
    }
    int peer = -1;
};

// Reads a word at any offset. The copy is needed because offsets such as 23 and 51 are not aligned
// for a 32-bit read. The size is checked first, so a short request fails the check and is not read
// past its end.
uint32 WordAt(const std::string &bytes, size_t offset)
{
    uint32 word = 0;
    CHILD_CHECK(bytes.size() >= offset + 4);
    memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

// The request bodies, byte for byte after the 51-byte header.
TEST(CastrelSharedFoldersTest, RequestLayouts)
{
    InChild([] {
        InlineEngine engine;
        SocketVM vm;
        std::string dir = "/tmp";
        QuibHandle job = QuibVM_GetNumSharedFolders(vm.handle, NULL, NULL);
        std::string request = vm.Request();
        // Asking for the number of shares has no body: the whole request is the header, with the
        // operation in the word at offset 23.
        CHILD_CHECK(request.size() == 51 && WordAt(request, 23) == 41);
        Quib_ReleaseHandle(job);

        job = QuibVM_GetSharedFolderState(vm.handle, 0x1234, NULL, NULL);
        request = vm.Request();
        CHILD_CHECK(request.size() == 51 + 16 && WordAt(request, 23) == 42);
        // The body is four words at 51, 55, 59 and 63. The index sits in the second one, and
        // 0x1234 would also show a wrong byte order or a cut to one byte.
        CHILD_CHECK(WordAt(request, 51) == 0 && WordAt(request, 55) == 0x1234);
        CHILD_CHECK(WordAt(request, 59) == 0 && WordAt(request, 63) == 0);
        Quib_ReleaseHandle(job);

        // Each change on a VM of its own: a VM sends one change at a time.
        for (int32 op : {43, 45}) {
            // The change before got no reply and would keep its VM occupied, so a request for the
            // second operation on the same VM would wait and not reach the socket.
            SocketVM changed;
            job = QuibVMSetSharedFolderStateImpl(op, changed.handle, "share", dir.c_str(), 0x7,
                                                 NULL, NULL);
            request = changed.Request();
            // The fixed 14 bytes are three words (flags, name length, path length) and two
            // terminators. With "share" and "/tmp" that gives 51 + 14 + 5 + 4 = 74 bytes.
            CHILD_CHECK(request.size() == 51 + 14 + 5 + 4 && WordAt(request, 23) == (uint32)op);
            CHILD_CHECK(WordAt(request, 51) == 0x7 && WordAt(request, 55) == 5 &&
                        WordAt(request, 59) == 4);
            // The lengths sent do not count the terminators, but the bytes do include them: the
            // name takes 63 to 68 and the path starts at 69. The explicit 6 keeps the NUL in the
            // expected string.
            CHILD_CHECK(request.substr(63, 6) == std::string("share\0", 6));
            CHILD_CHECK(request.substr(69, 5) == std::string("/tmp\0", 5));
            Quib_ReleaseHandle(job);
        }

        SocketVM removed;
        job = QuibVM_RemoveSharedFolder(removed.handle, "share", 0x9, NULL, NULL);
        request = removed.Request();
        // Here the fixed part is four words and one terminator, 17 bytes, so the request has 51 +
        // 17 + 5 = 73. The name's length is in the third word and the name starts at 67, not at 63
        // as in the other changes.
        CHILD_CHECK(request.size() == 51 + 17 + 5 && WordAt(request, 23) == 44);
        CHILD_CHECK(WordAt(request, 51) == 0x9 && WordAt(request, 55) == 0 &&
                    WordAt(request, 59) == 5 && WordAt(request, 63) == 0);
        CHILD_CHECK(request.substr(67, 6) == std::string("share\0", 6));
        // A second change waits for the first one's reply.
        QuibHandle next = QuibVM_RemoveSharedFolder(removed.handle, "other", 0, NULL, NULL);
        // Nobody answers the first request in this test, so the second one is still queued when it
        // is looked at.
        CHILD_CHECK(removed.vm->delayedOps[0] != NULL);
        Quib_ReleaseHandle(next);
        Quib_ReleaseHandle(job);
    });
}

TEST(CastrelSharedFoldersTest, ThroughTheVMProcess)
{
    InChild([] {
        StandIn rux;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        // Writing the file also provides the folder docs, so the test has two existing host paths
        // to tell apart: the folder for adding the share, the file inside it for changing it.
        std::string docs = rux.home.dir().write("docs/readme", "x");
        std::string dir = rux.home.dir().file("docs");
        CHILD_CHECK(Count(vm) == 0);
        CHILD_CHECK(Finish(QuibVM_AddSharedFolder(vm, "Docs", dir.c_str(), 0x5, NULL, NULL)) ==
                    QUIB_OK);
        // The name differs from "Docs" in case alone and still counts as taken. The change and the
        // removal below rely on the same comparison when they use "DOCS" and "docs".
        CHILD_CHECK(Finish(QuibVM_AddSharedFolder(vm, "docs", docs.c_str(), 0, NULL, NULL)) ==
                    QUIB_E_ALREADY_EXISTS);
        CHILD_CHECK(Count(vm) == 1);
        ShareState state = State(vm, 0);
        CHILD_CHECK(state.error == QUIB_OK && state.name == "Docs" && state.host == dir);
        CHILD_CHECK(state.flags == 0x5);  // the whole word goes to the process and back
        CHILD_CHECK(Finish(QuibVM_SetSharedFolderState(vm, "DOCS", docs.c_str(), 0, NULL, NULL)) ==
                    QUIB_OK);
        state = State(vm, 0);
        CHILD_CHECK(state.host == docs && state.flags == 0);
        // One share exists, so index 1 is the first one past the end.
        CHILD_CHECK(State(vm, 1).error == QUIB_E_NOT_FOUND);
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(vm, "docs", 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Count(vm) == 0);
        Quib_ReleaseHandle(vm);
    });
}

TEST(CastrelSharedFoldersTest, ABrokenStateReplyGivesNoResults)
{
    for (const char *fault : {"short", "unterminated"}) {
        InChild([fault] {
            // The option tells the VM process which broken reply to give. It affects the state
            // reply: adding the share still succeeds, so index 0 exists and the error below cannot
            // mean that there is no such share.
            StandIn rux("", "", {std::string("ombrix.test.sharedFolderReply=") + fault});
            InlineEngine engine;
            QuibHandle vm = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
            std::string dir = rux.home.dir().file("vm");
            CHILD_CHECK(Finish(QuibVM_AddSharedFolder(vm, "vm", dir.c_str(), 0, NULL, NULL)) ==
                        QUIB_OK);
            ShareState state = State(vm, 0);
            CHILD_CHECK(state.error == QUIB_E_INVALID_MESSAGE_BODY);
            // The error alone is not enough: the job must not carry a name taken from the part of
            // the reply that could be read.
            CHILD_CHECK(!state.hasResults);
            Quib_ReleaseHandle(vm);
        });
    }
}

TEST(CastrelSharedFoldersTest, RefusedArguments)
{
    InChild([] {
        StandIn rux;
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        std::string dir = rux.home.dir().file("vm");
        std::string gone = rux.home.dir().file("gone");
        struct Case {
            const char *name;
            const char *host;
            QuibError expected;
        } cases[] = {
            {NULL, dir.c_str(), QUIB_E_INVALID_ARG},
            {"", dir.c_str(), QUIB_E_INVALID_ARG},
            {"a", NULL, QUIB_E_INVALID_ARG},
            {"a", "", QUIB_E_INVALID_ARG},
            {"\xc3\x28", dir.c_str(), QUIB_E_INVALID_UTF8_STRING},
            {"a", gone.c_str(), QUIB_E_FILE_NOT_FOUND},
        };
        // Adding and changing have to refuse in the same way. No share exists here, so a change
        // that looked up the name before testing its arguments would give another error. In the
        // bad name, \xc3 opens a two-byte UTF-8 sequence that \x28 cannot continue.
        for (const Case &c : cases) {
            CHILD_CHECK(Finish(QuibVM_AddSharedFolder(vm, c.name, c.host, 0, NULL, NULL)) ==
                        c.expected);
            CHILD_CHECK(Finish(QuibVM_SetSharedFolderState(vm, c.name, c.host, 0, NULL, NULL)) ==
                        c.expected);
        }
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(vm, "", 0, NULL, NULL)) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(Finish(QuibVM_GetSharedFolderState(vm, -1, NULL, NULL)) == QUIB_E_INVALID_ARG);
        // A live handle of the wrong type is an invalid argument too: the host is not a VM.
        CHILD_CHECK(Finish(QuibVM_GetNumSharedFolders(engine.host, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);

        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        // The bit is cleared in the open VM's state and put back right after the check. Without
        // that the replay check below would meet QUIB_E_NOT_SUPPORTED first.
        state->supportedFeatures &= ~0x01u;
        CHILD_CHECK(Finish(QuibVM_GetNumSharedFolders(vm, NULL, NULL)) == QUIB_E_NOT_SUPPORTED);
        state->supportedFeatures |= 0x01u;
        state->ruxConnection->recordReplayState |= 0x02;
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(vm, "a", 0, NULL, NULL)) ==
                    QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY);
        CHILD_CHECK(Count(vm) == 0);  // reads go on while replaying
        Quib_ReleaseHandle(vm);
    });
}

// Changes issued together run one after the other: the second waits for the first's request
// status, and the VM's busy bit is gone once the last one ended.
TEST(CastrelSharedFoldersTest, OfflineChangesGoToTheConfigurationOneAfterAnother)
{
    InChild([] {
        HostedVM hosted;
        std::string one = hosted.home.dir().write("one/f", "1");
        std::string two = hosted.home.dir().write("two/f", "2");
        // The second is refused as soon as its turn comes; the ones after it still run.
        QuibHandle jobs[] = {
            QuibVM_AddSharedFolder(hosted.handle, "One", one.c_str(), 0x4, NULL, NULL),
            QuibVM_AddSharedFolder(hosted.handle, "one", two.c_str(), 0, NULL, NULL),
            QuibVM_AddSharedFolder(hosted.handle, "Two", two.c_str(), 0, NULL, NULL),
            QuibVM_SetSharedFolderState(hosted.handle, "ONE", two.c_str(), 0, NULL, NULL),
        };
        // "one" equals "One" apart from case and is refused. The fourth change finds the first
        // share under "ONE", and it runs although the second one failed.
        const QuibError expected[] = {QUIB_OK, QUIB_E_ALREADY_EXISTS, QUIB_OK, QUIB_OK};
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, NULL);
        // The loop has not turned since the jobs were made, so the first change took the busy bit
        // already when it was issued.
        CHILD_CHECK(vm->mountFlags & CASTREL_VM_MOUNT_EXCLUSIVE_OP);
        CHILD_CHECK(vm->delayedOps[0] != NULL);  // the later three wait
        // Waits without releasing, because the job's error is read in the loop below, where Finish
        // finds it already ended.
        PumpUntilDone(jobs[0]);
        // The third now runs and holds the busy bit: a change issued now waits behind it.
        CHILD_CHECK(vm->mountFlags & CASTREL_VM_MOUNT_EXCLUSIVE_OP);
        for (size_t i = 0; i < std::size(jobs); i++) {
            CHILD_CHECK(Finish(jobs[i]) == expected[i]);
        }
        CHILD_CHECK(!(vm->mountFlags & CASTREL_VM_MOUNT_EXCLUSIVE_OP));
        CHILD_CHECK(vm->delayedOps[0] == NULL);

        std::string text = ConfigText(hosted.cfg);
        CHILD_CHECK(Has(text, "sharedFolder0.guestName = \"ONE\""));  // renamed as given
        // The fourth change replaced the path as well as the name, and its flags of 0 turned off
        // the write access that 0x4 had given. "Two" is share 1, not 2, since the refused change
        // took no place.
        CHILD_CHECK(Has(text, "sharedFolder0.hostPath = \"" + two + "\""));
        CHILD_CHECK(Has(text, "sharedFolder0.writeAccess = \"FALSE\""));
        CHILD_CHECK(Has(text, "sharedFolder1.guestName = \"Two\""));
        CHILD_CHECK(Count(hosted.handle) == 2);
        ShareState state = State(hosted.handle, 1);
        CHILD_CHECK(state.name == "Two" && state.host == two && state.flags == 0);

        CHILD_CHECK(Finish(QuibVM_AddSharedFolder(hosted.handle, "two", one.c_str(), 0, NULL,
                                                  NULL)) == QUIB_E_ALREADY_EXISTS);
        CHILD_CHECK(Finish(QuibVM_SetSharedFolderState(hosted.handle, "three", one.c_str(), 0, NULL,
                                                       NULL)) == QUIB_E_NOT_FOUND);
        // Removing an unknown name gives a different error from changing one:
        // QUIB_E_FILE_NOT_FOUND here, QUIB_E_NOT_FOUND above.
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(hosted.handle, "three", 0, NULL, NULL)) ==
                    QUIB_E_FILE_NOT_FOUND);
        CHILD_CHECK(State(hosted.handle, 2).error == QUIB_E_NOT_FOUND);
    });
}

// Past ten shares the element names are hexadecimal; removing one moves the later ones down.
TEST(CastrelSharedFoldersTest, RemovingASharePastTheTenthKeepsTheOrder)
{
    InChild([] {
        HostedVM hosted;
        std::string dir = hosted.home.dir().file("vm");
        const int kShares = 12;
        for (int i = 0; i < kShares; i++) {
            std::string name = "s" + std::to_string(i);
            // Each change is waited for before the next is issued, so share i gets index i. All of
            // them use the same host folder, which is allowed: it is the names that must differ.
            CHILD_CHECK(Finish(QuibVM_AddSharedFolder(hosted.handle, name.c_str(), dir.c_str(), 0,
                                                      NULL, NULL)) == QUIB_OK);
        }
        CHILD_CHECK(Count(hosted.handle) == kShares);
        // "S1" must take out "s1" and leave "s10" and "s11" alone, so the whole name is compared,
        // apart from case.
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(hosted.handle, "S1", 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_RemoveSharedFolder(hosted.handle, "s10", 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(Count(hosted.handle) == kShares - 2);
        std::vector<std::string> expected = {"s0", "s2", "s3", "s4", "s5",
                                             "s6", "s7", "s8", "s9", "s11"};
        for (size_t i = 0; i < expected.size(); i++) {
            CHILD_CHECK(State(hosted.handle, (int32)i).name == expected[i]);
        }
        std::string text = ConfigText(hosted.cfg);
        // "s11" starts at index 11, moves to 10 when "s1" goes and to 9 when "s10" goes. Ten
        // shares are left, with indexes 0 to 9, and that is the number the configuration has to
        // hold.
        CHILD_CHECK(Has(text, "sharedFolder9.guestName = \"s11\""));
        CHILD_CHECK(Has(text, "sharedFolder.maxNum = \"10\""));
    });
}

// A VM that is not mounted: reads have no configuration state to read, changes mount it for
// their own time only.
TEST(CastrelSharedFoldersTest, AnUnmountedVMIsMountedForTheChangeOnly)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        ombrix::test::ScopedEnv ruxPath{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
        // The home folder and the environment variable are set up before the engine starts, and
        // because they are declared first they also outlive it.
        InlineEngine engine(kMountingHost);
        std::string cfg =
            home.dir().write("vm/guest.rux", "config.version = \"8\"\nvirtualHW.version = \"7\"\n");
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
        CastrelHandleState *record = NULL;
        CastrelVMOfHandle(vm, &record);
        // A NULL context is how the record shows that the VM is not mounted. The checks after each
        // change look for it again.
        CHILD_CHECK(record->dudoContext == NULL);
        CHILD_CHECK(Finish(QuibVM_GetNumSharedFolders(vm, NULL, NULL)) == QUIB_E_DUDO);
        std::string dir = home.dir().file("vm");
        CHILD_CHECK(Finish(QuibVM_AddSharedFolder(vm, "vm", dir.c_str(), 0x4, NULL, NULL)) ==
                    QUIB_OK);
        // When the job has ended the mount has to be gone as well, its context and its path both,
        // although the change needed them to write the file.
        CHILD_CHECK(record->dudoContext == NULL && record->dudoPath == NULL);
        std::string text = ConfigText(cfg);
        CHILD_CHECK(Has(text, "sharedFolder0.guestName = \"vm\""));
        CHILD_CHECK(Has(text, "sharedFolder0.writeAccess = \"TRUE\""));
        // The host services let go of the configuration's lock after the unmount, on a later
        // turn of the loop: until then a new change is refused as locked.
        QuibError removed = QUIB_E_FILE_ALREADY_LOCKED;
        // The preset error lets the loop run the first time. It goes on as long as the lock is the
        // reason for the refusal: success or another error ends it at once, and the check below
        // then tells the two apart.
        for (int turn = 0; turn < 200 && removed == QUIB_E_FILE_ALREADY_LOCKED; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            removed = Finish(QuibVM_RemoveSharedFolder(vm, "VM", 0, NULL, NULL));
        }
        CHILD_CHECK(removed == QUIB_OK);
        CHILD_CHECK(Has(ConfigText(cfg), "sharedFolder.maxNum = \"0\""));
        CHILD_CHECK(record->dudoContext == NULL);
        Quib_ReleaseHandle(vm);
    });
}

}  // namespace
