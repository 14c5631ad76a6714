// Requests to the VM process: what goes out on the automation socket (as built, or signed
// with the VM's data-file key), guest operations held for the tools, and the wait for the
// tools.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelEvents.h"
#include "castrelLog.h"
#include "castrelTestEngine.h"
#include "castrelVMRequests.h"
#include "cnxUnix.h"
#include "crypto.h"
#include "testSupport.h"
#include "utilMisc.h"

using namespace castrel_test;

namespace {

// A running VM: its automation socket is one end of a pair, the test reads the other.
struct RunningVM : TestVM {
    RunningVM()
    {
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        int error = 0;
        vm->ownRuntime.automationAsyncSocket = AsyncSocket_AttachToFd(fds[0], NULL, &error);
        CHILD_CHECK(vm->ownRuntime.automationAsyncSocket != NULL);
        peer = fds[1];
        record->propertyCacheMask = CASTREL_STORAGE_CACHE_GUEST;
    }
    void SetToolsState(int32 state)
    {
        QuibPropertyList_SetInteger(record->propertyCache, 152, state);
    }
    int32 ToolsState()
    {
        int32 state = 0;
        CHILD_CHECK(Quib_GetProperties(handle, 152, &state, 0) == QUIB_OK);
        return state;
    }
    // The next n bytes the VM process would read, or fewer when none come within 5 s.
    std::vector<uint8> Read(size_t n)
    {
        std::vector<uint8> bytes;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
            uint8 buffer[4096];
            ssize_t got =
                recv(peer, buffer, std::min(sizeof buffer, n - bytes.size()), MSG_DONTWAIT);
            if (got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
            }
        }
        return bytes;
    }
    bool NothingSent()
    {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        struct pollfd p = {peer, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    int peer = -1;
};

std::vector<std::string> finished;
void RecordFinish(QuibError error, CastrelAsyncOp *op, QuibHandle)
{
    finished.push_back(std::to_string(op->asyncOpType) + " " + std::to_string(error));
}

// A request of op code 100 with a 4-byte body, as a guest operation builds it.
CastrelAsyncOp *NewRequest(TestVM &vm, uint32 body = 0xA1B2C3D4)
{
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(100, CastrelAsyncOp_SendMsgToRUX, RecordFinish, NULL, vm.vm, 0);
    op->ruxMessage = QuibMsg_CreateRequest(55, 100, op->cookie, 0, NULL);
    memcpy(op->ruxMessage + 51, &body, sizeof body);
    return op;
}

std::vector<uint8> Bytes(const char *message)
{
    uint32 length = 0;
    memcpy(&length, message + 6, sizeof length);
    return std::vector<uint8>(message, message + length);
}

template <typename T>
T At(const std::vector<uint8> &bytes, size_t offset)
{
    T value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

const uint8 kKeyData[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

CryptoKey *NewKey()
{
    const CryptoCipher *aes = NULL;
    CryptoKey *key = NULL;
    CHILD_CHECK(CryptoCipher_FromString("AES-128", &aes) == CRYPTO_ERROR_SUCCESS);
    CHILD_CHECK(CryptoKey_Create(aes, kKeyData, sizeof kKeyData, &key) == CRYPTO_ERROR_SUCCESS);
    return key;
}

// HMAC-SHA-256 of the bytes as openssl computes it, in hexadecimal.
std::string OpensslMac(const std::vector<uint8> &bytes)
{
    ombrix::test::TempDir dir;
    std::string file = dir.write("signed", std::string(bytes.begin(), bytes.end()));
    std::string out = ombrix::test::CommandOutput(
        "openssl dgst -sha256 -mac HMAC -macopt hexkey:00112233445566778899aabbccddeeff -r '" +
        file + "'");
    return out.substr(0, 64);
}

std::string Hex(const uint8 *bytes, size_t n)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(CastrelVMRequestsTest, UnkeyedVMSendsTheRequestAsBuilt)
{
    InChild([] {
        InlineEngine engine;
        RunningVM vm;
        CastrelAsyncOp *op = NewRequest(vm);
        std::vector<uint8> built = Bytes(op->ruxMessage);
        CastrelAsyncOp_StartAsyncOp(op);
        CHILD_CHECK(vm.Read(built.size()) == built && vm.NothingSent());
        CHILD_CHECK(At<uint32>(built, 27) == 0);
        CHILD_CHECK(vm.vm->ownRuntime.authRequestCounter == 0);
    });
}

TEST(CastrelVMRequestsTest, SignedRequestsGrowBy44WithRisingCountersAndTheirMac)
{
    InChild([] {
        InlineEngine engine;
        RunningVM vm;
        vm.vm->vmKey = NewKey();
        vm.vm->ownRuntime.nonceLow = 0x11223344;
        vm.vm->ownRuntime.nonceHigh = 0x55667788;
        vm.vm->ownRuntime.authRequestCounter = 7;
        for (uint32 counter : {7u, 8u}) {
            CastrelAsyncOp *op = NewRequest(vm);
            std::vector<uint8> built = Bytes(op->ruxMessage);
            CastrelAsyncOp_StartAsyncOp(op);
            std::vector<uint8> sent = vm.Read(built.size() + 44);
            CHILD_CHECK(sent.size() == built.size() + 44);
            CHILD_CHECK(At<uint32>(sent, 6) == built.size() + 44);
            CHILD_CHECK(At<uint32>(sent, 27) == QUIBMSG_REQUEST_FLAG_AUTH_TRAILER);
            // Apart from the length and the flag, the request is the one built.
            CHILD_CHECK(std::equal(built.begin() + 10, built.begin() + 27, sent.begin() + 10));
            CHILD_CHECK(std::equal(built.begin() + 31, built.end(), sent.begin() + 31));
            CHILD_CHECK(At<uint64>(sent, 55) == 0x5566778811223344ull);
            CHILD_CHECK(At<uint32>(sent, 63) == counter);
            std::vector<uint8> covered(sent.begin(), sent.begin() + 67);
            CHILD_CHECK(Hex(sent.data() + 67, 32) == OpensslMac(covered));
        }
        CHILD_CHECK(vm.vm->ownRuntime.authRequestCounter == 9);
        CryptoKey_Free(vm.vm->vmKey);
    });
}

// A key of a cipher without key data: nothing to sign with.
const CryptoCipher kNoDataCipher = {"NO-DATA", CRYPTO_CIPHER_SYMMETRIC, 16, 0};

TEST(CastrelVMRequestsTest, RequestsThatCannotBeSignedAreNotSent)
{
    struct Case {
        const char *name;
        bool emptyKey;
        uint32 requestLength;
        QuibError error;
    } cases[] = {
        {"key without key data", true, 55, QUIB_E_CRYPTO_EMPTY},
        {"trailer past the request limit", false, QUIBMSG_MAX_REQUEST_LENGTH - 40,
         QUIB_E_OUT_OF_MEMORY},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            RunningVM vm;
            const uint8 none = 0;
            if (c.emptyKey) {
                CHILD_CHECK(CryptoKey_Create(&kNoDataCipher, &none, 0, &vm.vm->vmKey) ==
                            CRYPTO_ERROR_SUCCESS);
            } else {
                vm.vm->vmKey = NewKey();
            }
            finished.clear();
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(100, CastrelAsyncOp_SendMsgToRUX,
                                                             RecordFinish, NULL, vm.vm, 0);
            op->ruxMessage = QuibMsg_CreateRequest(c.requestLength, 100, op->cookie, 0, NULL);
            CastrelAsyncOp_StartAsyncOp(op);
            CHILD_CHECK(finished.size() == 1 && finished[0] == "100 " + std::to_string(c.error));
            CHILD_CHECK(vm.NothingSent());
            CHILD_CHECK(vm.vm->ownRuntime.authRequestCounter == 0);
        });
    }
}

TEST(CastrelVMRequestsTest, SendFailuresFinishTheOperation)
{
    InChild([] {
        InlineEngine engine;
        finished.clear();
        TestVM notRunning;
        CastrelAsyncOp_StartAsyncOp(NewRequest(notRunning));
        CastrelAsyncOp *orphan = CastrelAsyncOp_AllocAsyncOp(100, CastrelAsyncOp_SendMsgToRUX,
                                                             RecordFinish, NULL, NULL, 0);
        CastrelAsyncOp_StartAsyncOp(orphan);
        CHILD_CHECK(finished == std::vector<std::string>({"100 3008", "100 3"}));
    });
}

TEST(CastrelVMRequestsTest, GuestOperationWaitsForTheToolsStateEvent)
{
    struct Case {
        int32 before;
        int32 after;         // the tools state when event 9 comes; 0: no event needed
        QuibError result;    // of the hold
        const char *finish;  // "" while it is sent and waits for its reply
    } cases[] = {
        {4, 0, QUIB_E_TOOLS_NOT_RUNNING, ""}, {2, 0, QUIB_OK, ""},         {1, 2, QUIB_OK, ""},
        {1, 1, QUIB_OK, "100 3016"},          {1, 4, QUIB_OK, "100 3016"},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            RunningVM vm;
            vm.SetToolsState(c.before);
            finished.clear();
            CastrelAsyncOp *op = NewRequest(vm);
            std::vector<uint8> built = Bytes(op->ruxMessage);
            CastrelLockHandleState(vm.record);
            QuibError result = QuibVMSendMsgToRUXWhenToolsAreOn(op);
            CastrelUnlockHandleState(vm.record);
            CHILD_CHECK(result == c.result);
            if (c.after != 0) {
                CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 1);
                CHILD_CHECK(vm.NothingSent());
                RUXI_ReportEvent(vm.record, 5, 0);  // another event decides nothing
                CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 1);
                vm.SetToolsState(c.after);
                RUXI_ReportEvent(vm.record, 9, 0);
            }
            CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 0);
            bool sent = c.result == QUIB_OK && c.finish[0] == '\0';
            CHILD_CHECK(sent ? vm.Read(built.size()) == built : vm.NothingSent());
            CHILD_CHECK(finished.size() == (c.finish[0] != '\0' ? 1u : 0u));
            if (!finished.empty()) {
                CHILD_CHECK(finished[0] == c.finish);
            }
            if (result != QUIB_OK) {
                CastrelAsyncOp_FinishAsyncOp(result, op);  // the caller's to finish
            }
        });
    }
}

