// Guest login and the guest operations: their requests byte by byte and their replies on a
// socket pair the test plays the VM process on.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "base64.h"
#include "castrelCallback.h"
#include "castrelConnectedVM.h"
#include "castrelGuestLogin.h"
#include "castrelGuestOps.h"
#include "castrelPropDefs.h"
#include "castrelProperties.h"
#include "castrelPropertyListCommon.h"
#include "castrelTestEngine.h"
#include "crypto.h"
#include "cryptoHash.h"

using namespace castrel_test;

namespace {

const uint32 kToolsRunning = 2;

// A connected VM whose guest tools run.
struct GuestVM : ConnectedVM {
    GuestVM()
    {
        record->propertyCacheMask = CASTREL_STORAGE_CACHE_GUEST;
        vm->ownRuntime.powerState = CASTREL_VM_POWERED_ON;
        QuibPropertyList_SetInteger(record->propertyCache, 152, kToolsRunning);
    }
    // Answers with a body and response flags.
    void ReplyWith(const Bytes &request, QuibError error, const Bytes &body, uint32 flags)
    {
        uint32 total = 0;
        QuibCommandResponseHeader *reply =
            QuibMsg_CreateResponse((const QuibCommandRequestHeader *)request.data(), error, 0,
                                   (uint32)body.size(), (const char *)body.data(), &total);
        reply->responseFlags |= flags;
        CHILD_CHECK(send(peer, reply, total, 0) == (ssize_t)total);
        free(reply);
    }
    bool NothingSent()
    {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        struct pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

const uint32 kOpCodeAt = 23;
const uint32 kCommonFlagsAt = 22;
const uint32 kRequestFlagsAt = 27;
const uint32 kCredentialTypeAt = 47;

Bytes Body(const Bytes &request)
{
    uint32 bodyLength = At32(request, 14);
    return Bytes(request.begin() + 51, request.begin() + 51 + bodyLength);
}

std::string Credential(const Bytes &request)
{
    uint32 at = 51 + At32(request, 14);
    uint32 length = At32(request, 18);
    return length > 1 ? std::string((const char *)request.data() + at, length - 1) : "";
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes TextBytes(const std::string &text)
{
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

Bytes Int64Bytes(int64 value)
{
    Bytes b(8);
    memcpy(b.data(), &value, 8);
    return b;
}

Bytes SerializedList(const std::function<void(QuibPropertyList *)> &fill)
{
    QuibPropertyList list;
    memset(&list, 0, sizeof list);
    fill(&list);
    size_t size = 0;
    char *bytes = NULL;
    CHILD_CHECK(QuibPropertyList_Serialize(&list, FALSE, &size, &bytes) == QUIB_OK);
    Bytes out(bytes, bytes + size);
    free(bytes);
    QuibPropertyList_Clear(&list);
    return out;
}

int32 BoolResult(QuibHandle job, int id)
{
    Bool value = 5;
    return Quib_GetProperties(job, id, &value, 0) == QUIB_OK ? (int32)value : -1;
}

std::string StringResult(QuibHandle job, int id)
{
    char *text = NULL;
    if (Quib_GetProperties(job, id, &text, 0) != QUIB_OK || text == NULL) {
        return "(none)";
    }
    std::string value = text;
    free(text);
    return value;
}

int32 CachedInt(GuestVM &t, int32 id)
{
    int32 value = -1;
    QuibPropertyList_GetInteger(t.record->propertyCache, id, 0, &value);
    return value;
}

// The program-run reply table: exit code, elapsed time and the process id only when the
// body holds it and the flag says so.
TEST(CastrelGuestOpsTest, ProgramRunReplies)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        Bytes withPid = Concat({Words({7, 30, 0}), Int64Bytes(4242), Bytes(8, 0)});
        struct Case {
            const char *name;
            QuibError replyError;
            Bytes body;
            uint32 flags;
            QuibError error;
            int32 elapsed, exitCode;
            bool hasPid;
            int64 pid;
        } cases[] = {
            {"empty body", QUIB_OK, Bytes(), 0x2, QUIB_OK, 0, 0, false, 0},
            {"11 bytes", QUIB_OK, Bytes(11, 1), 0x2, QUIB_E_INVALID_MESSAGE_BODY, 0, 0, true, -1},
            {"12 bytes", QUIB_OK, Words({7, 30, 0}), 0x2, QUIB_OK, 30, 7, true, -1},
            {"27 bytes", QUIB_OK, Bytes(withPid.begin(), withPid.end() - 1), 0x2, QUIB_OK, 30, 7,
             true, -1},
            {"28 bytes without the flag", QUIB_OK, withPid, 0, QUIB_OK, 30, 7, true, -1},
            {"28 bytes with the flag", QUIB_OK, withPid, 0x2, QUIB_OK, 30, 7, true, 4242},
            {"error reply", QUIB_E_FILE_NOT_FOUND, withPid, 0x2, QUIB_E_FILE_NOT_FOUND, 0, 0, true,
             -1},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = QuibVM_RunProgramInGuest(t.handle, "/bin/x", NULL, 0, 0, NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_RUN_PROGRAM);
            t.ReplyWith(request, c.replyError, c.body, c.flags);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            int32 elapsed = -5, exitCode = -5;
            CHILD_CHECK(Quib_GetProperties(job, 3017, &elapsed, 3018, &exitCode, 0) == QUIB_OK);
            CHILD_CHECK(elapsed == c.elapsed && exitCode == c.exitCode);
            int64 pid = 0;
            QuibError pidErr = Quib_GetProperties(job, 3051, &pid, 0);
            CHILD_CHECK((pidErr == QUIB_OK) == c.hasPid);
            CHILD_CHECK(!c.hasPid || pid == c.pid);
            Quib_ReleaseHandle(job);
        }
    });
}

// Request bodies of the family, byte for byte, with their common flags.
TEST(CastrelGuestOpsTest, RequestLayouts)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        const uint8 data[] = {1, 2, 3, 4};
        struct Case {
            const char *name;
            std::function<QuibHandle()> start;
            uint32 op;
            uint8 commonFlags;
            Bytes body;
        } cases[] = {
            {"program without arguments",
             [&] { return QuibVM_RunProgramInGuest(t.handle, "/bin/ab", NULL, 9, 0, NULL, NULL); },
             4, 0x01, Concat({Words({9, 7, 0}), TextBytes("/bin/ab"), TextBytes("")})},
            {"program with arguments",
             [&] { return QuibVM_RunProgramInGuest(t.handle, "/p", "x y", 0, 0, NULL, NULL); }, 4,
             0x01, Concat({Words({0, 2, 3}), TextBytes("/p"), TextBytes("x y")})},
            {"script without interpreter",
             [&] { return QuibVM_RunScriptInGuest(t.handle, NULL, "echo", 1, 0, NULL, NULL); }, 46,
             0x05, Concat({Words({1, 0, 4, 0}), TextBytes(""), Bytes{0}, TextBytes("echo")})},
            {"file exists", [&] { return QuibVM_FileExistsInGuest(t.handle, "/f", NULL, NULL); },
             19, 0x15, Concat({Words({0, 2}), TextBytes("/f")})},
            {"delete directory",
             [&] { return QuibVM_DeleteDirectoryInGuest(t.handle, "/d", 3, NULL, NULL); }, 72, 0x05,
             Concat({Words({3, 2}), TextBytes("/d")})},
            {"create directory",
             [&] { return QuibVM_CreateDirectoryInGuest(t.handle, "/d", 0, NULL, NULL); }, 77, 0x05,
             Concat({Words({0, 2, 0}), TextBytes("/d")})},
            {"rename",
             [&] { return QuibVM_RenameFileInGuest(t.handle, "/a", "/bc", 0, 0, NULL, NULL); }, 76,
             0x05, Concat({Words({0, 2, 3, 0}), TextBytes("/a"), TextBytes("/bc")})},
            {"temporary file",
             [&] { return QuibVM_CreateTempFileInGuest(t.handle, 6, 0, NULL, NULL); }, 74, 0x0D,
             Words({6, 0, 0, 0})},
            {"kill",
             [&] { return QuibVM_KillProcessInGuest(t.handle, 0x100000002ull, 5, NULL, NULL); }, 85,
             0x05, Concat({Words({2, 1}), Words({5})})},
            {"registry write",
             [&] { return QuibVMWriteRegistryInGuest(t.handle, "HK\\v", 1, data, 4, NULL, NULL); },
             10, 0x05, Concat({Words({4, 1, 4}), TextBytes("HK\\v"), Bytes{1, 2, 3, 4}})},
            {"registry read",
             [&] { return QuibVMReadRegistryInGuest(t.handle, "HK\\v", 2, NULL, NULL); }, 8, 0x01,
             Concat({Words({4, 2, 0}), TextBytes("HK\\v")})},
            {"sync driver freeze",
             [&] { return QuibVM_SyncDriverFreezeInGuest(t.handle, "C: D:", 30, NULL, NULL); }, 33,
             0x01, Concat({Words({30, 5}), TextBytes("C: D:")})},
            {"sync driver thaw", [&] { return QuibVM_SyncDriverThawInGuest(t.handle, NULL, NULL); },
             34, 0x01, Bytes(8, 0)},
            {"open URL", [&] { return QuibVM_OpenUrlInGuest(t.handle, "u.v/w", 7, 0, NULL, NULL); },
             49, 0x01, Concat({Words({7}), Int64Bytes(5), TextBytes("u.v/w")})},
            {"unrecognized for the tools",
             [&] { return QuibVM_SendUnrecognizedCommandToTools(t.handle, NULL, NULL); }, 998, 0x01,
             Bytes()},
            {"unrecognized for the VM process",
             [&] { return QuibVM_SendUnrecognizedCommandToRUX(t.handle, NULL, NULL); }, 999, 0x01,
             Bytes(2053, 0xCD)},
            {"connect named device",
             [&] { return QuibVM_ConnectNamedDevice(t.handle, "ide0", 0x101, NULL, NULL); }, 92,
             0x01, Concat({Words({0}), Bytes{1}, Words({4}), TextBytes("ide0")})},
            {"is named device connected",
             [&] { return QuibVM_IsNamedDeviceConnected(t.handle, "ide0", NULL, NULL); }, 93, 0x01,
             Concat({Words({0, 4}), TextBytes("ide0")})},
            {"mouse event",
             [&] { return QuibVM_SendMouseEventToGuest(t.handle, 1, -2, 0x10003, 2, NULL, NULL); },
             96, 0x01, Concat({Bytes{1, 0, 0xFE, 0xFF, 3, 0}, Words({2})})},
            {"sample function",
             [&] { return QuibVM_SampleFunction(t.handle, 5, "hi", NULL, NULL); }, 115, 0x01,
             Concat({Words({5, 0}), TextBytes("hi")})},
            {"wait for user action without text or list",
             [&] {
                 return QuibVM_WaitForUserActionInGuest(t.handle, NULL, 1, 2, 0, 3, 4, NULL, NULL);
             },
             132, 0x01, Concat({Words({1, 2, 3, 4, 1, 0}), TextBytes("")})},
            {"refresh properties",
             [&] { return QuibVM_RefreshVMProperties(t.handle, 0, NULL, NULL); }, 129, 0x01,
             Bytes()},
        };
        t.vm->supportedFeatures |= 0x8;
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = c.start();
            Bytes request = t.ReadRequest();
            CHILD_CHECK(At32(request, kOpCodeAt) == c.op);
            CHILD_CHECK(request[kCommonFlagsAt] == c.commonFlags);
            CHILD_CHECK(Body(request) == c.body);
            CHILD_CHECK(At32(request, kRequestFlagsAt) == 0);
            t.Reply(request, QUIB_E_FAIL, Bytes());
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_FAIL);
            Quib_ReleaseHandle(job);
        }
    });
}

