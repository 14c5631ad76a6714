// The connection to the VM process and the power operations: against the VM process
// stand-in (started by the test, or launched by the engine's own host services), and against a
// socket pair whose far end the test plays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelDudoVM.h"
#include "castrelLog.h"
#include "castrelTestEngine.h"
#include "castrelTrestleHost.h"
#include "castrelVMConnect.h"
#include "castrelUIHelper.h"
#include "appleEvents.h"
#include "castrelVMPowerOps.h"
#include "launchServices.h"
#include "base64.h"
#include "castrelProperties.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "keySafe.h"
#include "snapshotTier.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

// A peer that hangs up must not end the test process.
const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Whether every needle appears in lines, in that order (each after the one before).
bool InOrder(const std::vector<std::string> &lines, const std::vector<std::string> &needles)
{
    size_t next = 0;
    for (const std::string &line : lines) {
        if (next < needles.size() && line.find(needles[next]) != std::string::npos) {
            next++;
        }
    }
    return next == needles.size();
}

size_t Count(const std::vector<std::string> &lines, const std::string &needle)
{
    size_t n = 0;
    for (const std::string &line : lines) {
        n += line.find(needle) != std::string::npos;
    }
    return n;
}

std::string StandInLog(const StandIn &rux)
{
    return rux.home.dir().file("vm/ombrix.log");
}

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

uint32 PowerState(QuibHandle handle)
{
    return CastrelVMOfHandle(handle, NULL)->ruxConnection->powerState;
}

const std::vector<std::string> kHandshake = {
    "CastrelVMOnAsyncSocketOpened called. connectToRUXState->resultErr = 0",
    "CastrelVMFinishGetNonceFromRUX called. err = 0.",
    "CastrelVMFinishGetPropertiesFromRUX called. err = 0.",
    "CastrelVMFinishGetSessionKey called. err = 0.",
    "CastrelVMFinishGetUSBState called. err = 0.",
    "QuibFinishGetDeviceProperties called. err = 0.",
    "CastrelVMFinishConnectingToRUX called. err = 0.",
};

const std::vector<std::string> kStandInOps = {"automation: op 174", "automation: op 50",
                                              "automation: op 83",  "automation: op 109",
                                              "automation: op 151", "automation: op 62"};

// Opening a running VM connects its automation socket and runs the handshake in order; the VM
// ends powered on and confirmed running, with the process's dictionaries and a session key.
TEST(CastrelVMPowerTest, OpeningARunningVMConnectsAndHandshakesInOrder)
{
    InChild([] {
        StandIn rux;
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        CastrelVMRuntimeState *runtime = vm->ruxConnection;
        CHILD_CHECK(runtime->automationAsyncSocket != NULL);
        CHILD_CHECK(runtime->connectState == NULL);
        CHILD_CHECK(
            (runtime->powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING)) ==
            (CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING));
        CHILD_CHECK(InOrder(LogLineCapture::lines(), kHandshake));
        CHILD_CHECK(PumpUntil([&] { return InOrder(Lines(StandInLog(rux)), kStandInOps); }));
        CHILD_CHECK(runtime->sessionKey != NULL && runtime->sessionKeyFlag == 1);
        CHILD_CHECK(vm->configDictText != NULL &&
                    strstr(vm->configDictText, "virtualHW.version") != NULL);
        // The power state is taken out of the cache; the uptime stays.
        QuibPropertyList *cache = vm->vmHandleState->propertyCache;
        CHILD_CHECK(!QuibPropertyList_PropertyExists(cache, 129, 0));
        CHILD_CHECK(QuibPropertyList_PropertyExists(cache, 205, 0));
        // A second attempt while the socket exists starts nothing.
        CHILD_CHECK(QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0) == QUIB_OK);
        CHILD_CHECK(runtime->connectState == NULL);
        Quib_ReleaseHandle(handle);
    });
}

// A VM whose process is not running opens unconnected after one try.
TEST(CastrelVMPowerTest, OpeningAVMThatIsNotRunningTriesOnce)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        std::string cfg = home.dir().write("vm/off.rux", "config.version = \"8\"\n");
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
        CHILD_CHECK(vm->ruxConnection->connectState == NULL);
        CHILD_CHECK(
            Count(LogLineCapture::lines(), "Failed, but quitting since were just opening") == 1);
        Quib_ReleaseHandle(handle);
    });
}

