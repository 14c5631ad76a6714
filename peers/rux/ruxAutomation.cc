// The automation socket: "testAutomation-fd" in the VM's socket folder, linked from the run
// folder by the hash of the configuration's path. Every connection first gets the process id;
// a run check closes then, a host passes one end of a socket pair (with its connection data)
// and speaks the automation protocol on it. Requests this stand-in does not carry out are
// answered with 3001. For an encrypted VM every request must carry a trailer signed with the
// configuration's data-file key, over the nonce of op 174 and a rising counter; any other is
// refused with 35.
//
// The host's handshake is answered: the nonce (174), the handle state (50: power state,
// uptime and the configuration's and snapshot dictionary's texts), a session key (83), the
// USB list (109, empty), the device state (151) and the tools state (62). Power off (1) and
// suspend (3) are answered, then the execution state changes, the session closes and the
// process leaves: the host sees the VM stop. Reset (2) is answered and the VM runs on. Rolling
// tiers are added (166) and removed (167) in the VM's own snapshot dictionary; snapshot requests
// are answered in ruxAutomationSnapshots.cc, record/replay, time-marker, tier-list and
// snapshot-information requests in ruxRecordReplay.cc, the record state and the runtime
// properties in ruxRecording.cc, reload (31) in ruxTeam.cc. A consolidation
// (40) merges the VM's unneeded delta disks; a fork (86) is checked, logged and answered.
//
// Test switch: ombrix.test.automationFault=garbage (bytes that are no message instead of a
// reply) | hangUp (half a reply, then the socket closes) | wrongCookie (the reply names
// another request) | shortBody (a reply body cut to 3 bytes); ombrix.test.automationFaultOp=N
// limits the fault to replies to op N; ombrix.test.automationEvents (ruxEvents.cc).
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "crypto.h"
#include "cnxUnix.h"
#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "fdPass.h"
#include "rux.h"
#include "ruxGuestTools.h"
#include "snapshot.h"
#include "snapshotDelete.h"
#include "snapshotTier.h"
#include "utilMisc.h"
#include "vmEncryptor.h"