// Replies of exists, registry reads and temporary files: short or unended bodies are 10001.
TEST(CastrelGuestOpsTest, ShortAndUnendedRepliesAreInvalidBodies)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        enum Kind { EXISTS, REG_INT, REG_STRING, TEMP };
        struct Case {
            const char *name;
            Kind kind;
            Bytes body;
            QuibError error;
            int64 number;      // exists, integer
            const char *text;  // string, temporary file (nullptr: no property)
        } cases[] = {
            {"exists without a byte", EXISTS, Bytes(), QUIB_E_INVALID_MESSAGE_BODY, 0, nullptr},
            {"exists 2", EXISTS, Bytes{2}, QUIB_OK, 1, nullptr},
            {"exists 0", EXISTS, Bytes{0, 9}, QUIB_OK, 0, nullptr},
            {"integer of 3 bytes", REG_INT, Bytes{1, 2, 3}, QUIB_E_INVALID_MESSAGE_BODY, 0,
             nullptr},
            {"integer", REG_INT, Words({77}), QUIB_OK, 77, nullptr},
            {"string without NUL", REG_STRING, Bytes{'a', 'b'}, QUIB_E_INVALID_MESSAGE_BODY, 0, ""},
            {"string", REG_STRING, TextBytes("ab"), QUIB_OK, 0, "ab"},
            {"temporary name without NUL", TEMP, Bytes{'/', 't'}, QUIB_E_INVALID_MESSAGE_BODY, 0,
             nullptr},
            {"temporary name", TEMP, TextBytes("/tmp/x"), QUIB_OK, 0, "/tmp/x"},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = 0;
            switch (c.kind) {
                case EXISTS:
                    job = QuibVM_FileExistsInGuest(t.handle, "/f", NULL, NULL);
                    break;
                case REG_INT:
                    job = QuibVMReadRegistryInGuest(t.handle, "k", 1, NULL, NULL);
                    break;
                case REG_STRING:
                    job = QuibVMReadRegistryInGuest(t.handle, "k", 2, NULL, NULL);
                    break;
                case TEMP:
                    job = QuibVM_CreateTempFileInGuest(t.handle, 0, 0, NULL, NULL);
                    break;
            }
            t.Reply(t.ReadRequest(), QUIB_OK, c.body);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            if (c.kind == EXISTS) {
                Bool exists = TRUE;
                CHILD_CHECK(Quib_GetProperties(job, 3011, &exists, 0) == QUIB_OK);
                CHILD_CHECK(exists == (Bool)c.number);
            } else if (c.kind == REG_INT) {
                int32 value = -1;
                CHILD_CHECK(Quib_GetProperties(job, 3015, &value, 0) == QUIB_OK);
                CHILD_CHECK(value == c.number);
            } else if (c.text != nullptr) {
                char *text = NULL;
                CHILD_CHECK(Quib_GetProperties(job, c.kind == TEMP ? 3035 : 3007, &text, 0) ==
                            QUIB_OK);
                CHILD_CHECK(strcmp(text, c.text) == 0);
                free(text);
            }
            Quib_ReleaseHandle(job);
        }
    });
}

