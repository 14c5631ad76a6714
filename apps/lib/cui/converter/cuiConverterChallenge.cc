/*
 * Sends one challenge line to a remote agent over an AsyncSocket and judges the line that comes
 * back. A ChallengeRequest on the heap carries the exchange from callback to callback: connect,
 * send, wait for one byte, drain what else has arrived, judge. Success and failure both end in
 * EndExchange, which frees the request, so nothing may touch it afterwards; the outcome slot is
 * called after that. Computing the digest and judging a reply keep no state, so both work without
 * a socket.
 */
#include "cuiConverterChallenge.h"

#include "asyncsocket.h"
#include "base64.h"
#include "config.h"
#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "cuiConverter.h"
#include "cuiText.h"
#include "log.h"
#include "pollRegistry.h"
#include "str.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

namespace {

// Passed as client data to the socket and timer callbacks and deleted by EndExchange alone. The
// three strings are malloc memory owned by the request.
struct ChallengeRequest {
    char *server = nullptr;
    char *client = nullptr;
    char *message = nullptr;
    uint16 port = 0;
    int32 code = 0;
    uint32 nonce = 0;
    char reply[CHALLENGE_REPLY_SIZE] = {};
    // Bytes of reply filled so far, from 0 to CHALLENGE_REPLY_SIZE. The reply gets no terminator,
    // so readers must go by this count.
    int32 received = 0;
    cui::AbortSlot abort;
    ChallengeDoneSlot done;
    AsyncSocket *asock = nullptr;  // null once closed
    bool timerArmed = false;
};

void OnAsyncError(int error, AsyncSocket *asock, void *clientData);
void OnChallengeReply(void *buf, int len, AsyncSocket *asock, void *clientData);
void OnTimeout(void *clientData);

// Clears the field before closing, because the close can run callbacks at once. They see null and
// return instead of closing a second time.
void CloseSocket(ChallengeRequest *req)
{
    if (req->asock != nullptr) {
        AsyncSocket *asock = req->asock;
        req->asock = nullptr;
        AsyncSocket_Close(asock);
    }
}

// The timer goes first and the socket second, while the request still exists: both hold a raw
// pointer to it, and closing can still call OnChallengeSent with it. The message buffer is freed
// after the close for the same reason, since a queued send may still refer to it.
void EndExchange(ChallengeRequest *req)
{
    if (req->timerArmed) {
        Poll_CB_RTimeRemove(OnTimeout, req, FALSE);
    }
    CloseSocket(req);
    free(req->server);
    free(req->client);
    free(req->message);
    delete req;
}

// The common end of failures once a socket exists. A null asock means the exchange is already
// closing, so a second error raised by the close is dropped and the abort slot is called once.
void OnAsyncError(int error, AsyncSocket *asock, void *clientData)
{
    (void)asock;
    ChallengeRequest *req = static_cast<ChallengeRequest *>(clientData);
    if (req->asock == nullptr) {
        return;
    }
    CloseSocket(req);
    const char *server = req->server != nullptr ? req->server : "\"<no address>\"";
    Log("%s: AsyncSocket error %d against server %s: %s\n", "OnAsyncError", error, server,
        AsyncSocket_Err2String(error));
    utf::string message = cui::Format(
        cui::GetLocalString("@&!*@*@(msg.cui.converter.challenge.asyncerr)A networking error "
                            "(%d) occurred while communicating with the computer at %s")
            .c_str(),
        error, server);
    // EndExchange deletes the request and its server string, so the slot is copied and the message
    // formatted before it.
    cui::AbortSlot abort = req->abort;
    EndExchange(req);
    cui::CallAbort(abort, false, cui::Error(message));
}

// The timer fires once and is already gone here. Clearing timerArmed keeps EndExchange from
// removing it again.
void OnTimeout(void *clientData)
{
    ChallengeRequest *req = static_cast<ChallengeRequest *>(clientData);
    req->timerArmed = false;
    OnAsyncError(ASOCKERR_TIMEOUT, req->asock, req);
}

// Every refusal, the poll-registration one (8) included, ends the exchange: a refused
// request would otherwise leave it without any report.
void HandleRefusal(ChallengeRequest *req, const char *where, const char *what, int error)
{
    Log("%s: Network error %s remote server %s: %s\n", where, what, req->server,
        AsyncSocket_Err2String(error));
    OnAsyncError(error, req->asock, req);
}

bool HasNewline(const ChallengeRequest *req)
{
    return memchr(req->reply, '\n', size_t(req->received)) != nullptr;
}

// Called with a newline in the buffer. It recomputes the digest from the same server, client and
// nonce that went out in the message, plus the code, which is not sent.
void FinishWithReply(ChallengeRequest *req)
{
    // May be null when hashing fails; ChallengeCode_JudgeReply turns that into
    // CHALLENGE_SERVER_ERROR, so the done slot is still called.
    char *expected = ChallengeCode_ComputeDigest(req->server, req->client, req->nonce, req->code);
    int result = ChallengeCode_JudgeReply(req->reply, size_t(req->received), expected);
    if (expected != nullptr) {
        OPENSSL_cleanse(expected, strlen(expected));
        free(expected);
    }
    // The digests depend on the passcode, so neither the received nor the expected one stays in
    // freed memory.
    OPENSSL_cleanse(req->reply, sizeof req->reply);
    utf::string server(req->server);
    ChallengeDoneSlot done = req->done;
    EndExchange(req);
    done(server, result);
}

// Waits for a single byte because the length of the line is unknown: a larger count would hold the
// callback back until that many bytes had come. OnChallengeReply then collects the rest. On a
// refusal the request is gone when this returns.
void AskForByte(ChallengeRequest *req)
{
    int error = AsyncSocket_Recv(req->asock, req->reply + req->received, 1,
                                 reinterpret_cast<void *>(OnChallengeReply), req);
    if (error != ASOCKERR_SUCCESS) {
        HandleRefusal(req, "OnChallengeSent", "reading response from", error);
    }
}

// Adds the awaited byte, then takes whatever is already there without waiting. If 10 bytes have
// arrived, the callback brings 1 and the drain 9; a line split over several packets goes round
// through AskForByte again.
void OnChallengeReply(void *buf, int len, AsyncSocket *asock, void *clientData)
{
    (void)buf;
    (void)asock;
    ChallengeRequest *req = static_cast<ChallengeRequest *>(clientData);
    req->received += len;
    int more = 0;
    int error = ASOCKERR_SUCCESS;
    // Skipped when the awaited byte was the 128th, as no room is left. ASOCKERR_TIMEOUT from the
    // drain just means that fewer bytes were waiting than there was room for.
    if (req->received < CHALLENGE_REPLY_SIZE) {
        error = AsyncSocket_RecvBlocking(req->asock, req->reply + req->received,
                                         CHALLENGE_REPLY_SIZE - req->received, &more, 0);
        req->received += more;
    }
    // A peer that closes right after its line has still answered.
    if (error != ASOCKERR_SUCCESS && error != ASOCKERR_TIMEOUT && !HasNewline(req)) {
        OnAsyncError(error, req->asock, req);
        return;
    }
    // The newline is looked for before the full buffer, so a line whose newline is byte 128 still
    // counts. A full buffer without one is an error.
    if (HasNewline(req)) {
        FinishWithReply(req);
    } else if (req->received < CHALLENGE_REPLY_SIZE) {
        AskForByte(req);
    } else {
        OnAsyncError(ASOCKERR_GENERIC, req->asock, req);
    }
}

void OnChallengeSent(void *buf, int len, AsyncSocket *asock, void *clientData)
{
    (void)buf;
    (void)len;
    (void)asock;
    ChallengeRequest *req = static_cast<ChallengeRequest *>(clientData);
    // Closing the socket hands back a send still queued: the exchange is over then.
    if (req->asock != nullptr) {
        AskForByte(req);
    }
}

void OnSocketConnect(AsyncSocket *asock, void *clientData)
{
    ChallengeRequest *req = static_cast<ChallengeRequest *>(clientData);
    req->asock = asock;
    // May be null. The message and the digest then both use the text "(null)", and they must agree
    // or the agent's digest could not match.
    req->client = cui::ConverterLocalAddress(asock, nullptr);
    // A nonce of zeros would make the digest replayable: no challenge without a random one.
    if (CryptoRandom_GetBytes(&req->nonce, sizeof req->nonce) != CRYPTO_ERROR_SUCCESS) {
        Log("%s: random source failed for server %s\n", "OnSocketConnect", req->server);
        OnAsyncError(ASOCKERR_GENERIC, asock, req);
        return;
    }
    size_t length = 0;
    req->message =
        Str_Asprintf(&length, "CHALLENGE version=%d server=%s client=%s nonce=%u\n", 1, req->server,
                     req->client != nullptr ? req->client : "(null)", req->nonce);
    if (req->message == nullptr) {
        OnAsyncError(ASOCKERR_GENERIC, asock, req);
        return;
    }
    int error = AsyncSocket_Send(asock, req->message, int(length), OnChallengeSent, req);
    if (error != ASOCKERR_SUCCESS) {
        HandleRefusal(req, "OnSocketConnect", "sending challenge to", error);
    }
}

// Converts seconds to the microseconds of the poll timer in 64 bits and caps them at INT32_MAX: 30
// becomes 30000000, while 2148 and above are cut to about 2147 seconds. Zero or a negative setting
// arms no timer.
void ArmTimeout(ChallengeRequest *req)
{
    int32 seconds = Config_GetLong(CHALLENGE_DEFAULT_TIMEOUT_SEC, "converter.challenge.timeoutSec");
    if (seconds > 0 &&
        Poll_CB_RTime(OnTimeout, req, int(MIN(int64(seconds) * 1000000, int64(INT32_MAX))), FALSE,
                      nullptr) == 0) {
        req->timerArmed = true;
    }
}

}  // namespace