// Power off, reset and suspend of a VM connected to the stand-in: power off and suspend end at
// the VM's stop, after which the VM is off or suspended and unconnected; reset leaves it on.
TEST(CastrelVMPowerTest, PowerOperationsOverTheStandIn)
{
    struct Case {
        const char *name;
        int32 code;
        uint32 after;
        bool connected;
    } cases[] = {
        {"power off", QUIB_COMMAND_VM_POWEROFF, CASTREL_VM_POWERED_OFF, false},
        {"suspend", QUIB_COMMAND_VM_SUSPEND, CASTREL_VM_SUSPENDED, false},
        {"reset", QUIB_COMMAND_VM_RESET, CASTREL_VM_POWERED_ON, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            StandIn rux;
            LogLineCapture log;
            InlineEngine engine;
            quibLogLevel = 1;
            QuibHandle handle = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
            QuibHandle job =
                c.code == QUIB_COMMAND_VM_POWEROFF  ? QuibVM_PowerOff(handle, 0, NULL, NULL)
                : c.code == QUIB_COMMAND_VM_SUSPEND ? QuibVM_Suspend(handle, 0, NULL, NULL)
                                                    : QuibVM_Reset(handle, 0, NULL, NULL);
            CHILD_CHECK(Finish(job) == QUIB_OK);
            uint32 state = PowerState(handle);
            CHILD_CHECK((state & c.after) == c.after);
            CHILD_CHECK(!(state & CASTREL_VM_POWER_TRANSITIONS));
            CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
            CHILD_CHECK((vm->ruxConnection->automationAsyncSocket != NULL) == c.connected);
            std::string op = "automation: power op " + std::to_string(c.code) + " options 0x0";
            CHILD_CHECK(Count(Lines(StandInLog(rux)), op) == 1);
            if (!c.connected) {
                CHILD_CHECK(LogHas("Detected automation socket close for VM"));
            }
            Quib_ReleaseHandle(handle);
        });
    }
}

// The far end of a VM's automation socket, played by the test.
struct PlayedVM {
    PlayedVM()
    {
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        peer = fds[1];
        vm.vm->host = NULL;
        vm.vm->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
        CastrelConnectToRUXState state = {};
        state.clientSocket = fds[0];
        CHILD_CHECK(CastrelVMInitAsyncSocket(vm.vm, &state) == QUIB_OK);
    }
    ~PlayedVM()
    {
        if (peer >= 0) {
            close(peer);
        }
    }
    // The next request the VM process gets.
    std::string Request()
    {
        std::string bytes;
        CHILD_CHECK(PumpUntil([&] {
            char buffer[512];
            ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                bytes.append(buffer, got);
            }
            return bytes.size() >= sizeof(QuibCommandRequestHeader);
        }));
        return bytes;
    }
    void Answer(const std::string &request, uint32 error)
    {
        uint32 total = 0;
        QuibCommandResponseHeader *reply = QuibMsg_CreateResponse(
            (const QuibCommandRequestHeader *)request.data(), error, 0, 0, NULL, &total);
        CHILD_CHECK(send(peer, reply, total, 0) == (ssize_t)total);
        free(reply);
    }
    void HangUp()
    {
        close(peer);
        peer = -1;
    }
    TestVM vm;
    int peer = -1;
};

bool Done(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) == QUIB_OK && done;
}

uint32 BodyWord(const std::string &request)
{
    uint32 word = 0;
    CHILD_CHECK(request.size() >= sizeof(QuibCommandRequestHeader) + 4);
    memcpy(&word, request.data() + sizeof(QuibCommandRequestHeader), 4);
    return word;
}

// The options go out normalised in the 55-byte request; a power off without
// "DONT_WAIT_FOR_SCRIPTS" ends at the VM's stop (the socket closing), not at its reply.
TEST(CastrelVMPowerTest, PowerOffOptionsAndWhereItEnds)
{
    struct Case {
        uint32 options;
        uint32 sent;
        bool endsAtReply;
    } cases[] = {
        {0x4, 0x5, false},   {0x21, 0x1, false}, {0x22, 0x2, false},
        {0x20, 0x20, false}, {0x8, 0x8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        InChild([&] {
            LogLineCapture log;
            InlineEngine engine;
            quibLogLevel = 1;
            PlayedVM played;
            QuibHandle job = QuibVM_PowerOff(played.vm.handle, c.options, NULL, NULL);
            CHILD_CHECK(job != 0);
            std::string request = played.Request();
            CHILD_CHECK(request.size() == 55);
            CHILD_CHECK(BodyWord(request) == c.sent);
            CHILD_CHECK(played.vm.vm->ruxConnection->powerState & CASTREL_VM_POWERING_OFF);
            played.Answer(request, QUIB_OK);
            if (c.endsAtReply) {
                CHILD_CHECK(PumpUntil([&] { return Done(job); }));
            } else {
                // The reply has been read, and the job still waits for the stop.
                CHILD_CHECK(PumpUntil([] { return LogHas("CastrelReceiveReply for"); }));
                CHILD_CHECK(!Done(job));
                played.HangUp();
                CHILD_CHECK(PumpUntil([&] { return Done(job); }));
                CHILD_CHECK(played.vm.vm->ruxConnection->powerState & CASTREL_VM_POWERED_OFF);
            }
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            Quib_ReleaseHandle(job);
        });
    }
}

}  // namespace