// Refusals before anything is sent: arguments, replay, tools not installed, no VM process.
TEST(CastrelGuestOpsTest, RefusalsSendNothing)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        const char badUtf8[] = {'\xC3', '\x28', 0};
        struct Case {
            const char *name;
            uint32 replay;
            int32 tools;
            std::function<QuibHandle()> start;
            QuibError error;
        } cases[] = {
            {"no program", 0, 2,
             [&] { return QuibVM_RunProgramInGuest(t.handle, NULL, NULL, 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"arguments not UTF-8", 0, 2,
             [&] { return QuibVM_RunProgramInGuest(t.handle, "/p", badUtf8, 0, 0, NULL, NULL); },
             QUIB_E_INVALID_UTF8_STRING},
            {"no script", 0, 2,
             [&] { return QuibVM_RunScriptInGuest(t.handle, "sh", NULL, 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"rename without new path", 0, 2,
             [&] { return QuibVM_RenameFileInGuest(t.handle, "/a", NULL, 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"registry string not UTF-8", 0, 2,
             [&] { return QuibVMWriteRegistryInGuest(t.handle, "k", 2, badUtf8, 2, NULL, NULL); },
             QUIB_E_INVALID_UTF8_STRING},
            {"registry string without text", 0, 2,
             [&] { return QuibVM_WriteRegistryStringInGuest(t.handle, "k", NULL, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"not a VM handle", 0, 2,
             [&] { return QuibVM_DeleteFileInGuest(engine.host, "/f", NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"replaying", 2, 2,
             [&] { return QuibVM_DeleteFileInGuest(t.handle, "/f", NULL, NULL); },
             QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"tools not installed", 0, 4,
             [&] { return QuibVM_DeleteFileInGuest(t.handle, "/f", NULL, NULL); },
             QUIB_E_TOOLS_NOT_RUNNING},
            {"path past the request limit", 0, 2,
             [&] {
                 static std::string huge(70000, 'a');
                 return QuibVM_DeleteFileInGuest(t.handle, huge.c_str(), NULL, NULL);
             },
             QUIB_E_OUT_OF_MEMORY},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            t.vm->ownRuntime.recordReplayState = c.replay;
            QuibPropertyList_SetInteger(t.record->propertyCache, 152, c.tools);
            QuibHandle job = c.start();
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(t.NothingSent());
            Quib_ReleaseHandle(job);
        }
    });
}

// The guest login's options set request flag 0x08 on members marked for it.
TEST(CastrelGuestOpsTest, LoginOptionSetsTheRequestFlag)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        t.vm->ownRuntime.credentialType = QUIB_CREDENTIAL_ADMIN;
        for (uint32 options : {0x0u, 0x8u}) {
            t.vm->ownRuntime.loginOptions = options;
            QuibHandle job = QuibVM_FileExistsInGuest(t.handle, "/f", NULL, NULL);
            Bytes request = t.ReadRequest();
            CHILD_CHECK(At32(request, kRequestFlagsAt) == (options & 0x8));
            CHILD_CHECK(At32(request, kCredentialTypeAt) == QUIB_CREDENTIAL_ADMIN);
            t.Reply(request, QUIB_OK, Bytes{1});
            PumpUntilDone(job);
            Quib_ReleaseHandle(job);
        }
    });
}

// A reload's caller-given request flags never claim the signer's trailer (0x10); a VM
// that is going away finishes the job at once and sends nothing.
TEST(CastrelGuestOpsTest, ReloadFlagsAndAVMGoingAway)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
        CHILD_CHECK(QuibVM_RUXReload(t.handle, NULL, 3, 0x13, job) == QUIB_OK);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_RELOAD_VM);
        CHILD_CHECK(At32(request, kRequestFlagsAt) == 0x03);
        CHILD_CHECK(Body(request) == Bytes(3, 0));
        CHILD_CHECK(request.size() == 54);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);

        for (uint32 state :
             {CASTREL_VM_POWERING_OFF, CASTREL_VM_SUSPENDING, CASTREL_VM_RESETTING}) {
            t.vm->ownRuntime.powerState = CASTREL_VM_POWERED_ON | state;
            job = QuibJob_CreateJobWithCallback(NULL, NULL);
            CHILD_CHECK(QuibVM_RUXReload(t.handle, "x", 1, 0, job) == QUIB_OK);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            CHILD_CHECK(t.NothingSent());
            Quib_ReleaseHandle(job);
        }
        CHILD_CHECK(QuibVM_RUXReload(engine.host, NULL, 0, 0, job) == QUIB_E_INVALID_ARG);
    });
}