TEST(CastrelVMRequestsTest, GuestOperationOnAStoppedVMIsRefused)
{
    InChild([] {
        InlineEngine engine;
        TestVM vm;
        CastrelAsyncOp *op = NewRequest(vm);
        CHILD_CHECK(QuibVMSendMsgToRUXWhenToolsAreOn(op) == QUIB_E_VM_NOT_RUNNING);
        CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 0);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_VM_NOT_RUNNING, op);
    });
}

QuibError JobError(QuibHandle job)
{
    Bool done = FALSE;
    CHILD_CHECK(QuibJob_CheckCompletion(job, &done) == QUIB_OK);
    return done ? QuibJob_GetError(job) : (QuibError)-1;
}

TEST(CastrelVMRequestsTest, WaitForToolsRequestIsSentOrDelayedWhileConnecting)
{
    InChild([] {
        InlineEngine engine;
        RunningVM vm;
        QuibHandle job = QuibVM_WaitForToolsInGuest(vm.handle, 120, NULL, NULL);
        std::vector<uint8> sent = vm.Read(59);
        CHILD_CHECK(sent.size() == 59 && At<uint32>(sent, 6) == 59 && vm.NothingSent());
        CHILD_CHECK(At<uint32>(sent, 23) == QUIB_COMMAND_WAIT_FOR_TOOLS);
        CHILD_CHECK(At<uint32>(sent, 51) == 120 && At<uint32>(sent, 55) == 0xFFFFFFFF);
        CHILD_CHECK(JobError(job) == (QuibError)-1);  // waits for the reply
        Quib_ReleaseHandle(job);

        // While the socket is being connected the request waits for it.
        AsyncSocket *socket = vm.vm->ownRuntime.automationAsyncSocket;
        vm.vm->ownRuntime.automationAsyncSocket = NULL;
        vm.vm->ownRuntime.connectState = (CastrelConnectToRUXState *)&vm;
        job = QuibVM_WaitForToolsInGuest(vm.handle, 5, NULL, NULL);
        CHILD_CHECK(vm.NothingSent() && vm.vm->delayedOps[0] != NULL);
        vm.vm->ownRuntime.automationAsyncSocket = socket;
        vm.vm->ownRuntime.connectState = NULL;
        QuibAsyncOp_RunDelayedOps(vm.vm->delayedOps, CASTREL_DELAY_CONNECTING, FALSE);
        sent = vm.Read(59);
        CHILD_CHECK(sent.size() == 59 && At<uint32>(sent, 51) == 5);
        Quib_ReleaseHandle(job);
    });
}