namespace rux {

namespace {

#define AUTOMATION_SOCKET_NAME "testAutomation-fd"
#define OP_GENERATE_NONCE 174
#define OP_POWER_OFF 1
#define OP_RESET 2
#define OP_SUSPEND 3
#define OP_GET_HANDLE_STATE 50
#define OP_GET_TOOLS_STATE 62
#define OP_CREATE_SESSION_KEY 83
#define OP_LIST_USB_DEVICES 109
#define OP_GET_DEVICE_STATE 151
#define OP_ADD_ROLLING_TIER 166
#define OP_REMOVE_ROLLING_TIER 167
#define OP_CONSOLIDATE 40
#define OP_FORK 86
#define MAC_LENGTH 32

struct Session {
    std::string pending;  // bytes of the next request
    uint64 nonce = 0;
    uint32 nextCounter = 0;
    CryptoKey *sessionKey = NULL;  // the key op 83 handed out; opens guest credentials
};

int listener = -1;
std::string socketDir;
std::string runLink;
std::map<int, Session> sessions;

void OnSession(void *clientData);

void CloseSession(int fd)
{
    rux.peer.poll->Unregister(rux.peer.poll, DUDO_POLL_READ, OnSession, (void *)(intptr_t)fd);
    auto it = sessions.find(fd);
    if (it != sessions.end()) {
        CryptoKey_Free(it->second.sessionKey);
        sessions.erase(it);
    }
    close(fd);
}

void Send(int fd, const void *bytes, size_t length)
{
    int written = 0;
    Util_WriteWithTimeout(fd, bytes, (int)length, &written, 5000);
}

}  // namespace

void Automation_Reply(int fd, const QuibCommandRequestHeader *request, QuibError error,
                      const void *body, uint32 bodyLength, uint32 responseFlags)
{
    uint32 total = 0;
    QuibCommandResponseHeader *reply =
        QuibMsg_CreateResponse(request, error, 0, bodyLength, (const char *)body, &total);
    if (reply == NULL) {
        return;
    }
    reply->responseFlags |= responseFlags;
    std::string fault = Setting("ombrix.test.automationFault");
    const std::string faultOp = Setting("ombrix.test.automationFaultOp");
    if (!faultOp.empty() && faultOp != std::to_string(request->opCode)) {
        fault.clear();
    }
    if (fault == "shortBody" && reply->commonHeader.bodyLength > 3) {
        // The body cut to 3 bytes, the frame still whole.
        total -= reply->commonHeader.bodyLength - 3;
        reply->commonHeader.totalMessageLength = total;
        reply->commonHeader.bodyLength = 3;
    }
    if (fault == "garbage") {
        memset(reply, 0xA5, total);
    } else if (fault == "wrongCookie") {
        reply->requestCookie += 1000;
    }
    Send(fd, reply, fault == "hangUp" ? total / 2 : total);
    free(reply);
    if (fault == "hangUp") {
        CloseSession(fd);
    }
}

namespace {

void Reply(int fd, const QuibCommandRequestHeader *request, QuibError error, const void *body,
           uint32 bodyLength)
{
    Automation_Reply(fd, request, error, body, bodyLength);
}

// The configuration's data-file key, or NULL for a VM without one.
CryptoKey *DataFileKey()
{
    Dictionary *config = Dictionary_Create();
    CryptoKey *key = NULL;
    if (Dictionary_LoadAndUnlock(config, opts.cfgPath.c_str(), rux.klState, NULL, 0)) {
        VMEncryptorGetDataFileKey(config, &key, NULL);
    }
    Dictionary_Free(config);
    return key;
}

// Compares without stopping at the first difference.
bool SameBytes(const uint8 *a, const uint8 *b, size_t n)
{
    uint8 diff = 0;
    for (size_t i = 0; i < n; i++) {
        diff |= a[i] ^ b[i];
    }
    return diff == 0;
}

bool IsEncrypted()
{
    CryptoKey *key = DataFileKey();
    CryptoKey_Free(key);
    return Config_Locked() || key != NULL;
}

// Whether an encrypted VM's request is signed for this session; the counter moves on.
bool TrailerHolds(Session &session, const std::string &message,
                  const QuibCommandRequestHeader &header)
{
    bool signedRequest = (header.requestFlags & QUIBMSG_REQUEST_FLAG_AUTH_TRAILER) != 0;
    if (!signedRequest || message.size() < sizeof header + QUIBMSG_AUTH_TRAILER_LENGTH) {
        return false;
    }
    CryptoKey *key = DataFileKey();
    const CryptoKeyedHash *mac = NULL;
    const uint8 *keyData = NULL;
    size_t keySize = 0;
    uint8 expected[MAC_LENGTH];
    size_t covered = message.size() - MAC_LENGTH;
    bool holds =
        key != NULL && CryptoKeyedHash_FromString("HMAC-SHA-256", &mac) == CRYPTO_ERROR_SUCCESS;
    if (holds) {
        CryptoKey_GetKeyData(key, &keyData, &keySize);
        holds =
            keySize > 0 &&
            CryptoKeyedHash_Compute(mac, keyData, keySize, (const uint8 *)message.data(), covered,
                                    expected, sizeof expected) == CRYPTO_ERROR_SUCCESS &&
            SameBytes(expected, (const uint8 *)message.data() + covered, MAC_LENGTH);
    }
    CryptoKey_Free(key);
    uint64 nonce = 0;
    uint32 counter = 0;
    memcpy(&nonce, message.data() + covered - 12, sizeof nonce);
    memcpy(&counter, message.data() + covered - 4, sizeof counter);
    holds = holds && nonce == session.nonce && counter >= session.nextCounter;
    if (holds) {
        session.nextCounter = counter + 1;
    }
    return holds;
}

void AppendWord(std::string &to, uint32 word)
{
    to.append((const char *)&word, sizeof word);
}

// A uint32 length, then the serialised list.
std::string ListBody(QuibPropertyList *list)
{
    size_t size = 0;
    char *bytes = NULL;
    std::string body;
    if (QuibPropertyList_Serialize(list, FALSE, &size, &bytes) == QUIB_OK) {
        AppendWord(body, (uint32)size);
        body.append(bytes, size);
    }
    free(bytes);
    QuibPropertyList_Clear(list);
    return body;
}

std::string FileText(const std::string &path)
{
    std::string text;
    char buffer[4096];
    FILE *file = fopen(path.c_str(), "r");
    size_t got;
    while (file != NULL && (got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    if (file != NULL) {
        fclose(file);
    }
    return text;
}

// The VM's state as the host caches it: running, up for a minute, paused or not, recording or
// replaying, with its dictionaries' texts.
std::string PropertyBody()
{
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    QuibPropertyList_SetInteger(&list, 129, Power_ExecState() == "poweredOn" ? 0x8 : 0x4);
    QuibPropertyList_SetInt64(&list, 205, 60);
    QuibPropertyList_SetBool(&list, 258, Pause_IsPaused());
    Recording_AddState(&list);
    Automation_AddDictionaryTexts(&list);
    return ListBody(&list);
}

std::string ToolsBody()
{
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    // Unknown until the tools-state event, running after it.
    QuibPropertyList_SetInteger(&list, 152, GuestTools_State());
    // What the tools of a Windows guest report of it.
    for (const auto &[id, key] : {std::pair<int, const char *>{4503, "ombrix.test.guestOSVersion"},
                                  {203, "ombrix.test.guestTempDir"}}) {
        std::string value = Setting(key);
        if (!value.empty() && GuestTools_State() == GUEST_TOOLS_RUNNING) {
            QuibPropertyList_SetString(&list, id, value.c_str());
        }
    }
    if (Setting("ombrix.test.guestOSVersion").find("Windows") != std::string::npos) {
        QuibPropertyList_SetInteger(&list, 4502, 0x2);  // the Windows family
    }
    return ListBody(&list);
}

// 8 bytes, the exported key's length, a session-key word of 1, the exported key. The
// session keeps the key.
std::string SessionKeyBody(Session &session)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    char *text = NULL;
    size_t size = 0;
    std::string body(8, '\0');
    if (CryptoCipher_FromString("AES-128", &cipher) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_Generate(cipher, &key) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_Export(key, NULL, &text, &size) == CRYPTO_ERROR_SUCCESS) {
        AppendWord(body, (uint32)size);
        AppendWord(body, 1);
        body.append(text, size);
        CryptoKey_Free(session.sessionKey);
        session.sessionKey = key;
        key = NULL;
    }
    Crypto_Free(text, size);
    CryptoKey_Free(key);
    return body;
}

// The USB list of the test switches: the patterns text, then the temporary devices.
std::string UsbBody()
{
    std::string patterns;
    std::string devices;
    Usb_ListTexts(&patterns, &devices);
    std::string body;
    AppendWord(body, 0);
    AppendWord(body, (uint32)patterns.size() + 1);
    AppendWord(body, 0);
    body.append(patterns).append(1, '\0');
    body.append(devices).append(1, '\0');
    return body;
}

// Power off and suspend stop the VM after the reply; the host learns it from the execution
// state and the closed socket.
void ServePowerOp(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = 0;
    if (message.size() >= sizeof header + sizeof options) {
        memcpy(&options, message.data() + sizeof header, sizeof options);
    }
    LogLine("automation: power op %u options 0x%x\n", header.opCode, options);
    Reply(fd, &header, QUIB_OK, NULL, 0);
    if (header.opCode == OP_RESET || sessions.find(fd) == sessions.end()) {
        return;
    }
    Power_Change(header.opCode == OP_SUSPEND ? "suspended" : "poweredOff");
    CloseSession(fd);
    rux.stopped = true;
}

// The uint32 words of a request's body (missing ones 0).
uint32 BodyWord(const std::string &message, size_t index)
{
    return RequestWord(message, sizeof(QuibCommandRequestHeader) + index * 4);
}

// Rolling tiers of the running VM, kept in its own snapshot dictionary: add {options,
// interval, maximum, client flags} answers the new tier's uid; remove {options, uid}.
void ServeTierOp(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    uint32 options = BodyWord(message, 0);
    SnapshotError err;
    if (header.opCode == OP_ADD_ROLLING_TIER) {
        int uid = 0;
        err = Snapshot_AddRollingTier(opts.cfgPath.c_str(), rux.klState, NULL, NULL, NULL,
                                      (int)BodyWord(message, 1), 0, 0, (int)BodyWord(message, 2),
                                      (int)BodyWord(message, 3), (options & 1) != 0,
                                      (options & 2) != 0, (options & 4) != 0, &uid);
        LogLine("automation: rolling tier %d added: %s\n", uid, Snapshot_Err2String(err));
        if (SNAPSHOT_IS_SUCCESS(err)) {
            uint32 body[2] = {(uint32)uid, 0};
            Reply(fd, &header, QUIB_OK, body, sizeof body);
            return;
        }
    } else {
        int uid = (int)BodyWord(message, 1);
        err = Snapshot_RemoveRollingTier(opts.cfgPath.c_str(), rux.klState, NULL, uid);
        LogLine("automation: rolling tier %d removed: %s\n", uid, Snapshot_Err2String(err));
        if (SNAPSHOT_IS_SUCCESS(err)) {
            Reply(fd, &header, QUIB_OK, NULL, 0);
            return;
        }
    }
    Reply(fd, &header, QUIB_E_FAIL, NULL, 0);
}

// The running VM's disk chains, consolidated in place.
void ServeConsolidate(int fd, const QuibCommandRequestHeader &header)
{
    SnapshotError err = Snapshot_Consolidate(opts.cfgPath.c_str(), rux.klState, NULL, NULL, NULL);
    LogLine("automation: consolidated: %s\n", Snapshot_Err2String(err));
    Reply(fd, &header, SNAPSHOT_IS_SUCCESS(err) ? QUIB_OK : QUIB_E_FAIL, NULL, 0);
}

// {0, option byte, two lengths, two texts with their NULs}; the texts must lie in the message.
void ServeFork(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    const size_t fixed = sizeof header + 13;
    uint32 lengths[2] = {0, 0};
    if (message.size() >= fixed) {
        memcpy(lengths, message.data() + sizeof header + 5, sizeof lengths);
    }
    uint64 needed = (uint64)fixed + lengths[0] + 1 + lengths[1] + 1;
    if (message.size() < fixed || message.size() < needed || message[fixed + lengths[0]] != '\0' ||
        message[needed - 1] != '\0') {
        LogLine("automation: fork refused: malformed\n");
        Reply(fd, &header, QUIB_E_INVALID_MESSAGE_BODY, NULL, 0);
        return;
    }
    std::string config = message.substr(fixed, lengths[0]);
    std::string second = message.substr(fixed + lengths[0] + 1, lengths[1]);
    LogLine("automation: fork %s (%s) option %u\n", config.c_str(), second.c_str(),
            (unsigned)(uint8)message[sizeof header + 4]);
    Reply(fd, &header, QUIB_OK, NULL, 0);
}

void Serve(int fd, Session &session, const std::string &message)
{
    QuibCommandRequestHeader header;
    memcpy(&header, message.data(), sizeof header);
    if (IsEncrypted() && !TrailerHolds(session, message, header)) {
        LogLine("automation: op %u refused: not signed for this session\n", header.opCode);
        Reply(fd, &header, QUIB_E_AUTHENTICATION_FAIL, NULL, 0);
        return;
    }
    LogLine("automation: op %u\n", header.opCode);
    std::string body;
    switch (header.opCode) {
        case OP_GENERATE_NONCE: {
            uint64 nonce = 0;
            CryptoRandom_GetBytes(&nonce, sizeof nonce);
            // A reply to a closed peer ends the session, so it is set first.
            session.nonce = nonce;
            Reply(fd, &header, QUIB_OK, &nonce, sizeof nonce);
            return;
        }
        case OP_GET_HANDLE_STATE:
        case OP_GET_DEVICE_STATE:
            body = PropertyBody();
            break;
        case OP_GET_TOOLS_STATE:
            body = ToolsBody();
            GuestTools_Queried();
            break;
        case OP_CREATE_SESSION_KEY:
            body = SessionKeyBody(session);
            break;
        case OP_LIST_USB_DEVICES:
            body = UsbBody();
            break;
        case OP_POWER_OFF:
        case OP_SUSPEND:
        case OP_RESET:
            ServePowerOp(fd, header, message);
            return;
        case OP_ADD_ROLLING_TIER:
        case OP_REMOVE_ROLLING_TIER:
            ServeTierOp(fd, header, message);
            return;
        case OP_CONSOLIDATE:
            ServeConsolidate(fd, header);
            return;
        case OP_FORK:
            ServeFork(fd, header, message);
            return;
        default:
            // clang-format off
            if (!AutomationSnapshots_Serve(fd, header, message) &&
                !ReplayControl_Serve(fd, header, message) &&
                !RecordReplay_Serve(fd, header, message) &&
                !Recording_Serve(fd, header, message) &&
                !Pause_Serve(fd, header, message) &&
                !SharedFolders_Serve(fd, header, message) &&
                !Team_Serve(fd, header, message) &&
                !GuestTools_Serve(fd, header, message, session.sessionKey) &&
                !Screen_Serve(fd, header, message) &&
                !Devices_Serve(fd, header, message) &&
                !Tools_Serve(fd, header, message) &&
                !FaultTolerance_Serve(fd, header, message)) {
                Reply(fd, &header, QUIB_E_UNRECOGNIZED_COMMAND, NULL, 0);
            }
            // clang-format on
            return;
    }
    Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
}

void OnSession(void *clientData)
{
    int fd = (int)(intptr_t)clientData;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseSession(fd);
        return;
    }
    if (got < 0) {
        return;
    }
    sessions[fd].pending.append(buffer, got);
    for (;;) {
        auto it = sessions.find(fd);
        if (it == sessions.end()) {
            return;  // closed while answering
        }
        std::string &pending = it->second.pending;
        if (pending.size() < sizeof(QuibCommandRequestHeader)) {
            return;
        }
        uint32 total = 0;
        memcpy(&total, pending.data() + offsetof(QuibMsgHeader, totalMessageLength), 4);
        if (total < sizeof(QuibCommandRequestHeader) || total > QUIBMSG_MAX_REQUEST_LENGTH ||
            QuibMsg_ValidateMessage(pending.data(), sizeof(QuibCommandRequestHeader)) != 0) {
            LogLine("automation: not a request; hanging up\n");
            CloseSession(fd);
            return;
        }
        if (pending.size() < total) {
            return;
        }
        std::string message = pending.substr(0, total);
        pending.erase(0, total);
        if (QuibMsg_ValidateRequest(message.data(), message.size()) != 0) {
            LogLine("automation: not a request; hanging up\n");
            CloseSession(fd);
            return;
        }
        Serve(fd, it->second, message);
        if (sessions.count(fd) != 0) {
            uint32 opCode = 0;
            memcpy(&opCode, message.data() + offsetof(QuibCommandRequestHeader, opCode), 4);
            Events_AfterRequest(fd, opCode);
        }
    }
}

// After the process id: a run check hangs up, a host passes its end of the socket pair.
void TakePassedSocket(int fd)
{
    char byte = 0;
    int passed = -1;
    ssize_t got = Util_WaitReadable(fd, 5000) ? FdPass_Recv(fd, &byte, 1, &passed, 0) : -1;
    if (got == 1 && passed >= 0) {
        char ack = 1;
        Send(fd, &ack, 1);
        // The five texts of the connection data, at most 1024 bytes.
        std::string data;
        char c;
        int texts = 0;
        while (texts < 5 && data.size() < CNXUNIX_CONNECTION_DATA_MAX &&
               Util_WaitReadable(fd, 5000) && read(fd, &c, 1) == 1) {
            data.push_back(c);
            texts += c == '\0';
        }
        LogLine("automation: host %s connected\n", data.c_str());
        sessions[passed] = Session();
        rux.peer.poll->Register(rux.peer.poll, DUDO_POLL_READ, OnSession, (void *)(intptr_t)passed,
                                passed);
    } else if (passed >= 0) {
        close(passed);
    }
    close(fd);
}

void OnAutomationAccept(void *)
{
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd == -1) {
        return;
    }
    NoteClientProcess(fd);
    int32 pid = getpid();
    Send(fd, &pid, sizeof pid);
    TakePassedSocket(fd);
}

}  // namespace