// Replies of the device, sample and refresh members: short, unended or overlong bodies are
// 10001 and change nothing.
TEST(CastrelGuestOpsTest, DeviceSampleAndRefreshReplies)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibPropertyList_SetInteger(t.record->propertyCache, 4600, 1);
        Bytes update = SerializedList([](QuibPropertyList *l) {
            QuibPropertyList_SetInteger(l, 4600, 7);
            QuibPropertyList_SetInteger(l, 4601, 8);
        });
        Bytes listReply = Concat({Words({(uint32)update.size()}), update});
        struct Case {
            const char *name;
            std::function<QuibHandle()> start;
            Bytes body;
            QuibError error;
            std::function<bool(QuibHandle)> result;
        } cases[] = {
            {"device: 4 bytes", [&] { return QuibVM_IsNamedDeviceConnected(t.handle, "d", 0, 0); },
             Bytes{1, 0, 0, 0}, QUIB_E_INVALID_MESSAGE_BODY,
             [](QuibHandle j) { return BoolResult(j, 3060) == 0; }},
            {"device: connected",
             [&] { return QuibVM_IsNamedDeviceConnected(t.handle, "d", 0, 0); },
             Bytes{2, 0, 0, 0, 0}, QUIB_OK, [](QuibHandle j) { return BoolResult(j, 3060) == 1; }},
            {"sample: text", [&] { return QuibVM_SampleFunction(t.handle, 1, "x", 0, 0); },
             Concat({Words({0, 3}), TextBytes("ok")}), QUIB_OK,
             [](QuibHandle j) { return StringResult(j, 3056) == "ok"; }},
            {"sample: length past the body",
             [&] { return QuibVM_SampleFunction(t.handle, 1, "x", 0, 0); },
             Concat({Words({0, 4}), TextBytes("ok")}), QUIB_E_INVALID_MESSAGE_BODY,
             [](QuibHandle j) { return StringResult(j, 3056).empty(); }},
            {"sample: no NUL", [&] { return QuibVM_SampleFunction(t.handle, 1, "x", 0, 0); },
             Concat({Words({0, 2}), Bytes{'o', 'k'}}), QUIB_E_INVALID_MESSAGE_BODY,
             [](QuibHandle j) { return StringResult(j, 3056).empty(); }},
            {"sample: length 0", [&] { return QuibVM_SampleFunction(t.handle, 1, "x", 0, 0); },
             Concat({Words({0, 0}), TextBytes("ok")}), QUIB_E_INVALID_MESSAGE_BODY,
             [](QuibHandle j) { return StringResult(j, 3056).empty(); }},
            {"refresh: list longer than the body",
             [&] { return QuibVM_RefreshVMProperties(t.handle, 0, 0, 0); },
             Concat({Words({(uint32)update.size() + 1}), update}), QUIB_E_INVALID_MESSAGE_BODY,
             [&](QuibHandle) { return CachedInt(t, 4600) == 1; }},
            {"refresh: 3 bytes", [&] { return QuibVM_RefreshVMProperties(t.handle, 0, 0, 0); },
             Bytes{0, 0, 0}, QUIB_E_INVALID_MESSAGE_BODY,
             [&](QuibHandle) { return CachedInt(t, 4600) == 1; }},
            {"refresh: merged", [&] { return QuibVM_RefreshVMProperties(t.handle, 0, 0, 0); },
             listReply, QUIB_OK,
             [&](QuibHandle) { return CachedInt(t, 4600) == 7 && CachedInt(t, 4601) == 8; }},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = c.start();
            Bytes request = t.ReadRequest();
            t.Reply(request, QUIB_OK, c.body);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(c.result(job));
            Quib_ReleaseHandle(job);
        }
    });
}