TEST(CastrelVMRequestsTest, WaitForToolsRefusals)
{
    InChild([] {
        InlineEngine engine;
        TestVM stopped;
        QuibHandle job = QuibVM_WaitForToolsInGuest(stopped.handle, 5, NULL, NULL);
        CHILD_CHECK(JobError(job) == QUIB_E_VM_NOT_RUNNING);
        Quib_ReleaseHandle(job);
        job = QuibVM_WaitForToolsInGuest(engine.host, 5, NULL, NULL);
        CHILD_CHECK(JobError(job) == QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(job);
    });
}

TEST(CastrelVMRequestsTest, WaitForToolsReplyMovesTheToolsState)
{
    struct Case {
        QuibError reply;
        int32 cached;
        int32 state;         // after the reply
        QuibError jobError;  // -1: waits for event 9
    } cases[] = {
        {QUIB_E_TIMEOUT_WAITING_FOR_TOOLS, 2, 4, QUIB_E_TIMEOUT_WAITING_FOR_TOOLS},
        {QUIB_OK, 4, 2, QUIB_OK},
        {QUIB_OK, 1, 2, (QuibError)-1},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            RunningVM vm;
            vm.SetToolsState(c.cached);
            QuibHandle job = QuibVM_WaitForToolsInGuest(vm.handle, 5, NULL, NULL);
            std::vector<uint8> sent = vm.Read(59);
            CastrelAsyncOp *op = CastrelAsyncOp_FindOpByCookie(vm.vm, At<uint64>(sent, 35));
            CHILD_CHECK(op != NULL);
            CastrelAsyncOp_FinishAsyncOp(c.reply, op);
            CHILD_CHECK(vm.ToolsState() == c.state);
            CHILD_CHECK(((vm.vm->ownRuntime.powerState & CASTREL_VM_TOOLS_RUNNING) != 0) ==
                        (c.state == 2));
            CHILD_CHECK(JobError(job) == c.jobError);
            if (c.jobError == (QuibError)-1) {
                CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 1);
                vm.vm->ownRuntime.toolsQueryError = QUIB_E_TOOLS_NOT_RUNNING;
                RUXI_ReportEvent(vm.record, 9, 0);
                CHILD_CHECK(JobError(job) == QUIB_E_TOOLS_NOT_RUNNING);
                CHILD_CHECK(CastrelCountEventSubscribers(vm.record, 9) == 0);
            }
            Quib_ReleaseHandle(job);
        });
    }
}

}  // namespace