namespace {

// Power on writes the DUDO command, the host services launch the VM process, the library
// connects directly and runs the handshake, and only then is the VM on. Suspend and a power
// on from suspended (a resume), then power off, follow over the same road.
TEST(CastrelVMPowerTest, PowerOnThroughTheHostServicesThenSuspendResumeAndPowerOff)
{
    InChild([] {
        HostedVM hosted;
        CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(Finish(QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(
            (PowerState(hosted.handle) & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWER_TRANSITIONS)) ==
            CASTREL_VM_POWERED_ON);
        CHILD_CHECK(InOrder(LogLineCapture::lines(),
                            {"CastrelVMPowerOnWithDUDO. default powerOn",
                             "CastrelExecutePowerOnAsyncOp. Call QuibVM_AsyncOpenMessagePipeToVM",
                             "Succeeded in connecting to automation socket."}));
        CHILD_CHECK(InOrder(LogLineCapture::lines(), kHandshake));
        CHILD_CHECK(
            Count(LogLineCapture::lines(), "CastrelDUDOPowerOpCallback: valBuffer = done") == 1);
        CHILD_CHECK(InOrder(hosted.ProcessLog(), {"started for", "automation: op 174"}));

        CHILD_CHECK(Finish(QuibVM_Suspend(hosted.handle, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_SUSPENDED);
        CHILD_CHECK(!(PowerState(hosted.handle) & CASTREL_VM_POWERED_ON));

        LogLineCapture::clear();
        QuibHandle resume = QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL);
        CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_RESUMING);
        CHILD_CHECK(Finish(resume) == QUIB_OK);
        CHILD_CHECK((PowerState(hosted.handle) & (CASTREL_VM_POWERED_ON | CASTREL_VM_SUSPENDED |
                                                  CASTREL_VM_POWER_TRANSITIONS)) ==
                    CASTREL_VM_POWERED_ON);
        CHILD_CHECK(InOrder(LogLineCapture::lines(), kHandshake));

        CHILD_CHECK(Finish(QuibVM_PowerOff(hosted.handle, 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_POWERED_OFF);
        CHILD_CHECK(!(PowerState(hosted.handle) & CASTREL_VM_POWERED_ON));
    });
}

// Another client powers the VM on through the host services: the library sees "poweredOn"
// while the VM is off, connects and runs the handshake, and the VM is on.
TEST(CastrelVMPowerTest, APowerOnByAnotherClientIsConnectedTo)
{
    InChild([] {
        HostedVM hosted;
        CastrelHandleState *record = NULL;
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, &record);
        CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_POWERED_OFF);
        DudoCtxH other = NULL;
        CHILD_CHECK(Dudo_AllocCtx(hosted.engine.app.db, &other) >= 0);
        char element[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_SetCurrentPath(other, record->dudoPath) >= 0 &&
                    Dudo_NewArrayIndex(other, "cmd/##", element) >= 0 &&
                    Dudo_SetCurrentPath(other, element) >= 0 &&
                    Dudo_Set(other, "op", "powerOn") >= 0);
        // Connected once the handshake is through and its attempt gone; the log is read only
        // after the connect thread is done with it.
        CHILD_CHECK(PumpUntil([&] {
            CastrelVMRuntimeState *runtime = vm->ruxConnection;
            return runtime->connectState == NULL && runtime->automationAsyncSocket != NULL &&
                   (runtime->powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWER_TRANSITIONS)) ==
                       CASTREL_VM_POWERED_ON;
        }));
        CHILD_CHECK(
            LogHas("CastrelVMPowerStateChangeCallback calls QuibVM_AsyncOpenMessagePipeToVM"));
        CHILD_CHECK(InOrder(LogLineCapture::lines(), kHandshake));
        Dudo_FreeCtx(other);
        CHILD_CHECK(Finish(QuibVM_PowerOff(hosted.handle, 0, NULL, NULL)) == QUIB_OK);
    });
}

}  // namespace