std::string Automation_ListBody(QuibPropertyList *list)
{
    return ListBody(list);
}

void Automation_AddDictionaryTexts(QuibPropertyList *list)
{
    // Each blob carries its NUL: a list holds no empty value, and a VM without a snapshot
    // descriptor still sends one.
    const std::pair<int32, std::string> texts[] = {{4228, FileText(opts.cfgPath)},
                                                   {4229, FileText(CfgSibling(".vmsd"))}};
    for (const auto &[id, text] : texts) {
        QuibPropertyList_SetBlob(list, id, (int)text.size() + 1, (const uint8 *)text.c_str());
    }
}

bool Automation_Start()
{
    char *link = CnxUnix_CfgDir(opts.cfgPath.c_str(), 0);
    std::string tmpl = std::string(P_tmpdir) + "/ombrix-ruxXXXXXX";
    if (link == NULL || mkdtemp(&tmpl[0]) == NULL) {
        free(link);
        return false;
    }
    runLink = link;
    free(link);
    socketDir = tmpl;
    std::string run = runLink.substr(0, runLink.rfind('/'));
    std::error_code ignored;
    std::filesystem::create_directories(run, ignored);
    std::string path = socketDir + "/" AUTOMATION_SOCKET_NAME;
    // The run link is the VM's, shared with a process before or after this one.
    int lock = LockFolderOf(runLink);
    unlink(runLink.c_str());
    listener = Listen(path);
    bool linked = listener != -1 && symlink(socketDir.c_str(), runLink.c_str()) == 0;
    int saved = errno;
    if (linked) {
        CnxUnix_SetConfigLink(opts.cfgPath.c_str(), TRUE);
    }
    Unlock(lock);
    if (!linked) {
        LogLine("automation: cannot listen at %s: %s\n", path.c_str(), strerror(saved));
        if (listener != -1) {
            close(listener);
            listener = -1;
        }
        unlink(path.c_str());
        rmdir(socketDir.c_str());
        return false;
    }
    return true;
}