namespace {

QuibError backEndResult;
uint32 backEndLength;
QuibError BackEndSend(CastrelVM *, const char *, uint32 length)
{
    backEndLength = length;
    return backEndResult;
}

TEST(CastrelVMRequestsTest, BackEndSendSlotTakesTheRequestInsteadOfTheSocket)
{
    for (QuibError result : {QUIB_OK, QUIB_E_VM_IS_RUNNING}) {
        InChild([&] {
            InlineEngine engine;
            RunningVM vm;
            CastrelVMOps *ops = CastrelVMLocalOps();
            ops->sendMsgToVM = BackEndSend;
            vm.record->ops = &ops->base;
            backEndResult = result;
            finished.clear();
            CastrelAsyncOp_StartAsyncOp(NewRequest(vm));
            CHILD_CHECK(backEndLength == 55 && vm.NothingSent());
            CHILD_CHECK(finished.size() == (result == QUIB_OK ? 0u : 1u));
            CHILD_CHECK(result == QUIB_OK || finished[0] == "100 3007");
        });
    }
}

}  // namespace

namespace {

// A request the stand-in does not serve.
const uint32 kUnservedOp = 9000;

std::vector<uint8> Ask(int sock, uint32 opCode, uint64 cookie, size_t replyLength)
{
    char *request = QuibMsg_CreateRequest(51, opCode, cookie, 0, NULL);
    CHILD_CHECK(send(sock, request, 51, MSG_NOSIGNAL) == 51);
    free(request);
    std::vector<uint8> reply;
    uint8 buffer[256];
    while (reply.size() < replyLength && Util_WaitReadable(sock, 5000)) {
        ssize_t got = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            break;
        }
        reply.insert(reply.end(), buffer, buffer + got);
    }
    return reply;
}