void ChallengeCode_IssueChallenge(const char *host, uint16 port, int32 code,
                                  const cui::AbortSlot &abort, const ChallengeDoneSlot &done)
{
    ChallengeRequest *req = new ChallengeRequest;
    req->server = strdup(host != nullptr ? host : "");
    req->port = port;
    req->code = code;
    req->abort = abort;
    req->done = done;
    int error = ASOCKERR_SUCCESS;
    AsyncSocket *asock =
        AsyncSocket_Connect(req->server, port, OnSocketConnect, req, 0, nullptr, &error);
    if (asock == nullptr) {
        Log("%s: Unable to connect to remote server %s: %s\n", "ChallengeCode_IssueChallenge",
            req->server, AsyncSocket_Err2String(error));
        utf::string message = cui::Format(
            cui::GetLocalString("@&!*@*@(msg.cui.converter.challenge.noconnect)The system cannot "
                                "connect to the computer at %s")
                .c_str(),
            req->server);
        EndExchange(req);
        cui::CallAbort(abort, false, cui::Error(message));
        return;
    }
    // Set before any callback can run from the poll loop; with a null asock OnAsyncError would
    // ignore a failure that comes before the connection is made.
    req->asock = asock;
    AsyncSocket_SetErrorFn(asock, OnAsyncError, req);
    ArmTimeout(req);
}

