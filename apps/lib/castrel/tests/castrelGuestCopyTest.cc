// Host-guest file copy over a socket pair: the test plays the VM process and answers every
// op 84 packet with the guest file-sharing server over a folder of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "castrelCallback.h"
#include "castrelConnectedVM.h"
#include "castrelGuestCopy.h"
#include "castrelGuestOps.h"
#include "castrelPropDefs.h"
#include "castrelProperties.h"
#include "castrelTestEngine.h"
#include "hgfsServer.h"

using namespace castrel_test;
using ombrix::test::HgfsTestServer;
using ombrix::test::TempDir;

namespace {

const uint32 kHeaderLength = 51;
const uint32 kCommonFlagsAt = 22;
const uint32 kOpCodeAt = 23;
const uint32 kRequestFlagsAt = 27;
const uint32 kPacketLengthAt = 51;
const uint32 kEngineValueAt = 55;
const uint32 kPacketAt = 59;

// A running VM with a guest of the given family, and a guest folder behind the server.
struct CopyVM : ConnectedVM {
    explicit CopyVM(int32 family = 0) : server(guest.path())
    {
        record->propertyCacheMask = CASTREL_STORAGE_CACHE_GUEST;
        vm->ownRuntime.powerState = CASTREL_VM_POWERED_ON;
        QuibPropertyList_SetInteger(record->propertyCache, 152, 2);
        QuibPropertyList_SetInteger(record->propertyCache, 4502, family);
    }
    // Answers packets with the server until the job ends (failing the packet numbered failAt
    // with failError); the requests are kept.
    QuibError Serve(QuibHandle job, int failAt = -1, QuibError failError = QUIB_OK)
    {
        CHILD_CHECK(job != 0);
        Bool done = FALSE;
        while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
            struct pollfd p = {peer, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) {
                continue;
            }
            Bytes request = ReadRequest();
            CHILD_CHECK(request.size() >= kPacketAt);
            requests.push_back(request);
            if ((int)requests.size() - 1 == failAt) {
                Reply(request, failError, Bytes());
                continue;
            }
            std::string answer = server.Answer((const char *)request.data() + kPacketAt,
                                               At32(request, kPacketLengthAt));
            Reply(request, QUIB_OK, Bytes(answer.begin(), answer.end()));
        }
        QuibError err = QuibJob_GetError(job);
        Quib_ReleaseHandle(job);
        return err;
    }
    QuibHandle In(const std::string &hostPath, const char *guestPath)
    {
        return QuibVM_CopyFileFromHostToGuest(handle, hostPath.c_str(), guestPath, 0, 0, NULL,
                                              NULL);
    }
    QuibHandle Out(const char *guestPath, const std::string &hostPath)
    {
        return QuibVM_CopyFileFromGuestToHost(handle, guestPath, hostPath.c_str(), 0, 0, NULL,
                                              NULL);
    }
    bool NothingSent()
    {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        struct pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    TempDir guest, host;
    HgfsTestServer server;
    std::vector<Bytes> requests;
};

std::string Pattern(size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; i++) {
        data[i] = (char)(i * 2654435761u >> 11);
    }
    return data;
}

// Every packet travels in one op 84 request of 59 + n bytes (plus the credential) with common
// flag 0x80, the packet length n and the engine's value; no request passes 64 KiB; the
// login's option sets request flag 0x08 and nothing sets the trailer bit.
TEST(CastrelGuestCopyTest, PacketRequests)
{
    InChild([] {
        InlineEngine engine;
        CopyVM t;
        t.vm->ownRuntime.loginOptions = QUIB_REQUEST_FLAG_LOGIN_OPTION;
        std::string data = Pattern(300 * 1024);
        std::string original = t.host.write("in.bin", data);
        CHILD_CHECK(t.Serve(t.In(original, "/in.bin")) == QUIB_OK);
        CHILD_CHECK(ombrix::test::ReadFile(t.guest.file("in.bin")) == data);
        CHILD_CHECK(t.requests.size() > 5);
        size_t longest = 0;
        for (const Bytes &request : t.requests) {
            uint32 n = At32(request, kPacketLengthAt);
            uint32 credential = At32(request, 18);
            CHILD_CHECK(At32(request, kOpCodeAt) == RUXI_HGFS_SEND_PACKET_COMMAND);
            CHILD_CHECK((request[kCommonFlagsAt] & 0x80) != 0);
            CHILD_CHECK(At32(request, 14) == 8 + n);
            CHILD_CHECK(request.size() == kPacketAt + n + credential);
            CHILD_CHECK(At32(request, kEngineValueAt) == 0 ||
                        At32(request, kEngineValueAt) == 8000000);
            CHILD_CHECK((At32(request, kRequestFlagsAt) & 0x18) == 0x08);
            longest = std::max(longest, request.size());
        }
        CHILD_CHECK(longest > 32 * 1024 && longest <= QUIBMSG_MAX_REQUEST_LENGTH);
        CHILD_CHECK(At32(t.requests[0], kHeaderLength) ==
                    t.requests[0].size() - kPacketAt - At32(t.requests[0], 18));
    });
}