TEST(CastrelVMRequestsTest, StandInAnswersEveryRequestWithItsCookie)
{
    InChild([] {
        StandIn rux;
        int sock = rux.Connect();
        std::vector<uint8> reply = Ask(sock, kUnservedOp, 42, 51);
        CHILD_CHECK(reply.size() == 51 && At<uint64>(reply, 23) == 42);
        CHILD_CHECK(At<uint32>(reply, 39) == QUIB_E_UNRECOGNIZED_COMMAND);
        reply = Ask(sock, 174, 43, 59);  // the nonce
        CHILD_CHECK(reply.size() == 59 && At<uint32>(reply, 39) == 0);
        close(sock);
    });
}

TEST(CastrelVMRequestsTest, StandInFaultsOfItsReplies)
{
    struct Case {
        const char *fault;
        size_t length;
        bool validHeader;
    } cases[] = {{"garbage", 51, false}, {"hangUp", 25, false}, {"wrongCookie", 51, true}};
    for (const Case &c : cases) {
        InChild([&] {
            StandIn rux(c.fault);
            int sock = rux.Connect();
            std::vector<uint8> reply = Ask(sock, kUnservedOp, 42, 51);
            CHILD_CHECK(reply.size() == c.length);
            CHILD_CHECK((QuibMsg_ValidateResponse(reply.data(), reply.size()) == QUIB_OK) ==
                        c.validHeader);
            CHILD_CHECK(!c.validHeader || At<uint64>(reply, 23) != 42);
            close(sock);
        });
    }
}

// A request to an encrypted VM, signed for nonce and counter (its MAC altered on demand).
std::vector<uint8> AskSigned(int sock, CryptoKey *key, uint32 opCode, uint64 nonce, uint32 counter,
                             bool alterMac, size_t replyLength)
{
    char *request = QuibMsg_CreateRequest(51, opCode, counter, 0, NULL);
    char *signedRequest = NULL;
    CHILD_CHECK(CastrelAsyncOp_AddAuthDataToRequest(key, nonce, counter, request, &signedRequest) ==
                QUIB_OK);
    signedRequest[51 + 43] ^= alterMac ? 1 : 0;
    CHILD_CHECK(send(sock, signedRequest, 51 + 44, MSG_NOSIGNAL) == 51 + 44);
    free(request);
    free(signedRequest);
    std::vector<uint8> reply;
    uint8 buffer[256];
    while (reply.size() < replyLength && Util_WaitReadable(sock, 5000)) {
        ssize_t got = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            break;
        }
        reply.insert(reply.end(), buffer, buffer + got);
    }
    return reply;
}