namespace {

// A VM whose process is not running, opened without a mount.
struct OffVM {
    OffVM()
    {
        cfg = home.dir().write("vm/off.rux", "config.version = \"8\"\nvirtualHW.version = \"7\"\n");
        CHILD_CHECK(Open(engine.host, cfg, 0, &handle) == QUIB_OK);
        vm = CastrelVMOfHandle(handle, &record);
    }
    ~OffVM() { Quib_ReleaseHandle(handle); }
    ombrix::test::SandboxHome home;
    InlineEngine engine;
    std::string cfg;
    QuibHandle handle = 0;
    CastrelVM *vm = NULL;
    CastrelHandleState *record = NULL;
};

// What a power operation refuses, or finishes at once, before anything reaches a VM process.
TEST(CastrelVMPowerTest, RefusalsAndImmediateEnds)
{
    enum Op { ON, OFF, RESET, SUSPEND };
    struct Case {
        const char *name;
        Op op;
        uint32 options;
        uint32 state;  // the VM's power state beforehand (0: as opened)
        bool readOnly;
        bool keyRing;
        QuibError expected;
    } cases[] = {
        {"read-only", ON, 0, 0, true, false, QUIB_E_CANNOT_START_READ_ONLY_VM},
        {"connect to a VM that is off", ON, QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM, 0, false, false,
         QUIB_E_VM_NOT_RUNNING},
        {"user interface with a key ring", ON, QUIB_VMPOWEROP_LAUNCH_GUI, 0, false, true,
         QUIB_E_NOT_SUPPORTED},
        {"already on", ON, 0, CASTREL_VM_POWERED_ON, false, false, QUIB_OK},
        {"power off while off", OFF, 0, 0, false, false, QUIB_E_VM_NOT_RUNNING},
        {"power off without a socket", OFF, 0, CASTREL_VM_POWERED_ON, false, false, QUIB_OK},
        {"reset while off", RESET, 0, 0, false, false, QUIB_E_VM_NOT_RUNNING},
        {"suspend while off", SUSPEND, 0, 0, false, false, QUIB_E_VM_NOT_RUNNING},
        {"suspend without a socket", SUSPEND, 0, CASTREL_VM_POWERED_ON, false, false, QUIB_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            OffVM off;
            if (c.state != 0) {
                off.vm->ruxConnection->powerState = c.state;
            }
            if (c.readOnly) {
                const CastrelPropertyDef *def = CastrelFindPropertyDefinition(off.record, 107);
                CastrelHandleStateLock lock(off.record);
                CHILD_CHECK(CastrelSetBoolProperty(off.record, def, 107, TRUE) == QUIB_OK);
            }
            if (c.keyRing) {
                CHILD_CHECK(KeySafeUserRing_Create(&off.vm->keyRing) == KEYSAFE_SUCCESS);
            }
            uint32 before = off.vm->ruxConnection->powerState;
            QuibHandle job = c.op == ON      ? QuibVM_PowerOn(off.handle, c.options, 0, NULL, NULL)
                             : c.op == OFF   ? QuibVM_PowerOff(off.handle, c.options, NULL, NULL)
                             : c.op == RESET ? QuibVM_Reset(off.handle, c.options, NULL, NULL)
                                             : QuibVM_Suspend(off.handle, c.options, NULL, NULL);
            CHILD_CHECK(Finish(job) == c.expected);
            CHILD_CHECK(off.vm->ruxConnection->powerState == before);
            CHILD_CHECK(off.vm->ruxConnection->connectState == NULL);
        });
    }
}

// The VM process hangs up halfway through the handshake's first reply: the power-on fails
// with QUIB_E_FAIL and the VM is left off and unconnected.
TEST(CastrelVMPowerTest, ASocketClosedDuringPowerOnFailsIt)
{
    InChild([] {
        HostedVM hosted;
        const char *switches[] = {"-s", "ombrix.test.automationFault=hangUp", "-s",
                                  "ombrix.test.automationFaultOp=174", NULL};
        CHILD_CHECK(
            VMHS_SetVMArgs(Quib_GetGlobalHostServices(), hosted.cfg.c_str(), NULL, switches) >= 0);
        CHILD_CHECK(Finish(QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL)) == QUIB_E_FAIL);
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, NULL);
        CHILD_CHECK(PumpUntil([&] { return vm->ruxConnection->connectState == NULL; }));
        CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
        CHILD_CHECK(!(vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON));
        CHILD_CHECK(LogHas("Detected automation socket close for VM"));
    });
}

// A session key sealed with the current key, for the credential.
std::string Seal(CryptoKey *key, const std::string &plain)
{
    const CryptoKeyedHash *mac = NULL;
    CHILD_CHECK(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS);
    uint8 *sealed = NULL;
    size_t size = 0;
    CHILD_CHECK(CryptoKey_EncryptWithMAC(key, mac, (const uint8 *)plain.data(), plain.size(),
                                         &sealed, &size) == CRYPTO_ERROR_SUCCESS);
    char *text = NULL;
    CHILD_CHECK(Base64_EasyEncode(sealed, size, &text));
    Crypto_Free(sealed, size);
    std::string result = text;
    free(text);
    return result;
}

std::string Unseal(CryptoKey *key, const char *credential)
{
    const CryptoKeyedHash *mac = NULL;
    CHILD_CHECK(CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS);
    uint8 *decoded = NULL;
    size_t decodedSize = 0;
    CHILD_CHECK(Base64_EasyDecode(credential, &decoded, &decodedSize));
    uint8 *plain = NULL;
    size_t plainSize = 0;
    CryptoError err = CryptoKey_DecryptWithMAC(key, mac, decoded, decodedSize, &plain, &plainSize);
    free(decoded);
    std::string result = err == CRYPTO_ERROR_SUCCESS ? std::string((char *)plain, plainSize) : "";
    Crypto_Free(plain, plainSize);
    return result;
}

CryptoKey *NewKey()
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    CHILD_CHECK(CryptoCipher_FromString("AES-128", &cipher) == CRYPTO_ERROR_SUCCESS);
    CHILD_CHECK(CryptoKey_Generate(cipher, &key) == CRYPTO_ERROR_SUCCESS);
    return key;
}

std::string Exported(CryptoKey *key)
{
    char *text = NULL;
    size_t size = 0;
    CHILD_CHECK(CryptoKey_Export(key, NULL, &text, &size) == CRYPTO_ERROR_SUCCESS);
    std::string result(text, size);
    Crypto_Free(text, size);
    return result;
}