// The engine's flags: Windows path names only for a Windows guest family; guest to host
// replaces an existing host file and removes what a failed copy created.
TEST(CastrelGuestCopyTest, EngineFlagsByDirectionAndFamily)
{
    InChild([] {
        InlineEngine engine;
        CopyVM posix(0), windows(0x2);
        std::string file = posix.host.write("f", "x");
        CHILD_CHECK(posix.Serve(posix.In(file, "C:\\f")) != QUIB_OK);
        CHILD_CHECK(posix.requests.empty());
        windows.guest.write("drive/C/.keep", "");  // where the server keeps drive C
        CHILD_CHECK(windows.Serve(windows.In(file, "C:\\f")) == QUIB_OK);
        CHILD_CHECK(ombrix::test::ReadFile(windows.guest.file("drive/C/f")) == "x");

        posix.guest.write("g", "from the guest");
        std::string existing = posix.host.write("existing", "old");
        CHILD_CHECK(posix.Serve(posix.Out("/g", existing)) == QUIB_OK);
        CHILD_CHECK(ombrix::test::ReadFile(existing) == "from the guest");

        posix.guest.write("d/a", "a");
        posix.guest.write("d/b", "b");
        posix.server.sw.failReadsOf = "b";
        CHILD_CHECK(posix.Serve(posix.Out("/d", posix.host.file("d"))) != QUIB_OK);
        struct stat st;
        CHILD_CHECK(stat(posix.host.file("d/a").c_str(), &st) != 0);
    });
}

// A packet the VM process refuses ends the copy with that error; a transport failure the
// engine reports without status ends it with 1, or 22 when the host folder is missing.
TEST(CastrelGuestCopyTest, FailedExchanges)
{
    InChild([] {
        InlineEngine engine;
        CopyVM t;
        t.guest.write("g", Pattern(200 * 1024));
        struct Case {
            const char *name;
            std::string hostPath;
            int failAt;
            QuibError failError;
            QuibError error;
        } cases[] = {
            {"first packet refused", t.host.file("a"), 0, QUIB_E_TOOLS_NOT_RUNNING,
             QUIB_E_TOOLS_NOT_RUNNING},
            {"later packet refused", t.host.file("b"), 3, QUIB_E_GUEST_USER_PERMISSIONS,
             QUIB_E_GUEST_USER_PERMISSIONS},
            {"missing host folder", t.host.file("no/such/g"), -1, QUIB_OK,
             QUIB_E_FILE_NAME_INVALID},
            {"missing guest file", t.host.file("c"), -1, QUIB_OK, QUIB_E_FILE_NOT_FOUND},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            const char *guestPath = strcmp(c.name, "missing guest file") == 0 ? "/none" : "/g";
            t.requests.clear();
            CHILD_CHECK(t.Serve(t.Out(guestPath, c.hostPath), c.failAt, c.failError) == c.error);
        }
        struct stat st;
        CHILD_CHECK(stat(t.host.file("b").c_str(), &st) != 0);
    });
}

// Entry checks finish the job at once and send nothing.
TEST(CastrelGuestCopyTest, RefusalsSendNothing)
{
    InChild([] {
        InlineEngine engine;
        CopyVM t;
        std::string file = t.host.write("f", "x");
        const char badUtf8[] = {'\xC3', '\x28', 0};
        struct Case {
            const char *name;
            uint32 replay;
            std::function<QuibHandle()> start;
            QuibError error;
        } cases[] = {
            {"no host path", 0,
             [&] { return QuibVM_CopyFileFromHostToGuest(t.handle, NULL, "/f", 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"no guest path", 0,
             [&] { return QuibVM_CopyFileFromGuestToHost(t.handle, NULL, "/f", 0, 0, NULL, NULL); },
             QUIB_E_INVALID_ARG},
            {"guest path not UTF-8", 0, [&] { return t.In(file, badUtf8); },
             QUIB_E_INVALID_UTF8_STRING},
            {"missing host file", 0, [&] { return t.In(file + ".none", "/f"); },
             QUIB_E_FILE_NOT_FOUND},
            {"not a VM handle", 0,
             [&] {
                 return QuibVM_CopyFileFromHostToGuest(engine.host, file.c_str(), "/f", 0, 0, NULL,
                                                       NULL);
             },
             QUIB_E_INVALID_ARG},
            {"replaying", 2, [&] { return t.Out("/f", file); },
             QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            t.vm->ownRuntime.recordReplayState = c.replay;
            QuibHandle job = c.start();
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(t.NothingSent());
            Quib_ReleaseHandle(job);
        }
    });
}

}  // namespace