// Checks of the VM-process members: the device feature, replay, the socket, the mouse option.
TEST(CastrelGuestOpsTest, VMProcessMemberChecks)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibHandle job = QuibVM_ConnectNamedDevice(t.handle, "d", 1, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_NOT_SUPPORTED && t.NothingSent());
        Quib_ReleaseHandle(job);

        // Replaying: the device query and the refresh still go out.
        t.vm->ownRuntime.recordReplayState = 2;
        for (auto start : std::initializer_list<std::function<QuibHandle()>>{
                 [&] { return QuibVM_IsNamedDeviceConnected(t.handle, "d", NULL, NULL); },
                 [&] { return QuibVM_RefreshVMProperties(t.handle, 0, NULL, NULL); }}) {
            job = start();
            Bytes request = t.ReadRequest();
            CHILD_CHECK(!request.empty());
            t.Reply(request, QUIB_E_FAIL, Bytes());
            PumpUntilDone(job);
            Quib_ReleaseHandle(job);
        }
        job = QuibVM_SendMouseEventToGuest(t.handle, 0, 0, 0, 1, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY);
        Quib_ReleaseHandle(job);
        t.vm->ownRuntime.recordReplayState = 0;

        job = QuibVM_SendMouseEventToGuest(t.handle, 0, 0, 0, 1, NULL, NULL);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(At32(request, kRequestFlagsAt) == QUIB_REQUEST_FLAG_MOUSE_OPTION);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(QuibVM_SetNICBandwidth(t.handle, 1, 2, 3, 4, 5, 6,
                                           job = QuibJob_CreateJobWithCallback(NULL, NULL)) ==
                    QUIB_OK);
        request = t.ReadRequest();
        Bytes body = Body(request);
        CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_SET_NIC_BANDWIDTH);
        CHILD_CHECK(body.size() == 109 && body[0] == 1 && At32(body, 1) == 1 &&
                    Bytes(body.begin() + 5, body.begin() + 69) == Bytes(64, 0));
        CHILD_CHECK(Bytes(body.begin() + 69, body.end()) == Words({2, 3, 4, 1, 5, 1, 1, 0, 0, 6}));
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);

        // New properties: the handle's whole list after its length.
        QuibHandle next = QuibJob_CreateJobWithCallback(NULL, NULL);
        CHILD_CHECK(QuibVM_SendNewPropertiesToRUX(t.handle, next) == QUIB_OK);
        request = t.ReadRequest();
        body = Body(request);
        CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_SET_HANDLE_STATE);
        QuibPropertyList sent;
        memset(&sent, 0, sizeof sent);
        CHILD_CHECK(At32(body, 0) == body.size() - 4 &&
                    QuibPropertyList_Deserialize(&sent, (const char *)body.data() + 4,
                                                 body.size() - 4) == QUIB_OK);
        int32 tools = 0;
        CHILD_CHECK(QuibPropertyList_GetInteger(&sent, 152, 0, &tools) == QUIB_OK && tools == 2);
        QuibPropertyList_Clear(&sent);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(next);
        Quib_ReleaseHandle(next);

        // Without a socket: the bandwidth is refused to the caller, the job left alone.
        Quib_ReleaseHandle(job);
        job = QuibJob_CreateJobWithCallback(NULL, NULL);
        AsyncSocket *socket = t.vm->ownRuntime.automationAsyncSocket;
        t.vm->ownRuntime.automationAsyncSocket = NULL;
        CHILD_CHECK(QuibVM_SetNICBandwidth(t.handle, 1, 2, 3, 4, 5, 6, job) ==
                    QUIB_E_VM_NOT_RUNNING);
        CHILD_CHECK(QuibVM_SendNewPropertiesToRUX(t.handle, job) == QUIB_OK);
        Bool done = FALSE;
        CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK && done);
        t.vm->ownRuntime.automationAsyncSocket = socket;
        Quib_ReleaseHandle(job);
    });
}