// A new session key re-seals the credential under it; a key that cannot be imported leaves
// the credential as it was and the connection without a session key; a credential without a
// current key cannot be opened.
TEST(CastrelVMPowerTest, ANewSessionKeyReSealsTheCredential)
{
    struct Case {
        const char *name;
        bool currentKey;
        bool importable;
        QuibError expected;
    } cases[] = {
        {"re-sealed", true, true, QUIB_OK},
        {"not importable", true, false, QUIB_OK},
        {"no current key", false, true, QUIB_E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CryptoKey *current = NewKey();
        CryptoKey *next = NewKey();
        CastrelVMRuntimeState runtime = {};
        const std::string secret("user\0secret", 11);
        std::string sealed = Seal(current, secret);
        runtime.credential = strdup(sealed.c_str());
        runtime.sessionKey = c.currentKey ? current : NULL;
        std::string text = c.importable ? Exported(next) : std::string("not a key");
        EXPECT_EQ(c.expected, QuibUpdateLocalSessionKey(&runtime, (const uint8 *)text.data(),
                                                        (uint32)text.size()));
        if (c.expected == QUIB_OK && c.importable) {
            ASSERT_NE(nullptr, runtime.sessionKey);
            EXPECT_EQ(secret, Unseal(runtime.sessionKey, runtime.credential));
            EXPECT_NE(sealed, runtime.credential);
        } else {
            EXPECT_EQ(sealed, runtime.credential);
        }
        if (!c.importable) {
            EXPECT_EQ(nullptr, runtime.sessionKey);
        }
        // The connection owns its session key: the one it was given is freed when replaced.
        CryptoKey_Free(runtime.sessionKey);
        if (!c.currentKey) {
            CryptoKey_Free(current);
        }
        CryptoKey_Free(next);
        free(runtime.credential);
    }
}

// Powering on with the user interface runs "/usr/bin/open" below the host root (the tool
// stand-in) with the configuration path, then connects.
TEST(CastrelVMPowerTest, TheUserInterfaceIsLaunchedThroughTheOpenTool)
{
    InChild([] {
        OffVM off;
        std::string tool = off.home.path() + "/usr/bin/open";
        std::string record = off.home.path() + "/open.args";
        CHILD_CHECK(system(("mkdir -p '" + off.home.path() +
                            "/usr/bin' && cp '" OMBRIX_OPEN_TOOL "' '" + tool + "'")
                               .c_str()) == 0);
        ombrix::test::ScopedEnv log{"OMBRIX_OPEN_TOOL_RECORD", record.c_str()};
        QuibConfig_SetInt("quib.connectTimeoutInSeconds", 0);
        LaunchServices_RegisterApplication(QUIB_UI_BUNDLE_IDENTIFIER, tool.c_str());
        // The registry starts no process: an observer takes the power-on event in its place.
        AppleEvents_SetReceiver([](const AppleEventsReceived *, const AppleEvent *,
                                   void *) -> OSStatus { return noErr; },
                                NULL);
        CHILD_CHECK(QuibVM_AttachUI(off.handle) == QUIB_OK);
        CHILD_CHECK(PumpUntil([&] { return Lines(record).size() == 1; }));
        CHILD_CHECK(Lines(record)[0] == off.cfg);
        CHILD_CHECK(PumpUntil([&] { return off.vm->ruxConnection->connectState == NULL; }));
    });
}

// The user-interface executable: OMBRIX_BINDIR first, a row per host type, nothing when the
// file is missing.
TEST(CastrelVMPowerTest, TheUserInterfaceExecutableIsFoundByHostType)
{
    ombrix::test::TempDir dir;
    dir.write("ombrix", "");
    ombrix::test::ScopedEnv bin{"OMBRIX_BINDIR", dir.path().c_str()};
    struct Case {
        int32 hostType;
        const char *expected;  // NULL: none
        int32 foundType;
    } cases[] = {{1, "ombrix", 3}, {3, "ombrix", 3}, {4, NULL, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hostType);
        int32 found = 0;
        char *path = CastrelVMBuildGUIPathName(c.hostType, &found);
        if (c.expected == NULL) {
            EXPECT_EQ(nullptr, path);
        } else {
            ASSERT_NE(nullptr, path);
            EXPECT_EQ(dir.path() + "/" + c.expected, path);
        }
        EXPECT_EQ(c.foundType, found);
        free(path);
    }
}

}  // namespace

namespace {

// A VM process that answers the handshake with bytes that are no message, or hangs up halfway
// through a reply: the open still ends, with the VM off and unconnected.
TEST(CastrelVMPowerTest, AVMProcessThatBreaksTheHandshakeLeavesTheVMOff)
{
    for (const char *fault : {"garbage", "hangUp"}) {
        SCOPED_TRACE(fault);
        InChild([&] {
            StandIn rux(fault);
            LogLineCapture log;
            InlineEngine engine;
            QuibHandle handle = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
            CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
            CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
            CHILD_CHECK(vm->ruxConnection->connectState == NULL);
            CHILD_CHECK(vm->ruxConnection->powerState & CASTREL_VM_POWERED_OFF);
            CHILD_CHECK(!(vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON));
            CHILD_CHECK(LogHas("Detected automation socket close for VM"));
            Quib_ReleaseHandle(handle);
        });
    }
}

}  // namespace

