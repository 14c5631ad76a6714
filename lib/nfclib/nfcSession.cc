/*
 * Builds and reads messages of one fixed size, whose first four bytes hold a little-endian type,
 * and uses them to open and end sessions. Nfc_NewClient connects and shakes hands in one call,
 * while on the server side Nfc_NewServer only listens and accepts, and NfcServerDoHandshake adds
 * the handshake and the message loop. The secrets, role, terminate flag and buffer size travel in
 * the session, so they are filled in before the network calls that receive it. Nfc_FreeSession
 * ends a session and first tells a connected peer the last error.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "nfcInt.h"
#include "utilMem.h"

// ---- wire

void NfcMsg_Init(NfcMessage *msg, int32 type)
{
    // NfcSendMessage sends the whole array, so fields the caller leaves unset go out as zeros
    // instead of old stack contents.
    memset(msg, 0, sizeof *msg);
    NfcPutLE32(msg->bytes, (uint32)type);
}

int32 NfcMsg_Type(const NfcMessage *msg)
{
    return (int32)NfcGetLE32(msg->bytes);
}

// Offsets count from the start of the message: bytes 0 to 3 are the type, so payload begins at 4.
// The caller keeps the whole value inside the array.
void NfcMsg_Put32(NfcMessage *msg, size_t offset, uint32 value)
{
    NfcPutLE32(msg->bytes + offset, value);
}

void NfcMsg_Put16(NfcMessage *msg, size_t offset, uint16 value)
{
    // Low byte first: 0x1234 at offset 4 puts 0x34 in byte 4 and 0x12 in byte 5.
    msg->bytes[offset] = (uint8)value;
    msg->bytes[offset + 1] = (uint8)(value >> 8);
}

void NfcMsg_Put64(NfcMessage *msg, size_t offset, uint64 value)
{
    NfcPutLE64(msg->bytes + offset, value);
}

uint32 NfcMsg_Get32(const NfcMessage *msg, size_t offset)
{
    return NfcGetLE32(msg->bytes + offset);
}

uint16 NfcMsg_Get16(const NfcMessage *msg, size_t offset)
{
    return (uint16)(msg->bytes[offset] | msg->bytes[offset + 1] << 8);
}

uint64 NfcMsg_Get64(const NfcMessage *msg, size_t offset)
{
    return NfcGetLE64(msg->bytes + offset);
}

int NfcSendMessage(NfcSession *session, const NfcMessage *msg)
{
    int code = NfcNet_Send(session, msg->bytes, sizeof msg->bytes);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcSendMessage: send failed: \n");
    }
    return code;
}

int NfcGetMessage(NfcSession *session, NfcMessage *msg)
{
    int code = NfcNet_Recv(session, msg->bytes, sizeof msg->bytes);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcGetMessage: recv failed: \n");
    }
    return code;
}

// Packs the paths back to back with their NULs and ends with one more NUL: "a" and "bc" give a
// size of 1 + 2 + 3 = 6. No paths give a single zero byte. The caller frees the result.
char *NfcBuildPathList(const char *const *paths, size_t count, uint32 *size)
{
    size_t total = 1;
    for (size_t i = 0; i < count; i++) {
        total += strlen(paths[i]) + 1;
    }
    // The loop below never writes the last byte; the zeroed allocation supplies the closing NUL.
    char *list = (char *)Util_SafeCalloc(1, total);
    char *p = list;
    for (size_t i = 0; i < count; i++) {
        size_t len = strlen(paths[i]) + 1;
        memcpy(p, paths[i], len);
        p += len;
    }
    *size = (uint32)total;
    return list;
}

// ---- sessions

void NfcNewSession(NfcSession **session)
{
    *session = (NfcSession *)Util_SafeCalloc(1, sizeof(NfcSession));
}

void Nfc_InitConnectParams(NfcConnectParams *params)
{
    memset(params, 0, sizeof *params);
    params->acceptTimeoutMs = Nfc_GetSettings().acceptTimeoutMs;
    params->bufferSize = NFC_DEFAULT_BUFFER_SIZE;
}

// Nfc_NewClient takes the size from the params only while the session's is 0, so this default wins
// there; Nfc_NewServer overwrites it.
void Nfc_InitSessionDefaults(NfcSession *session)
{
    session->bufferSize = NFC_DEFAULT_BUFFER_SIZE;
}

static void CopyHandshakes(NfcSession *session, const NfcConnectParams *params)
{
    memcpy(session->clientHandshake, params->clientHandshake, NFC_HANDSHAKE_SIZE);
    memcpy(session->serverHandshake, params->serverHandshake, NFC_HANDSHAKE_SIZE);
}

// The client and the server pass the two secrets in opposite order, so what one side sends is what
// the other expects. Both send before they wait, so neither depends on the other starting.
int NfcDoHandshake(NfcSession *session, const char *own, const char *expected)
{
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_HANDSHAKE);
    memcpy(msg.bytes + 4, own, NFC_HANDSHAKE_SIZE);
    NfcLogDebug("NfcDoHandshake: sending own handshake\n");
    int code = NfcSendMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcDoHandshake: netSend failed!\n");
        return code;
    }
    NfcLogDebug("NfcDoHandshake: waiting for the peer's handshake\n");
    code = NfcGetMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcDoHandshake: netRecv failed!\n");
        return code;
    }
    // The type is checked first because bytes from offset 4 hold a secret only in a handshake
    // message.
    if (NfcMsg_Type(&msg) != NFC_HANDSHAKE) {
        NfcLogError("NfcDoHandshake: reply wasn't a handshake!\n");
        return NfcSetError(session, NFC_HANDSHAKE_FAILED, "Failed to receive handshake message",
                           "");
    }
    // Secrets: compared in constant time, never logged.
    if (CRYPTO_memcmp(msg.bytes + 4, expected, NFC_HANDSHAKE_SIZE) != 0) {
        NfcLogError("NfcDoHandshake: handshake verification failed\n");
        return NfcSetError(session, NFC_HANDSHAKE_FAILED, "secrets don't match", "");
    }
    NfcLogDebug("NfcDoHandshake: secrets matched!\n");
    return NFC_SUCCESS;
}

int Nfc_NewClient(NfcConnectParams *params, NfcSession *session)
{
    // A local session never touches the network, and its role makes Nfc_FreeSession skip both the
    // closing message and the close.
    if (params->transport == 1) {
        session->role = NFC_ROLE_LOCAL;
        return NFC_SUCCESS;
    }
    session->role = NFC_ROLE_CLIENT;
    CopyHandshakes(session, params);
    if (session->bufferSize == 0) {
        session->bufferSize = params->bufferSize;
    }
    int code = NfcNetConnectPeer(session, params);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_NewClient: Connect failed (%d:%d)\n", code, errno);
        return code;
    }
    NfcLogDebug("NfcClientDoHandshake: doing client handshake\n");
    // Send, receive and mismatch failures all become NFC_HANDSHAKE_FAILED here, and the session
    // stays unconnected.
    if (NfcDoHandshake(session, session->clientHandshake, session->serverHandshake) !=
        NFC_SUCCESS) {
        return NFC_HANDSHAKE_FAILED;
    }
    session->connected = TRUE;
    return NFC_SUCCESS;
}

int Nfc_NewServer(NfcConnectParams *params, NfcSession *session, NfcStartCallback startCb,
                  void *startData, volatile const uint8 *terminate, int role)
{
    CopyHandshakes(session, params);
    session->role = role;
    session->terminate = terminate;
    session->bufferSize = params->bufferSize;
    int code = NfcNetStartListener(session, params);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_NewServer: CreateListener failed: %d:%d\n", code, errno);
        return code;
    }
    // The callback runs once the listener exists but before the blocking accept; returning false
    // closes the listener.
    if (startCb != NULL && !startCb(params, startData)) {
        NfcLogError("Nfc_NewServer: Caller aborted the start of server\n");
        NfcNet_Close(session);
        return NFC_SESSION_TERMINATED;
    }
    code = NfcNetAcceptPeer(session, params);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_NewServer: Accept failed: %d:%d\n", code, errno);
        return code;
    }
    // Set before any handshake, so a server whose handshake fails still reports lastError to the
    // peer when the session is freed.
    session->connected = TRUE;
    return NFC_SUCCESS;
}

int NfcServerDoHandshake(NfcConnectParams *params, NfcSession *session, NfcStartCallback startCb,
                         void *startData, volatile const uint8 *terminate, NfcProgressFn progress,
                         void *progressData)
{
    int code = Nfc_NewServer(params, session, startCb, startData, terminate, NFC_ROLE_SERVER);
    if (code == NFC_SUCCESS) {
        NfcLogDebug("NfcServerDoHandshake: doing server handshake\n");
        if (NfcDoHandshake(session, session->serverHandshake, session->clientHandshake) !=
            NFC_SUCCESS) {
            return NFC_HANDSHAKE_FAILED;
        }
        code = NfcServerLoop(session, progress, progressData);
    }
    NfcLogDebug("Nfc_NewServer: shutting down\n");
    return code;
}

void Nfc_FreeSession(NfcSession *session)
{
    if (session == NULL) {
        return;
    }
    if (session->role != NFC_ROLE_LOCAL) {
        // Nfc_SetConnected can set the flag without a network handle, so both are tested.
        if (session->connected && session->netHandle != NULL) {
            NfcMessage msg;
            NfcMsg_Init(&msg, NFC_SESSION_COMPLETE);
            NfcMsg_Put32(&msg, 4, (uint32)session->lastError);
            NfcSendMessage(session, &msg);
        }
        NfcNet_Close(session);
    }
    memset(session, 0, sizeof *session);
    free(session);
}

// Keeps the pointer, not the value, so the flag must outlive its use by the session.
void Nfc_SetTerminateFlag(NfcSession *session, volatile const uint8 *flag)
{
    session->terminate = flag;
}

int Nfc_SetIsServer(NfcSession *session, Bool isServer)
{
    session->role = isServer ? NFC_ROLE_SERVER : NFC_ROLE_CLIENT;
    return session->role;
}

void Nfc_SetConnected(NfcSession *session, Bool connected)
{
    session->connected = connected;
}

void *NfcAllocIoBuffer(NfcSession *session, size_t *size)
{
    *size = session->bufferSize > 0 ? (size_t)session->bufferSize : NFC_DEFAULT_BUFFER_SIZE;
    return Util_SafeCalloc(1, *size);
}
