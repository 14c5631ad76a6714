// Working copies of a handle with an XML store: the link between original and copy, discarding,
// and the save with its pending steps and failures.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "castrelConnectedVM.h"
#include "castrelFile.h"
#include "castrelTestEngine.h"
#include "castrelVMEvents.h"
#include "castrelWorkingCopy.h"

using namespace castrel_test;

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Lines(const std::string &text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

std::set<std::string> Minus(const std::set<std::string> &a, const std::set<std::string> &b)
{
    std::set<std::string> out;
    for (const std::string &line : a) {
        if (!b.count(line)) {
            out.insert(line);
        }
    }
    return out;
}

// What the test type's hooks do.
struct Hooks {
    bool commitPending = false;
    bool dropCopyStore = false;
    int reloads = 0;
} gHooks;

QuibError TestCommit(CastrelHandleState *copy, int, Bool *pending)
{
    if (gHooks.dropCopyStore) {
        CastrelFile_Release(copy->xmlFile);
        copy->xmlFile = NULL;
    }
    *pending = gHooks.commitPending;
    return QUIB_OK;
}

QuibError TestReload(CastrelHandleState *, Bool *)
{
    gHooks.reloads++;
    return QUIB_OK;
}

// A handle of a type with an XML store, its store in a file of its own; the team type serves,
// with the test's hooks in its table.
struct StoredHandle {
    StoredHandle()
    {
        CastrelHandleOps &ops = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VMTEAM)->ops;
        ops.commitWorkingCopy = TestCommit;
        ops.reloadState = TestReload;
        ops.afterOriginalSaved = NULL;  // a bare store: no team members to reload
        ops.initWorkingCopy = NULL;     // nor a team state to copy or discard
        ops.discardWorkingCopy = NULL;
        path = home.dir().file("team.ruxf");
        CastrelFile *store = NULL;
        CHILD_CHECK(CastrelFile_Create(path.c_str(), NULL, 4, &store) == QUIB_OK);
        CHILD_CHECK(CastrelFile_Save(store) == QUIB_OK);
        record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VMTEAM, store, NULL, &handle);
        CastrelFile_Release(store);
        CHILD_CHECK(record != NULL);
    }
    ombrix::test::SandboxHome home;
    std::string path;
    QuibHandle handle = 0;
    CastrelHandleState *record = NULL;
};

// A copy made through the job; 0 with *outErr set when the job failed.
QuibHandle CopyOf(QuibHandle handle, int32 options, QuibError *outErr = NULL)
{
    QuibHandle job = Quib_CreateWorkingCopy(handle, options, NULL, NULL);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    QuibHandle copy = 0;
    if (err == QUIB_OK) {
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &copy, 0) == QUIB_OK);
    }
    Quib_ReleaseHandle(job);
    if (outErr != NULL) {
        *outErr = err;
    }
    return copy;
}

QuibError Save(QuibHandle copy)
{
    QuibHandle job = Quib_SaveWorkingCopy(copy, NULL, NULL);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

void SetNote(QuibHandle copy, const char *text)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_ANY, NULL);
    CHILD_CHECK(CastrelFile_SetStringValue(record->xmlFile, NULL, "Note", 0, text) == QUIB_OK);
}

// A read-only copy may sit beside the writable one but never be saved; a second writable copy
// and a copy of a copy are refused.
TEST(CastrelWorkingCopyTest, ReadOnlyCopiesBesideTheWritableOne)
{
    InChild([] {
        InlineEngine engine;
        StoredHandle original;
        QuibHandle writable = CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE);
        CHILD_CHECK(writable != 0 && Quib_IsWorkingCopy(writable));
        CHILD_CHECK(original.record->workingCopy->handleId == writable);
        QuibError err = QUIB_OK;
        CHILD_CHECK(CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE, &err) == 0 &&
                    err == QUIB_E_WORKING_COPY_EXISTS);
        QuibHandle readOnly = CopyOf(original.handle, QUIB_WORKING_COPY_READ_ONLY);
        CHILD_CHECK(readOnly != 0 && original.record->workingCopy->handleId == writable);
        CHILD_CHECK(Save(readOnly) == QUIB_E_FAIL);
        CHILD_CHECK(CopyOf(writable, QUIB_WORKING_COPY_READ_ONLY, &err) == 0 && err == 7005);
        CHILD_CHECK(CopyOf(readOnly, QUIB_WORKING_COPY_WRITABLE, &err) == 0 && err == 7005);
        QuibHandle back = Quib_GetOriginalHandle(readOnly);
        CHILD_CHECK(back == original.handle);
        Quib_ReleaseHandle(back);
        CHILD_CHECK(Quib_GetOriginalHandle(original.handle) == 0);
    });
}