namespace {

// The host services cannot start the VM process: the power-on fails with the command's error
// and leaves the VM off, its command removed.
TEST(CastrelVMPowerTest, AVMProcessThatCannotStartFailsThePowerOn)
{
    InChild([] {
        HostedVM hosted;
        const char *switches[] = {"-s", "ombrix.test.fault=exit1", NULL};
        CHILD_CHECK(
            VMHS_SetVMArgs(Quib_GetGlobalHostServices(), hosted.cfg.c_str(), NULL, switches) >= 0);
        // The connection the power-on starts gives up a second after the command failed.
        QuibConfig_SetInt("quib.connectTimeoutInSeconds", 1);
        QuibError err = Finish(QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL));
        CastrelVM *vm = CastrelVMOfHandle(hosted.handle, NULL);
        CHILD_CHECK(PumpUntil([&] { return vm->ruxConnection->connectState == NULL; }));
        // The host services' message and code are read from below the command's status.
        CHILD_CHECK(LogHas("with error msg = \"Ombrix Halvar cannot connect"));
        CHILD_CHECK(err == Quib_TranslateDUDOError(-45));
        CHILD_CHECK(
            !(PowerState(hosted.handle) & (CASTREL_VM_POWERING_ON | CASTREL_VM_POWERED_ON)));
    });
}

}  // namespace

namespace {

void KeepError(QuibError error, CastrelAsyncOp *op, QuibHandle)
{
    *(QuibError *)op->opData = error;
}

// A power-on of vm whose DUDO command is at commandPath, running; its result goes to *result.
void StartPowerOn(CastrelVM *vm, const char *commandPath, QuibError *result)
{
    *result = QUIB_E_OBJECT_IS_BUSY;
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        QUIB_COMMAND_VM_POWERON, [](CastrelAsyncOp *) {}, KeepError, result, vm, 0);
    op->commandPath = strdup(commandPath);
    CastrelAsyncOp_StartAsyncOp(op);
}

int TierCount(const std::string &cfg, int *firstUid)
{
    SnapshotRollingTier *tiers = NULL;
    int count = -1;
    CHILD_CHECK(Snapshot_ListRollingTiers(cfg.c_str(), NULL, NULL, &tiers, &count) == 0);
    if (count > 0 && firstUid != NULL) {
        *firstUid = tiers[0].uid;
    }
    Snapshot_FreeRollingTiers(tiers, count);
    return count;
}

// Rolling tiers of a running VM go to its process, which keeps them in its snapshot
// dictionary: an added tier is there with the uid the reply named, and its removal takes it
// away.
TEST(CastrelVMPowerTest, RollingTiersOfARunningVMGoThroughItsProcess)
{
    InChild([] {
        StandIn rux;
        InlineEngine engine;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        QuibError result = QUIB_E_OBJECT_IS_BUSY;
        CastrelAsyncOp *add =
            CastrelAsyncOp_AllocAsyncOp(163, QuibTRQ_AddRollingTier, KeepError, &result, vm, 0);
        uint32 words[] = {60, 5, 0, 0};  // interval, maximum, client flags, options
        memcpy(add->opSpecific + 8, words, sizeof words);
        CastrelAsyncOp_StartAsyncOp(add);
        CHILD_CHECK(PumpUntil([&] { return result != QUIB_E_OBJECT_IS_BUSY; }));
        CHILD_CHECK(result == QUIB_OK);
        int uid = -1;
        CHILD_CHECK(TierCount(rux.cfg, &uid) == 1);
        CHILD_CHECK(Count(Lines(StandInLog(rux)),
                          "automation: rolling tier " + std::to_string(uid) + " added") == 1);

        result = QUIB_E_OBJECT_IS_BUSY;
        CastrelAsyncOp *remove =
            CastrelAsyncOp_AllocAsyncOp(164, QuibTRQ_RemoveRollingTier, KeepError, &result, vm, 0);
        uint32 which[] = {(uint32)uid, 0};  // uid, options
        memcpy(remove->opSpecific + 8, which, sizeof which);
        CastrelAsyncOp_StartAsyncOp(remove);
        CHILD_CHECK(PumpUntil([&] { return result != QUIB_E_OBJECT_IS_BUSY; }));
        CHILD_CHECK(result == QUIB_OK);
        CHILD_CHECK(TierCount(rux.cfg, NULL) == 0);
        Quib_ReleaseHandle(handle);
    });
}

}  // namespace

