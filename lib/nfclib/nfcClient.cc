#include <stdlib.h>
#include <string.h>

#include "nfcInt.h"
#include "utilMem.h"

namespace {

int NotConnected(NfcSession *session, const char *line, const char *where)
{
    NfcLogError("%s", line);
    return NfcSetError(session, NFC_NOT_CONNECTED, where, "");
}

// One message followed by a zero-terminated path (nothing for none).
int SendWithPath(NfcSession *session, NfcMessage *msg, const char *path, const char *msgLine,
                 const char *pathLine)
{
    int code = NfcSendMessage(session, msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s", msgLine);
        return code;
    }
    if (path != NULL) {
        code = NfcNet_Send(session, path, strlen(path) + 1);
        if (code != NFC_SUCCESS) {
            NfcLogError("%s", pathLine);
        }
    }
    return code;
}

// The next message that is not a keep-alive.
int GetReply(NfcSession *session, NfcMessage *msg)
{
    int code;
    do {
        code = NfcGetMessage(session, msg);
    } while (code == NFC_SUCCESS && NfcMsg_Type(msg) == NFC_PING);
    return code;
}

int WaitPutDone(NfcSession *session, const char *who)
{
    NfcLogDebug("%s: Waiting for file put to complete on peer", who);
    NfcMessage msg;
    if (GetReply(session, &msg) != NFC_SUCCESS || NfcMsg_Type(&msg) != NFC_PUTFILE_DONE) {
        NfcLogError("%s: Did not receive PUTFILE_DONE message: got %d", who, NfcMsg_Type(&msg));
        return NfcSetError(session, NFC_NETWORK_ERROR, who, "Did not receive PUTFILE_DONE");
    }
    return NFC_SUCCESS;
}

int32 PathLength(const char *path)
{
    return path == NULL ? 0 : (int32)strlen(path) + 1;
}

}  // namespace

int Nfc_GetFile(NfcSession *session, const char *remoteSrc, const char *localDst, int type,
                int flags, NfcAcceptFn accept, void *acceptData, NfcProgressFn progress,
                void *progressData)
{
    if (!session->connected) {
        return NotConnected(session, "Nfc_GetFile: Not connected to a server\n",
                            "Nfc_GetFile called when not connected to server");
    }
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_GET);
    NfcMsg_Put32(&msg, 4, (uint32)type);
    NfcMsg_Put32(&msg, 8, (uint32)PathLength(remoteSrc));
    NfcMsg_Put32(&msg, 12, (uint32)flags);
    int code = SendWithPath(session, &msg, remoteSrc, "Nfc_GetFile: GET_FILE msg failed\n",
                            "Nfc_GetFile: Error when sending src path\n");
    if (code != NFC_SUCCESS) {
        return code;
    }
    if (GetReply(session, &msg) != NFC_SUCCESS || NfcMsg_Type(&msg) != NFC_FILE_PUT) {
        NfcLogError("Nfc_GetFile: failed to receive PUT_FILE msg: hdr type: %d\n",
                    NfcMsg_Type(&msg));
        return NfcSetError(session, NFC_NETWORK_ERROR, "Nfc_GetFile",
                           "failed to receive PUT_FILE msg");
    }
    NfcFile file = {};
    file.reading = 0;
    file.size = NfcMsg_Get64(&msg, 16);
    file.usage = NfcMsg_Get64(&msg, 24);
    file.flags = flags;
    code = NfcFile_Open(session, localDst, NULL, type, &file);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcReceiveFile: failed to open file\n");
        NfcFileClear(&file);
        return code;
    }
    if (accept != NULL && !accept(file.createdPath != NULL ? file.createdPath : localDst,
                                  acceptData)) {
        code = NfcSetError(session, NFC_SESSION_TERMINATED, "Nfc_GetFile",
                           "Refused by the caller");
    } else {
        code = NfcFile_Receive(&file, progress, progressData);
    }
    if (code == NFC_SUCCESS) {
        NfcFileClose(&file);
    } else {
        NfcFile_Delete(&file);
    }
    NfcFileClear(&file);
    return code;
}