// The stand-in of a VM with a data-file key answers only requests signed with that key for
// its session's nonce, each with a counter above the last one.
TEST(CastrelVMRequestsTest, StandInChecksTheTrailersOfAnEncryptedVM)
{
    InChild([] {
        CryptoKey *key = NewKey();
        char *keyText = NULL;
        size_t keyLength = 0;
        CHILD_CHECK(CryptoKey_Export(key, NULL, &keyText, &keyLength) == CRYPTO_ERROR_SUCCESS);
        StandIn rux("", std::string("dataFileKey = \"") + keyText + "\"\n");
        Crypto_Free(keyText, keyLength + 1);
        int sock = rux.Connect();
        std::vector<uint8> reply = Ask(sock, kUnservedOp, 1, 51);
        CHILD_CHECK(reply.size() == 51 && At<uint32>(reply, 39) == QUIB_E_AUTHENTICATION_FAIL);
        // The session's nonce, asked for before the session has one.
        reply = AskSigned(sock, key, 174, 0, 0, false, 59);
        CHILD_CHECK(reply.size() == 59 && At<uint32>(reply, 39) == QUIB_OK);
        uint64 nonce = At<uint64>(reply, 51);
        struct Case {
            const char *name;
            uint64 nonce;
            uint32 counter;
            bool alterMac;
            QuibError expected;
        } cases[] = {
            {"signed", nonce, 1, false, QUIB_E_UNRECOGNIZED_COMMAND},
            {"counter replayed", nonce, 1, false, QUIB_E_AUTHENTICATION_FAIL},
            {"counter skips ahead", nonce, 5, false, QUIB_E_UNRECOGNIZED_COMMAND},
            {"another nonce", nonce + 1, 6, false, QUIB_E_AUTHENTICATION_FAIL},
            {"altered MAC", nonce, 7, true, QUIB_E_AUTHENTICATION_FAIL},
            {"after the refusals", nonce, 8, false, QUIB_E_UNRECOGNIZED_COMMAND},
        };
        for (const Case &c : cases) {
            reply = AskSigned(sock, key, kUnservedOp, c.nonce, c.counter, c.alterMac, 51);
            if (reply.size() != 51 || At<uint32>(reply, 39) != (uint32)c.expected) {
                fprintf(stderr, "case %s\n", c.name);
                _exit(1);
            }
        }
        close(sock);
        CryptoKey_Free(key);
    });
}

}  // namespace

namespace {

std::vector<std::string> StandInLines(const StandIn &rux)
{
    std::vector<std::string> lines;
    std::ifstream file(rux.home.dir().file("vm/ombrix.log"));
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The index of the first stand-in line holding needle, or -1.
int LineOf(const std::vector<std::string> &lines, const std::string &needle)
{
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(needle) != std::string::npos) {
            return (int)i;
        }
    }
    return -1;
}

// A request of op code to the VM of handle, finished into `finished`.
CastrelAsyncOp *RequestTo(QuibHandle handle, int32 opCode)
{
    CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(opCode, CastrelAsyncOp_SendMsgToRUX, RecordFinish, NULL, vm, 0);
    op->ruxMessage = QuibMsg_CreateRequest(55, opCode, op->cookie, 0, NULL);
    return op;
}