// The name-and-password record before encoding: n + p + 10 bytes.
TEST(CastrelGuestOpsTest, CredentialRecord)
{
    struct Case {
        const char *name;
        const char *password;
        Bytes record;
    } cases[] = {
        {"ab", NULL, Concat({Words({2, 0}), TextBytes("ab"), Bytes{0}})},
        {"ab", "xyz", Concat({Words({2, 3}), TextBytes("ab"), TextBytes("xyz")})},
    };
    for (const Case &c : cases) {
        char *text = NULL;
        ASSERT_EQ(CastrelGuestEncodeCredential(c.name, c.password, NULL, &text), QUIB_OK);
        uint8 *decoded = NULL;
        size_t length = 0;
        ASSERT_TRUE(Base64_EasyDecode(text, &decoded, &length));
        EXPECT_EQ(Bytes(decoded, decoded + length), c.record);
        free(decoded);
        CastrelWipeCredential(&text);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(CastrelGuestOpsTest, CredentialTypesByName)
{
    struct Case {
        const char *name;
        int32 options;
        uint32 type;
    } cases[] = {
        {"__Ombrix_Quib_Guest_User_Anonymous__", 0, 2},
        {"__ombrix_quib_guest_user_ADMIN__", 0, 3},
        {"__Ombrix_Quib_Guest_Console_User__", 0x4, 5},
        {"__Trxfhj_Ohbk_Gskkjm_Qfaxhw_9__", 0, 6},
        {"user", 0x4, 7},
        {"user", 0x8, 1},
        {"__Ombrix_Quib_Guest_User_Admin", 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CastrelGuestCredentialType(c.name, c.options), c.type) << c.name;
    }
}

// Login: an admin login goes out at once, without credential text and without waiting for
// the tools; a failed login keeps the previous one; a logout with nobody logged in sends
// nothing; after a logout requests carry no credential.
TEST(CastrelGuestOpsTest, LoginReplacesTheCredentialOnlyOnSuccess)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibPropertyList_SetInteger(t.record->propertyCache, 152, 1);  // tools state unknown
        QuibHandle job = QuibVM_LoginInGuest(t.handle, "__OMBRIX_QUIB_GUEST_USER_ADMIN__", NULL,
                                             0x8, NULL, NULL);
        Bytes request = t.ReadRequest();
        CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_CHECK_USER_ACCOUNT);
        CHILD_CHECK(At32(request, kCredentialTypeAt) == 3 && request.size() == 51);
        CHILD_CHECK(At32(request, kRequestFlagsAt) == 0x8);
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(t.vm->ownRuntime.credentialType == 3 && t.vm->ownRuntime.credential == NULL);
        CHILD_CHECK(t.vm->ownRuntime.loginOptions == 0x8);

        QuibPropertyList_SetInteger(t.record->propertyCache, 152, kToolsRunning);
        struct Case {
            const char *password;
            QuibError reply;
            uint32 typeAfter;
        } cases[] = {
            {"wrong", QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST, 3},
            {"secret", QUIB_OK, 1},
        };
        for (const Case &c : cases) {
            job = QuibVM_LoginInGuest(t.handle, "user", c.password, 0, NULL, NULL);
            request = t.ReadRequest();
            CHILD_CHECK(At32(request, kCredentialTypeAt) == 1 && At32(request, 14) == 0);
            std::string sent = Credential(request);
            CHILD_CHECK(!sent.empty());
            t.Reply(request, c.reply, Bytes());
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.reply);
            Quib_ReleaseHandle(job);
            CHILD_CHECK(t.vm->ownRuntime.credentialType == c.typeAfter);
            if (c.reply == QUIB_OK) {
                CHILD_CHECK(t.vm->ownRuntime.credential != NULL &&
                            sent == t.vm->ownRuntime.credential);
                CHILD_CHECK(t.vm->ownRuntime.loginOptions == 0);
            }
        }
        job = QuibVM_FileExistsInGuest(t.handle, "/f", NULL, NULL);
        request = t.ReadRequest();
        CHILD_CHECK(At32(request, kCredentialTypeAt) == 1 && !Credential(request).empty());
        t.Reply(request, QUIB_OK, Bytes{1});
        PumpUntilDone(job);
        Quib_ReleaseHandle(job);

        job = QuibVM_LogoutFromGuest(t.handle, NULL, NULL);
        request = t.ReadRequest();
        CHILD_CHECK(At32(request, kOpCodeAt) == QUIB_COMMAND_LOGOUT_IN_GUEST);
        CHILD_CHECK(At32(request, 14) == 0 && !Credential(request).empty());
        t.Reply(request, QUIB_OK, Bytes());
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(t.vm->ownRuntime.credentialType == 0 && t.vm->ownRuntime.credential == NULL);

        job = QuibVM_LogoutFromGuest(t.handle, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(t.NothingSent());
        Quib_ReleaseHandle(job);

        job = QuibVM_FileExistsInGuest(t.handle, "/f", NULL, NULL);
        request = t.ReadRequest();
        CHILD_CHECK(At32(request, kCredentialTypeAt) == 0 && At32(request, 18) == 0);
        t.Reply(request, QUIB_OK, Bytes{1});
        PumpUntilDone(job);
        Quib_ReleaseHandle(job);
    });
}