namespace {

// The host services fail the power-on command with a code and a message: the power-on ends
// with the error they translate to, and the questions that came while it ran are gone.
TEST(CastrelVMPowerTest, APowerOnCommandErrorIsTranslated)
{
    struct Case {
        const char *name;
        int32 code;
        const char *message;  // NULL: none written
        QuibError expected;
    } cases[] = {
        {"question cancelled", -57, "The user did not answer.", QUIB_E_CANCELLED},
        {"question cancelled, known text", -57, "No space left on device", QUIB_E_DISK_FULL},
        {"question cancelled, no message", -57, NULL, QUIB_E_CANCELLED},
        {"message posted", -44, "The user did not answer.", QUIB_E_FAIL},
        {"message posted, known text", -44, "Out of memory", QUIB_E_VM_INSUFFICIENT_HOST_MEMORY},
        {"power state not reached", 1,
         "Operation failed to change the VM to the expected power state.", QUIB_E_FAIL},
        // The codes that translate as success still fail a command that reports an error.
        {"code 1, other text", 1, "Something else.", QUIB_E_FAIL},
        {"code 0", 0, "", QUIB_E_FAIL},
        {"launch failed", -46, "Cannot start.", QUIB_E_CANNOT_POWER_ON_VM},
        {"key missing", -54, "", QUIB_E_NEED_KEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            DudoVM t(engine.app.db);
            t.vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
            QuibError result;
            StartPowerOn(t.vm, "/vm/cmd/##1/", &result);
            t.Ask(1, "yesNo", 0);
            CastrelVMMsgLookForNewMessages(t.vm, TRUE);
            CHILD_CHECK(t.Count() == 1);
            t.Set("/vm/cmd/##1/op", "powerOn");
            t.Set("/vm/cmd/##1/status", "error");
            t.Set("/vm/cmd/##1/status/error/errCode", std::to_string(c.code));
            if (c.message != NULL) {
                t.Set("/vm/cmd/##1/status/error/errMsg", c.message);
            }
            const char *status = "/vm/cmd/##1/status/";
            DudoUpdateInfo change = {nullptr, DUDO_ACTION_SET, 0, 0, status, "error"};
            CastrelDUDOPowerOpCallback(t.vm, &change);
            CHILD_CHECK(result == c.expected);
            CHILD_CHECK(t.Count() == 0);
        });
    }
}

// A late error of an earlier power-on's command leaves the question a newer power-on waits on;
// the newer command's own error takes it.
TEST(CastrelVMPowerTest, ALateErrorOfAnEarlierCommandLeavesTheNewerPowerOnsQuestion)
{
    InChild([] {
        InlineEngine engine;
        DudoVM t(engine.app.db);
        t.vm->openOptions = QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER;
        QuibError result;
        StartPowerOn(t.vm, "/vm/cmd/##2/", &result);
        t.Set("/vm/cmd/##1/op", "powerOn");
        t.Set("/vm/cmd/##2/op", "powerOn");
        t.Ask(1, "yesNo", 0);
        CastrelVMMsgLookForNewMessages(t.vm, TRUE);
        CHILD_CHECK(t.Count() == 1);
        // The earlier command's error, then the newer one's.
        const struct {
            const char *command;
            QuibError result;
            int32 questions;
        } steps[] = {{"/vm/cmd/##1/", QUIB_E_OBJECT_IS_BUSY, 1},
                     {"/vm/cmd/##2/", QUIB_E_CANCELLED, 0}};
        for (const auto &step : steps) {
            std::string status = std::string(step.command) + "status/";
            t.Set(status.substr(0, status.size() - 1), "error");
            t.Set(status + "error/errCode", "-57");
            DudoUpdateInfo change = {nullptr, DUDO_ACTION_SET, 0, 0, status.c_str(), "error"};
            CastrelDUDOPowerOpCallback(t.vm, &change);
            CHILD_CHECK(result == step.result);
            CHILD_CHECK(t.Count() == step.questions);
            CHILD_CHECK(((PowerState(t.handle) & CASTREL_VM_BLOCKED_ON_MSG) != 0) ==
                        (step.questions > 0));
        }
    });
}

// The status of an earlier power-on's command comes after the next power-on wrote its own
// command in the same temporary mount: it opens no connection, and the newer power-on, its
// command and the mount stay until the newer command's own status.
TEST(CastrelVMPowerTest, ALateStatusOfAnEarlierCommandLeavesTheNewerPowerOnAndItsMount)
{
    struct Case {
        const char *name;
        const char *status;
    } cases[] = {
        {"late done", "done"},
        {"late error", "error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            DudoVM t(engine.app.db);
            t.vm->openOptions = QUIB_VMOPEN_DONT_MOUNT_IN_DUDO | QUIB_VMOPEN_TEMP_DUDO_MOUNT;
            QuibError result;
            StartPowerOn(t.vm, "/vm/cmd/##2/", &result);
            t.Set("/vm/cmd/##1/op", "powerOn");
            t.Set("/vm/cmd/##2/op", "powerOn");
            t.Set("/vm/cmd/##1/status", c.status);
            t.Set("/vm/cmd/##1/status/error/errCode", "-46");
            DudoUpdateInfo late = {nullptr, DUDO_ACTION_SET, 0, 0, "/vm/cmd/##1/status/", c.status};
            CastrelDUDOPowerOpCallback(t.vm, &late);
            CHILD_CHECK(result == QUIB_E_OBJECT_IS_BUSY);
            CHILD_CHECK(t.vm->ruxConnection->connectState == NULL);
            CHILD_CHECK(t.Get("/vm/cmd/##2/op") == "powerOn");
            CHILD_CHECK(t.record->dudoContext != NULL);
            CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT);

            t.Set("/vm/cmd/##2/status", "error");
            t.Set("/vm/cmd/##2/status/error/errCode", "-46");
            DudoUpdateInfo own = {nullptr, DUDO_ACTION_SET, 0, 0, "/vm/cmd/##2/status/", "error"};
            CastrelDUDOPowerOpCallback(t.vm, &own);
            CHILD_CHECK(result == QUIB_E_CANNOT_POWER_ON_VM);
            CHILD_CHECK(t.record->dudoContext == NULL);
            CHILD_CHECK(!(t.vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT));
        });
    }
}

}  // namespace