// Discarding the writable copy frees the original for a new one; a handle that is no copy
// cannot be discarded or saved (7004), and a type without a store has no copies.
TEST(CastrelWorkingCopyTest, DiscardFreesTheLink)
{
    InChild([] {
        InlineEngine engine;
        StoredHandle original;
        QuibHandle copy = CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE);
        int32 refsWithCopy = Quib_GetHandleRefCount(original.handle);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        CHILD_CHECK(original.record->workingCopy == NULL);
        CHILD_CHECK(Quib_GetHandleRefCount(original.handle) == refsWithCopy - 1);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(copy);
        QuibHandle next = CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE);
        CHILD_CHECK(next != 0);
        CHILD_CHECK(Quib_DiscardWorkingCopy(original.handle) == QUIB_E_NEEDS_WORKING_COPY);
        CHILD_CHECK(Save(original.handle) == QUIB_E_NEEDS_WORKING_COPY);
        QuibHandle segment = 0;
        CHILD_CHECK(CastrelAllocateHandle(CASTREL_HANDLE_TYPE_LAN_SEGMENT, NULL, NULL, &segment));
        QuibError err = QUIB_OK;
        CHILD_CHECK(CopyOf(segment, QUIB_WORKING_COPY_WRITABLE, &err) == 0 &&
                    err == QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE);
    });
}

// A commit step that reports pending stops the save at state 3; the next continuation takes it
// to the end: the store reaches the original's file, both handles are idle and unlinked.
TEST(CastrelWorkingCopyTest, APendingSaveResumesAtStateThree)
{
    InChild([] {
        InlineEngine engine;
        StoredHandle original;
        gHooks.commitPending = true;
        QuibHandle copy = CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE);
        SetNote(copy, "kept");
        QuibHandle job = Quib_SaveWorkingCopy(copy, NULL, NULL);
        CastrelHandleState *copyRecord =
            CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_ANY, NULL);
        CHILD_CHECK(copyRecord->changeState == CASTREL_CHANGE_SAVE_RUNNING_VM);
        Bool done = TRUE;
        CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done);
        CHILD_CHECK(ReadFile(original.path).find("kept") == std::string::npos);
        RUXI_ContinueHandleAsyncSave(copyRecord, QUIB_OK);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(ReadFile(original.path).find("kept") != std::string::npos);
        CHILD_CHECK(gHooks.reloads == 1);
        CHILD_CHECK(copyRecord->changeState == CASTREL_CHANGE_IDLE);
        CHILD_CHECK(original.record->changeState == CASTREL_CHANGE_IDLE);
        CHILD_CHECK(original.record->workingCopy == NULL && copyRecord->original == NULL);
        CHILD_CHECK(Save(copy) == QUIB_E_NEEDS_WORKING_COPY);
        CHILD_CHECK(CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE) != 0);
    });
}

// A save that fails leaves the original's file as it was, both handles idle and unlinked, and
// the job with the error.
TEST(CastrelWorkingCopyTest, AFailedSaveLeavesTheOriginal)
{
    struct Case {
        const char *name;
        bool dropCopyStore;      // the store copy of state 4 fails
        QuibError continuation;  // what the pending commit step reports
        QuibError expected;
    } cases[] = {
        {"store copy fails", true, QUIB_OK, QUIB_E_FAIL},
        {"pending step fails", false, QUIB_E_DUDO, QUIB_E_DUDO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            StoredHandle original;
            std::string before = ReadFile(original.path);
            gHooks.commitPending = true;
            gHooks.dropCopyStore = c.dropCopyStore;
            QuibHandle copy = CopyOf(original.handle, QUIB_WORKING_COPY_WRITABLE);
            SetNote(copy, "lost");
            CastrelHandleState *copyRecord =
                CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_ANY, NULL);
            QuibHandle job = Quib_SaveWorkingCopy(copy, NULL, NULL);
            RUXI_ContinueHandleAsyncSave(copyRecord, c.continuation);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.expected);
            Quib_ReleaseHandle(job);
            CHILD_CHECK(ReadFile(original.path) == before);
            CHILD_CHECK(copyRecord->changeState == CASTREL_CHANGE_IDLE);
            CHILD_CHECK(original.record->changeState == CASTREL_CHANGE_IDLE);
            CHILD_CHECK(original.record->workingCopy == NULL && copyRecord->original == NULL);
            CHILD_CHECK(gHooks.reloads == 0);
        });
    }
}