// With a session key the record is sealed (HMAC-SHA-1) before encoding: it opens with the key.
TEST(CastrelGuestOpsTest, CredentialSealedWithTheSessionKey)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    ASSERT_EQ(CryptoCipher_FromString("AES-128", &cipher), CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(CryptoKey_Generate(cipher, &key), CRYPTO_ERROR_SUCCESS);
    char *text = NULL;
    ASSERT_EQ(CastrelGuestEncodeCredential("ab", "xyz", key, &text), QUIB_OK);
    uint8 *decoded = NULL;
    size_t length = 0;
    ASSERT_TRUE(Base64_EasyDecode(text, &decoded, &length));
    EXPECT_GT(length, 15u);
    const CryptoKeyedHash *mac = NULL;
    ASSERT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac), CRYPTO_ERROR_SUCCESS);
    uint8 *plain = NULL;
    size_t plainLength = 0;
    ASSERT_EQ(CryptoKey_DecryptWithMAC(key, mac, decoded, length, &plain, &plainLength),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(plain, plain + plainLength),
              Concat({Words({2, 3}), TextBytes("ab"), TextBytes("xyz")}));
    Crypto_Free(plain, plainLength);
    free(decoded);
    CastrelWipeCredential(&text);
    CryptoKey_Free(key);
}

}  // namespace