// Over a real open the VM process reports its tools as not yet known: a guest operation is
// held, sent only once the process's tools-state event has been followed by a tools state
// that says they run.
TEST(CastrelVMRequestsTest, GuestOperationOverTheOpenWaitsForTheToolsEvent)
{
    InChild([] {
        StandIn rux("", "",
                    {"ombrix.test.automationEvents=9", "ombrix.test.automationEventsAfterOp=101"});
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelHandleState *record = NULL;
        CastrelVMOfHandle(handle, &record);
        // The open ends before the tools state it asked for comes back.
        CHILD_CHECK(PumpUntil([] {
            return LogHas("CastrelVMFinishGetToolsProperties. Call QuibPropertyList_Deserialize.");
        }));
        finished.clear();
        CastrelAsyncOp *guestOp = RequestTo(handle, kUnservedOp);
        CastrelLockHandleState(record);
        CHILD_CHECK(QuibVMSendMsgToRUXWhenToolsAreOn(guestOp) == QUIB_OK);
        CastrelUnlockHandleState(record);
        CHILD_CHECK(CastrelCountEventSubscribers(record, 9) == 1);

        CastrelAsyncOp_StartAsyncOp(RequestTo(handle, 101));
        CHILD_CHECK(PumpUntil([] { return finished.size() == 2; }));
        CHILD_CHECK(finished == std::vector<std::string>({"101 3001", "9000 3001"}));
        std::vector<std::string> lines = StandInLines(rux);
        int other = LineOf(lines, "automation: op 101");
        int event = LineOf(lines, "automation: event 9");
        int guest = LineOf(lines, "automation: op 9000");
        CHILD_CHECK(other >= 0 && other < event && event < guest);
        // The tools state was asked for again between the event and the guest operation.
        CHILD_CHECK(
            std::count_if(lines.begin() + event, lines.begin() + guest, [](const std::string &l) {
                return l.find("automation: op 62") != std::string::npos;
            }) == 1);
        CHILD_CHECK(CastrelCountEventSubscribers(record, 9) == 0);
        Quib_ReleaseHandle(handle);
    });
}

// A VM process that answers a request after the open with garbage or half a reply: the
// request fails, the socket is dropped and the VM is left off, without a crash.
TEST(CastrelVMRequestsTest, ABrokenReplyAfterTheOpenFailsTheRequest)
{
    for (const char *fault : {"garbage", "hangUp"}) {
        SCOPED_TRACE(fault);
        InChild([&] {
            StandIn rux(fault, "", {"ombrix.test.automationFaultOp=100"});
            InlineEngine engine;
            QuibHandle handle = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
            CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
            CHILD_CHECK(vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON);
            finished.clear();
            CastrelAsyncOp_StartAsyncOp(RequestTo(handle, 100));
            CHILD_CHECK(PumpUntil([] { return finished.size() == 1; }));
            CHILD_CHECK(finished[0] == "100 " + std::to_string(QUIB_E_VM_NOT_RUNNING));
            CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
            CHILD_CHECK(!(vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON));
            Quib_ReleaseHandle(handle);
        });
    }
}

// A reply that names another cookie belongs to no request here and is dropped: the request
// it should have answered keeps waiting, the connection and the VM stay as they were and the
// next request is answered; the waiting one finishes when the VM process goes.
TEST(CastrelVMRequestsTest, AReplyWithAnotherCookieLeavesTheConnectionIntact)
{
    InChild([] {
        StandIn rux("wrongCookie", "", {"ombrix.test.automationFaultOp=100"});
        InlineEngine engine;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        finished.clear();
        CastrelAsyncOp_StartAsyncOp(RequestTo(handle, 100));
        CastrelAsyncOp_StartAsyncOp(RequestTo(handle, 200));
        CHILD_CHECK(PumpUntil([] { return !finished.empty(); }));
        CHILD_CHECK(finished == std::vector<std::string>(
                                    {"200 " + std::to_string(QUIB_E_UNRECOGNIZED_COMMAND)}));
        CHILD_CHECK(vm->ruxConnection->automationAsyncSocket != NULL);
        CHILD_CHECK(vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON);
        kill(rux.pid, SIGKILL);
        CHILD_CHECK(PumpUntil([] { return finished.size() == 2; }));
        CHILD_CHECK(finished[1] == "100 " + std::to_string(QUIB_E_VM_NOT_RUNNING));
        Quib_ReleaseHandle(handle);
    });
}

}  // namespace
