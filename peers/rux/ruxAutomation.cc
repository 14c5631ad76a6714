// The automation socket: "testAutomation-fd" in the VM's socket folder, linked from the run
// folder by the hash of the configuration's path. Every connection first gets the process id;
// a run check closes then, a host passes one end of a socket pair (with its connection data)
// and speaks the automation protocol on it. Requests this stand-in does not carry out are
// answered with 3001. For an encrypted VM every request must carry a trailer signed with the
// configuration's data-file key, over the nonce of op 174 and a rising counter; any other is
// refused with 35.
//
// Test switch: ombrix.test.automationFault=garbage (bytes that are no message instead of a
// reply) | hangUp (half a reply, then the socket closes) | wrongCookie (the reply names
// another request); ombrix.test.automationEvents (ruxEvents.cc)
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "castrelMsg.h"
#include "cnxUnix.h"
#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "fdPass.h"
#include "rux.h"
#include "utilMisc.h"
#include "vmEncryptor.h"

namespace rux {

namespace {

#define AUTOMATION_SOCKET_NAME "testAutomation-fd"
#define OP_GENERATE_NONCE 174
#define MAC_LENGTH 32

struct Session {
    std::string pending;  // bytes of the next request
    uint64 nonce = 0;
    uint32 nextCounter = 0;
};

int listener = -1;
std::string socketDir;
std::string runLink;
std::map<int, Session> sessions;

void OnSession(void *clientData);

void CloseSession(int fd)
{
    rux.peer.poll->Unregister(rux.peer.poll, DUDO_POLL_READ, OnSession, (void *)(intptr_t)fd);
    sessions.erase(fd);
    close(fd);
}

void Send(int fd, const void *bytes, size_t length)
{
    int written = 0;
    Util_WriteWithTimeout(fd, bytes, (int)length, &written, 5000);
}

void Reply(int fd, const QuibCommandRequestHeader *request, QuibError error, const void *body,
           uint32 bodyLength)
{
    uint32 total = 0;
    QuibCommandResponseHeader *reply =
        QuibMsg_CreateResponse(request, error, 0, bodyLength, (const char *)body, &total);
    if (reply == NULL) {
        return;
    }
    const std::string &fault = Setting("ombrix.test.automationFault");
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
    if (header.opCode == OP_GENERATE_NONCE) {
        uint64 nonce = 0;
        CryptoRandom_GetBytes(&nonce, sizeof nonce);
        Reply(fd, &header, QUIB_OK, &nonce, sizeof nonce);
        session.nonce = nonce;
        return;
    }
    Reply(fd, &header, QUIB_E_UNRECOGNIZED_COMMAND, NULL, 0);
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
            Events_AfterRequest(fd);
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
    int32 pid = getpid();
    Send(fd, &pid, sizeof pid);
    TakePassedSocket(fd);
}

}  // namespace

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
    unlink(runLink.c_str());
    std::string path = socketDir + "/" AUTOMATION_SOCKET_NAME;
    listener = Listen(path);
    if (listener == -1 || symlink(socketDir.c_str(), runLink.c_str()) != 0) {
        LogLine("automation: cannot listen at %s: %s\n", path.c_str(), strerror(errno));
        if (listener != -1) {
            close(listener);
            listener = -1;
        }
        unlink(path.c_str());
        rmdir(socketDir.c_str());
        return false;
    }
    CnxUnix_SetConfigLink(opts.cfgPath.c_str(), TRUE);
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

void Automation_Stop()
{
    while (!sessions.empty()) {
        CloseSession(sessions.begin()->first);
    }
    if (listener != -1) {
        CnxUnix_SetConfigLink(opts.cfgPath.c_str(), FALSE);
        close(listener);
        unlink((socketDir + "/" AUTOMATION_SOCKET_NAME).c_str());
        unlink(runLink.c_str());
        rmdir(socketDir.c_str());
    }
}

}  // namespace rux