// A VM's copy saves through the host services' setCfgState command: the configuration file
// gains exactly the edited keys, the rest stays as it was, and the VM's handle stays usable.
TEST(CastrelWorkingCopyTest, AVMSaveChangesExactlyTheEditedKeys)
{
    InChild([] {
        HostedVM hosted;
        std::string before = ReadFile(hosted.cfg);
        QuibHandle copy = CopyOf(hosted.handle, QUIB_WORKING_COPY_WRITABLE);
        CHILD_CHECK(copy != 0);
        CastrelHandleState *copyRecord =
            CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_VM, NULL);
        CHILD_CHECK(copyRecord->writePath != NULL &&
                    strstr(copyRecord->writePath, "op/setCfgState") != NULL);
        CHILD_CHECK(Quib_SetProperties(copy, 110, "saved note", 108, "renamed", 0) == QUIB_OK);
        CHILD_CHECK(Save(copy) == QUIB_OK);
        std::set<std::string> now = Lines(ReadFile(hosted.cfg));
        std::set<std::string> old = Lines(before);
        std::set<std::string> added = Minus(now, old);
        std::set<std::string> removed = Minus(old, now);
        CHILD_CHECK(added.count("annotation = \"saved note\"") == 1);
        CHILD_CHECK(added.count("displayName = \"renamed\"") == 1);
        CHILD_CHECK(added.size() == 2);
        CHILD_CHECK(removed.size() == 1 && removed.count("displayName = \"guest\"") == 1);
        // The command is gone with the save, and the original takes a new copy.
        CHILD_CHECK(copyRecord->writePath == NULL);
        CHILD_CHECK(
            CastrelSDKGetHandleState(hosted.handle, CASTREL_HANDLE_TYPE_VM, NULL)->workingCopy ==
            NULL);
        Quib_ReleaseHandle(copy);
        QuibHandle next = CopyOf(hosted.handle, QUIB_WORKING_COPY_WRITABLE);
        CHILD_CHECK(next != 0);
        CHILD_CHECK(Quib_DiscardWorkingCopy(next) == QUIB_OK);
        Quib_ReleaseHandle(next);
        CHILD_CHECK(Lines(ReadFile(hosted.cfg)) == now);
    });
}

// A VM without a DUDO tree sends no command: its save goes on at once and ends with the copy's
// store in the original's companion file.
TEST(CastrelWorkingCopyTest, AVMWithoutATreeSavesItsStoreAtOnce)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        InlineEngine engine;
        std::string cfg = home.dir().write("vm/plain.rux", "config.version = \"8\"\n");
        std::string xml = home.dir().file("vm/plain.ruxf");
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
        QuibHandle copy = CopyOf(vm, QUIB_WORKING_COPY_WRITABLE);
        CastrelHandleState *copyRecord =
            CastrelSDKGetHandleState(copy, CASTREL_HANDLE_TYPE_VM, NULL);
        CHILD_CHECK(copyRecord->writeContext == NULL && copyRecord->writePath == NULL);
        SetNote(copy, "from the copy");
        CHILD_CHECK(Save(copy) == QUIB_OK);
        CHILD_CHECK(ReadFile(xml).find("from the copy") != std::string::npos);
        Quib_ReleaseHandle(copy);
        Quib_ReleaseHandle(vm);
    });
}

// A job of a VM's working copy goes out on the original's connection and its reply, read there,
// finishes it with its result. The original's job behind it shows the copy's reply was read;
// the discard afterwards locks the copy before the original.
TEST(CastrelWorkingCopyTest, AJobOfAVMCopyFinishesWithItsReply)
{
    InChild([] {
        InlineEngine engine;
        ConnectedVM t;
        QuibHandle copy = CopyOf(t.handle, QUIB_WORKING_COPY_WRITABLE);
        CHILD_CHECK(copy != 0 && Quib_IsWorkingCopy(copy));
        const uint8 command[] = {'b', 't'};
        Bytes output = Words({0, 6});
        output.insert(output.end(), {'f', 'r', 'a', 'm', 'e', 's'});
        struct Case {
            const char *name;
            QuibError replyError;
            Bytes replyBody;
            const char *output;  // JOB_RESULT_COMMAND_OUTPUT, or nullptr
        } cases[] = {
            {"output", QUIB_OK, output, "frames"},
            {"refused by the VM process", 3001, Bytes(), nullptr},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle copyJob = QuibVM_SendDebuggerCommand(copy, 0, 0, command, 2, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(request.size() == 65 && At32(request, 23) == 142);
            t.Reply(request, c.replyError, c.replyBody);
            QuibHandle behind = QuibVM_AttachDebugger(t.handle, 3, 0, NULL, NULL);
            Bytes second = t.ReadRequest();
            CHILD_CHECK(second.size() == 59 && At32(second, 23) == 140);
            t.Reply(second, QUIB_OK, Words({0}));
            PumpUntilDone(behind);
            CHILD_CHECK(QuibJob_GetError(behind) == QUIB_OK);
            Quib_ReleaseHandle(behind);
            Bool done = FALSE;
            CHILD_CHECK(QuibJob_CheckCompletion(copyJob, &done) == QUIB_OK && done);
            CHILD_CHECK(QuibJob_GetError(copyJob) == c.replyError);
            if (c.output != nullptr) {
                char *text = NULL;
                CHILD_CHECK(Quib_GetProperties(copyJob, 3005, &text, 0) == QUIB_OK);
                CHILD_CHECK(text != NULL && strcmp(text, c.output) == 0);
                free(text);
            }
            Quib_ReleaseHandle(copyJob);
        }
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(t.record->workingCopy == NULL);
    });
}

}  // namespace