void Automation_Serve()
{
    if (listener == -1) {
        return;
    }
    rux.peer.poll->Register(rux.peer.poll, DUDO_POLL_READ, OnAutomationAccept, NULL, listener);
}

size_t Automation_Sessions()
{
    return sessions.size();
}

std::vector<int> Automation_SessionFds()
{
    std::vector<int> fds;
    for (const auto &entry : sessions) {
        fds.push_back(entry.first);
    }
    return fds;
}

void Automation_Stop()
{
    while (!sessions.empty()) {
        CloseSession(sessions.begin()->first);
    }
    if (listener == -1) {
        return;
    }
    // A successor may have linked the VM to its own folder already: that link stays.
    int lock = LockFolderOf(runLink);
    std::error_code error;
    if (std::filesystem::read_symlink(runLink, error) == socketDir) {
        unlink(runLink.c_str());
    }
    Unlock(lock);
    close(listener);
    char configLink[PATH_MAX];
    CnxUnix_ConfigFilePath(socketDir.c_str(), configLink);
    unlink(configLink);
    unlink((socketDir + "/" AUTOMATION_SOCKET_NAME).c_str());
    rmdir(socketDir.c_str());
}

uint32 RequestWord(const std::string &message, size_t offset)
{
    uint32 word = 0;
    if (message.size() >= offset + sizeof word) {
        memcpy(&word, message.data() + offset, sizeof word);
    }
    return word;
}

bool RequestText(const std::string &message, size_t offset, uint64 length, std::string *text)
{
    if ((uint64)offset + length + 1 > message.size() || message[offset + length] != '\0') {
        return false;
    }
    *text = message.substr(offset, length);
    return true;
}

}  // namespace rux