namespace {

// Opened as the interface opens it (not mounted), a VM is powered on through the library's
// temporary mount: once the command is done the host services let the VM go, and the library
// reaches the VM process on its own, at its default retry. Each power on reaches the process,
// each power off ends it.
TEST(CastrelVMPowerTest, RepeatedPowerOnsOfAnUnmountedVMEachReachTheVMProcess)
{
    InChild([] {
        HostedVM::Options options;
        options.openOptions = QUIB_VMOPEN_DONT_MOUNT_IN_DUDO;
        options.shortRetry = false;
        HostedVM hosted(options);
        for (int round = 0; round < 20; round++) {
            ChildStep inRound("round " + std::to_string(round));
            ChildStep step("power on");
            QuibError err = Finish(QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL));
            if (err != QUIB_OK) {
                fprintf(stderr, "power on: error %d\n", (int)(err & 0xFFFF));
            }
            CHILD_CHECK(err == QUIB_OK);
            pid_t pid = ProcessIdFromLog(hosted.ProcessLogPath());
            CHILD_CHECK(pid > 0 && !ProcessEnded(pid));
            step.Now("power off of process " + std::to_string(pid));
            CHILD_CHECK(Finish(QuibVM_PowerOff(hosted.handle, 0, NULL, NULL)) == QUIB_OK);
            CHILD_CHECK(PowerState(hosted.handle) & CASTREL_VM_POWERED_OFF);
            step.Now("the end of process " + std::to_string(pid));
            CHILD_CHECK(PumpUntil([&] { return ProcessEnded(pid); }));
        }
    });
}

}  // namespace

namespace {

// The release executable of the host's setup is missing: the power-on fails as a failed launch
// whose message names the program, the way the interface opens the VM and mounted alike, and
// not as a VM that is not running.
TEST(CastrelVMPowerTest, AMissingVMExecutableFailsThePowerOnNamingIt)
{
    for (uint32 openOptions :
         {uint32(QUIB_VMOPEN_DONT_MOUNT_IN_DUDO), uint32(QUIB_VMOPEN_MOUNT_VM_IN_DUDO)}) {
        SCOPED_TRACE(openOptions);
        InChild([&] {
            HostedVM::Options options;
            options.openOptions = openOptions;
            HostedVM hosted(options);
            std::string missing = hosted.home.dir().file("bin/ombrix-rux");
            ombrix::test::ScopedEnv gone{"OMBRIX_RUX_FULLPATH", missing.c_str()};
            CHILD_CHECK(VMHS_PopulateSetup(Quib_GetGlobalHostServices()) == DUDO_S_OK);
            // The connection the power-on starts gives up a second after the command failed.
            QuibConfig_SetInt("quib.connectTimeoutInSeconds", 1);
            QuibHandle job = QuibVM_PowerOn(hosted.handle, 0, 0, NULL, NULL);
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            QuibError err = QuibJob_GetError(job);
            char *message = NULL;
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_USER_MESSAGE, &message, 0) == QUIB_OK);
            std::string text = message != NULL ? message : "";
            free(message);
            Quib_ReleaseHandle(job);
            CHILD_CHECK(err == QUIB_E_FAIL);
            CHILD_CHECK(text == "Failed to launch virtual machine process.  " + missing +
                                    ": No such file or directory.");
            CastrelVM *vm = CastrelVMOfHandle(hosted.handle, NULL);
            CHILD_CHECK(PumpUntil([&] { return vm->ruxConnection->connectState == NULL; }));
            CHILD_CHECK(
                !(PowerState(hosted.handle) & (CASTREL_VM_POWERING_ON | CASTREL_VM_POWERED_ON)));
        });
    }
}

// The client lets go of the VM while its power-on is pending: the operation keeps the VM
// until the job ends, which reports on the VM's handle, and then the VM goes.
TEST(CastrelVMPowerTest, ReleasingTheVMDuringAPendingPowerOnKeepsItForTheJob)
{
    InChild([] {
        HostedVM hosted;
        QuibHandle vm = hosted.handle;
        hosted.handle = 0;
        QuibHandle job = QuibVM_PowerOn(vm, 0, 0, NULL, NULL);
        CHILD_CHECK(job != 0 && !Done(job));
        Quib_ReleaseHandle(vm);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        QuibHandle reported = 0;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_VM_IN_GROUP, &reported, 0) == QUIB_OK);
        CHILD_CHECK(reported == vm);
        Quib_ReleaseHandle(reported);
        Quib_ReleaseHandle(job);
    });
}

}  // namespace