int NfcSendFile(NfcSession *session, const char *localSrc, int openFlags,
                const char *remoteDst, int type, int flags, NfcProgressFn progress,
                void *progressData)
{
    (void)openFlags;
    NfcFile file = {};
    file.reading = 1;
    int code = NfcFile_Open(session, localSrc, NULL, type, &file);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_PutFile: Failed to open file\n");
        NfcFileClear(&file);
        return code;
    }
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_PUT);
    NfcMsg_Put32(&msg, 4, (uint32)type);
    NfcMsg_Put32(&msg, 8, (uint32)flags);
    NfcMsg_Put32(&msg, 12, (uint32)PathLength(remoteDst));
    NfcMsg_Put64(&msg, 16, file.size);
    NfcMsg_Put64(&msg, 24, file.usage);
    code = SendWithPath(session, &msg, remoteDst, "Nfc_PutFile: SENDING_FILE msg failed\n",
                        "Nfc_PutFile: Error when sending dst path\n");
    if (code != NFC_SUCCESS) {
        NfcFileClose(&file);
        NfcFileClear(&file);
        return code;
    }
    code = NfcFile_Send(&file, progress, progressData);
    NfcFileClear(&file);
    return code != NFC_SUCCESS ? code : WaitPutDone(session, "NfcSendFile");
}

int Nfc_PutFile(NfcSession *session, const char *localSrc, const char *remoteDst, int type,
                int flags, NfcProgressFn progress, void *progressData)
{
    if (!session->connected) {
        return NotConnected(session, "Nfc_PutFile: Not connected to a server\n",
                            "Nfc_PutFile called when not connected to server");
    }
    return NfcSendFile(session, localSrc, 0, remoteDst, type, flags, progress, progressData);
}

int Nfc_DeleteFiles(NfcSession *session, const char *const *paths, uint16 **errorList)
{
    if (errorList != NULL) {
        *errorList = NULL;
    }
    size_t count = 0;
    while (paths[count] != NULL) {
        count++;
    }
    if (count > 0xFFFF) {
        return NfcSetError(session, NFC_INVALID_ARGS, "Nfc_DeleteFiles", "Too many paths");
    }
    uint32 size;
    char *list = NfcBuildPathList(paths, count, &size);
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_DELETE);
    NfcMsg_Put32(&msg, 4, size);
    NfcMsg_Put16(&msg, 12, (uint16)count);
    int code = NfcSendMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcSendMessage msg failed");
    } else if ((code = NfcNet_Send(session, list, size)) != NFC_SUCCESS) {
        NfcLogError("Sending var hdr failed");
    }
    free(list);
    if (code != NFC_SUCCESS) {
        return code;
    }
    if ((code = GetReply(session, &msg)) != NFC_SUCCESS) {
        NfcLogError("Recv response failed");
        return code;
    }
    if (NfcMsg_Type(&msg) != NFC_FILE_OP_STATUS) {
        NfcLogError("Protocol error, wrong msg type received (got %d expected %d)",
                    NfcMsg_Type(&msg), NFC_FILE_OP_STATUS);
        return NfcSetError(session, NFC_UNSUPPORTED, "Nfc_DeleteFiles", "Protocol error");
    }
    uint32 errorSize = NfcMsg_Get32(&msg, 4);
    if (errorSize == 0) {
        return NFC_SUCCESS;
    }
    // One position per path and the terminator at most; anything longer is not a reply.
    if (errorSize > 2 * count + 2 || errorSize % 2 != 0) {
        return NfcSetError(session, NFC_SESSION_ERROR, "Nfc_DeleteFiles",
                           "Error list size out of range");
    }
    uint16 *errors = (uint16 *)Util_SafeCalloc(1, errorSize);
    uint8 *raw = (uint8 *)Util_SafeCalloc(1, errorSize);
    code = NfcNet_Recv(session, raw, errorSize);
    for (uint32 i = 0; i < errorSize / 2; i++) {
        errors[i] = (uint16)(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    free(raw);
    if (code != NFC_SUCCESS) {
        NfcLogError("Recv response failed");
        free(errors);
        return code;
    }
    if (errorList != NULL) {
        *errorList = errors;
    } else {
        free(errors);
    }
    return NfcSetError(session, NFC_FILE_ERROR, "Nfc_DeleteFiles", "Some paths failed");
}

int Nfc_SendPingMsg(NfcSession *session)
{
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_PING);
    int code = NfcSendMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_SendPingMsg: NFC_PING msg failed\n");
    }
    return code;
}

void Nfc_SetRateTracking(NfcSession *session, Bool on)
{
    session->trackRate = on;
    if (!on) {
        session->trackingStarted = FALSE;
    }
}

int Nfc_SetMaxRate(NfcSession *session, uint32 mbps)
{
    int code = NFC_SUCCESS;
    if (session->connected && session->role == NFC_ROLE_CLIENT) {
        NfcMessage msg;
        NfcMsg_Init(&msg, NFC_RATE_CONTROL);
        NfcMsg_Put32(&msg, 4, mbps);
        code = NfcSendMessage(session, &msg);
    }
    session->maxRateMbps = mbps;
    return code;
}