// The values are joined without separators, in the order the agent must use too: server "pc1",
// client "pc2", nonce 7 and code 1234 give "pc1pc271234".
char *ChallengeCode_ComputeDigest(const char *server, const char *client, uint32 nonce, int32 code)
{
    size_t length = 0;
    char *text = Str_Asprintf(&length, "%s%s%u%d", server != nullptr ? server : "(null)",
                              client != nullptr ? client : "(null)", nonce, code);
    if (text == nullptr) {
        return nullptr;
    }
    const CryptoHash *hash = nullptr;
    uint8 digest[32];
    CryptoError err = CryptoHash_FromString("SHA-256", &hash);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoHash_Compute(hash, reinterpret_cast<const uint8 *>(text), length, digest,
                                 sizeof digest);
    }
    OPENSSL_cleanse(text, length);
    free(text);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Log("%s: CryptoHash error: %s\n", "ComputeHash", CryptoError_ToString(err));
        return nullptr;
    }
    char *encoded = nullptr;
    Base64_EasyEncode(digest, sizeof digest, &encoded);
    OPENSSL_cleanse(digest, sizeof digest);
    return encoded;
}

namespace {

// The status as a log may show it: three bytes, anything unprintable as '?'.
void PrintableStatus(const char *line, size_t lineLength, char out[4])
{
    for (size_t i = 0; i < 3; i++) {
        // A short line is padded with blanks, so "40" is logged as "40 ". Bytes from 0x80 up fail
        // the test whether char is signed or not.
        char c = i < lineLength ? line[i] : ' ';
        out[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    out[3] = '\0';
}

}  // namespace

// Reads no further than the line or, without a newline, than length.
int ChallengeCode_JudgeReply(const char *reply, size_t length, const char *expectedDigest)
{
    // The comparison below reads exactly 44 bytes of the expected digest. That is the Base64
    // length of 32 bytes: 11 groups of 4 characters.
    if (expectedDigest == nullptr || strlen(expectedDigest) != CHALLENGE_DIGEST_LENGTH) {
        return CHALLENGE_SERVER_ERROR;
    }
    const char *newline = static_cast<const char *>(memchr(reply, '\n', length));
    size_t lineLength = newline != nullptr ? size_t(newline - reply) : length;
    if (lineLength >= 3 && memcmp(reply, "400", 3) == 0) {
        return CHALLENGE_BAD_REQUEST;
    }
    if (lineLength >= 3 && memcmp(reply, "500", 3) == 0) {
        return CHALLENGE_SERVER_ERROR;
    }
    if (lineLength < 3 || memcmp(reply, "200", 3) != 0) {
        // The rest of the line carries the digest over the passcode: the status only.
        char status[4];
        PrintableStatus(reply, lineLength, status);
        Log("%s:Unsupported reply received: %s\n", "TestChallenge", status);
    }
    // The digest starts after three status characters and one separator, so a line needs at least
    // 4 + 44 = 48 characters before its newline.
    if (lineLength < 4 + CHALLENGE_DIGEST_LENGTH) {
        return CHALLENGE_MISMATCH;
    }
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of a digest was right.
    return CRYPTO_memcmp(reply + 4, expectedDigest, CHALLENGE_DIGEST_LENGTH) == 0
               ? CHALLENGE_MATCH
               : CHALLENGE_MISMATCH;
}
