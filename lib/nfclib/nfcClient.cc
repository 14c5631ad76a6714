#include <stdlib.h>
#include <string.h>

#include <vector>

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
    if (accept != NULL &&
        !accept(file.createdPath != NULL ? file.createdPath : localDst, acceptData)) {
        code = NfcSetError(session, NFC_SESSION_TERMINATED, "Nfc_GetFile", "Refused by the caller");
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

int NfcSendFile(NfcSession *session, const char *localSrc, int openFlags, const char *remoteDst,
                int type, int flags, NfcProgressFn progress, void *progressData)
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

int NfcTruncateRemoteDisk(NfcSession *session, const char *remotePath)
{
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_PUT);
    NfcMsg_Put32(&msg, 4, NFC_FILE_DISK);
    NfcMsg_Put32(&msg, 8, 0x18);
    NfcMsg_Put32(&msg, 12, (uint32)PathLength(remotePath));
    NfcMsg_Put64(&msg, 16, 0x100000);
    NfcMsg_Put64(&msg, 24, 0x100000);
    int code =
        SendWithPath(session, &msg, remotePath, "NfcTruncateRemoteDisk: SENDING_FILE msg failed\n",
                     "NfcTruncateRemoteDisk: Error when sending dst path\n");
    if (code != NFC_SUCCESS) {
        return code;
    }
    // A minimal disk in the stream format: its adapter type, then 2048 zero sectors.
    static const uint8 kMetadata[] = {
        0x21, 0x43, 0x65, 0x87, 0x01, 0,   0,   0,   0xEF, 0xBE, 0xAD, 0xDE, 0x0C, 0,
        0,    0,    0x09, 0,    0,    0,   'a', 'd', 'a',  'p',  't',  'e',  'r',  'T',
        'y',  'p',  'e',  0,    'l',  's', 'i', 'l', 'o',  'g',  'i',  'c',  0,    0xEF,
        0xBE, 0xAD, 0xDE, 0,    0,    0,   0,   0,   0,    0,    0};
    static const uint8 kZeros[] = {0x21, 0x43, 0x65, 0x87, 0,    0,    0, 0,
                                   0x78, 0x56, 0x34, 0x12, 0x00, 0x08, 0, 0};
    if ((code = NfcFileSendMessage(session, kMetadata, sizeof kMetadata)) != NFC_SUCCESS) {
        NfcLogError("NfcTruncateRemoteDisk: Error when sending ddb\n");
        return code;
    }
    if ((code = NfcFileSendMessage(session, kZeros, sizeof kZeros)) != NFC_SUCCESS) {
        NfcLogError("NfcTruncateRemoteDisk: Error when sending data\n");
        return code;
    }
    if ((code = NfcFileSendMessage(session, NULL, 0)) != NFC_SUCCESS) {
        NfcLogError("NfcTruncateRemoteDisk: Error when sending EOF\n");
        return code;
    }
    return WaitPutDone(session, "NfcTruncateRemoteDisk");
}

int Nfc_PutFileEx(NfcSession *session, const char *localSrc, int openFlags, const char *remoteDst,
                  int type, int flags, NfcProgressFn progress, void *progressData)
{
    if (!session->connected) {
        return NotConnected(session, "Nfc_PutFile: Not connected to a server\n",
                            "Nfc_PutFile called when not connected to server");
    }
    if (type == NFC_FILE_DISK && (flags & 0x10)) {
        int code = NfcTruncateRemoteDisk(session, remoteDst);
        if (code != NFC_SUCCESS) {
            NfcLogError("NfcTruncateRemoteDisk failed, err = %d\n", code);
        }
    }
    return NfcSendFile(session, localSrc, openFlags, remoteDst, type, flags, progress,
                       progressData);
}

int Nfc_GetPutFile(NfcSession *src, const char *srcPath, NfcSession *dst, const char *dstPath,
                   int type, int flags, NfcAcceptFn accept, void *acceptData,
                   NfcProgressFn progress, void *progressData)
{
    if (type == NFC_FILE_DISK && (flags & 0x10) && dst->connected) {
        int code = NfcTruncateRemoteDisk(dst, dstPath);
        if (code != NFC_SUCCESS) {
            NfcLogError("NfcTruncateRemoteDisk failed, err = %d\n", code);
        }
    }
    if (!src->connected) {
        return NotConnected(src, "Nfc_GetPutFile: Source not connected to a server\n",
                            "Nfc_GetPutFile called with source not connected to server");
    }
    if (!dst->connected) {
        return NotConnected(dst, "Nfc_GetPutFile: Dest not connected to a server\n",
                            "Nfc_GetPutFile called with dest not connected to server");
    }
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_GET);
    NfcMsg_Put32(&msg, 4, (uint32)type);
    NfcMsg_Put32(&msg, 8, (uint32)PathLength(srcPath));
    int code = SendWithPath(src, &msg, srcPath, "Nfc_GetPutFile: GET_FILE msg failed\n",
                            "Nfc_GetPutFile: Error when sending src path\n");
    if (code != NFC_SUCCESS) {
        return code;
    }
    if (GetReply(src, &msg) != NFC_SUCCESS || NfcMsg_Type(&msg) != NFC_FILE_PUT) {
        NfcLogError("Nfc_GetPutFile: failed to receive PUT_FILE msg: hdr type: %d",
                    NfcMsg_Type(&msg));
        return NfcSetError(src, NFC_NETWORK_ERROR, "Nfc_GetPutFile",
                           "failed to receive PUT_FILE msg");
    }
    uint64 size = NfcMsg_Get64(&msg, 16);
    NfcMessage put;
    NfcMsg_Init(&put, NFC_FILE_PUT);
    NfcMsg_Put32(&put, 4, (uint32)type);
    NfcMsg_Put32(&put, 8, (uint32)flags);
    NfcMsg_Put32(&put, 12, (uint32)PathLength(dstPath));
    NfcMsg_Put64(&put, 16, size);
    NfcMsg_Put64(&put, 24, NfcMsg_Get64(&msg, 24));
    code = SendWithPath(dst, &put, dstPath, "Nfc_GetPutFile: PUT_FILE msg failed\n",
                        "Nfc_GetPutFile: Error when sending dst path\n");
    if (code != NFC_SUCCESS) {
        return code;
    }
    code =
        NfcFile_Stream(src, NULL, dst, dstPath, size, accept, acceptData, progress, progressData);
    if (code != NFC_SUCCESS) {
        NfcLogError("Nfc_GetPutFile:  Error inside NfcFile_Stream\n");
        return code;
    }
    return WaitPutDone(dst, "Nfc_GetPutFile");
}

namespace {

int SendFileInfo(NfcSession *session, const NfcFileInfo *info)
{
    uint8 wire[NFC_FILE_INFO_SIZE];
    NfcFileInfo_Encode(info, wire);
    int code = NfcNet_Send(session, wire, sizeof wire);
    if (code == NFC_SUCCESS && info->srcPathLen > 0) {
        code = NfcNet_Send(session, info->srcPath, (size_t)info->srcPathLen);
    }
    if (code == NFC_SUCCESS && info->dstPathLen > 0) {
        code = NfcNet_Send(session, info->dstPath, (size_t)info->dstPathLen);
    }
    return code;
}

// The server's answer to one record; its paths go back into the caller's own buffers, which
// are only as long as the paths that were sent.
int RecvFileInfo(NfcSession *session, NfcFileInfo *info)
{
    uint8 wire[NFC_FILE_INFO_SIZE];
    int code = NfcNet_Recv(session, wire, sizeof wire);
    if (code != NFC_SUCCESS) {
        return code;
    }
    NfcFileInfo reply = {};
    NfcFileInfo_Decode(wire, &reply);
    if (reply.srcPathLen < 0 || reply.srcPathLen > info->srcPathLen || reply.dstPathLen < 0 ||
        reply.dstPathLen > info->dstPathLen) {
        return NfcSetError(session, NFC_SESSION_ERROR, "NfcDoRemoteFilesInfo",
                           "Returned path longer than the one sent");
    }
    reply.srcPath = info->srcPath;
    reply.dstPath = info->dstPath;
    *info = reply;
    if (info->srcPathLen > 0) {
        code = NfcNet_Recv(session, info->srcPath, (size_t)info->srcPathLen);
    }
    if (code == NFC_SUCCESS && info->dstPathLen > 0) {
        code = NfcNet_Recv(session, info->dstPath, (size_t)info->dstPathLen);
    }
    return code;
}

int NfcDoRemoteFilesInfo(NfcSession *session, int type, int count, NfcFileInfo *records)
{
    if (!session->connected) {
        return NotConnected(session, "NfcDoRemoteFilesInfo: Not connected to a server\n",
                            "NfcDoRemoteFilesInfo called when not connected to server");
    }
    NfcMessage msg;
    NfcMsg_Init(&msg, type);
    NfcMsg_Put32(&msg, 4, (uint32)count);
    int code = NfcSendMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcDoRemoteFilesInfo: msg send failed\n");
        return code;
    }
    for (int i = 0; i < count; i++) {
        if ((code = SendFileInfo(session, &records[i])) != NFC_SUCCESS) {
            NfcLogError("NfcDoRemoteFilesInfo: Error when sending file info\n");
            return code;
        }
    }
    for (int i = 0; i < count; i++) {
        if ((code = RecvFileInfo(session, &records[i])) != NFC_SUCCESS) {
            NfcLogError("NfcDoRemoteFilesInfo: Error when recving file info\n");
            return code;
        }
    }
    return NFC_SUCCESS;
}

int NfcDoLocalFilesInfo(NfcSession *session, int type, int count, NfcFileInfo *records)
{
    int result = NFC_SUCCESS;
    for (int i = 0; i < count; i++) {
        int code = type == NFC_GETFILES_INFO ? NfcFile_GetInfo(session, NULL, &records[i])
                                             : NfcFileCheckFreeSpace(session, &records[i]);
        if (code != NFC_SUCCESS) {
            NfcLogError("NfcDoLocalFilesInfo: Error when recving file info\n");
            result = code;
        }
    }
    return result;
}

int FilesInfo(NfcSession *session, int type, int count, NfcFileInfo *records)
{
    if (count < 0 || count > NFC_MAX_FILE_INFOS) {
        return NfcSetError(session, NFC_INVALID_ARGS, "Files info", "Record count out of range");
    }
    return session->role == NFC_ROLE_CLIENT ? NfcDoRemoteFilesInfo(session, type, count, records)
                                            : NfcDoLocalFilesInfo(session, type, count, records);
}

}  // namespace

int Nfc_GetFilesInfo(NfcSession *session, int count, NfcFileInfo *records)
{
    return FilesInfo(session, NFC_GETFILES_INFO, count, records);
}

int Nfc_PutFilesInfo(NfcSession *session, int count, NfcFileInfo *records)
{
    return FilesInfo(session, NFC_PUTFILES_INFO, count, records);
}

namespace {

// Sends one path-list request and takes its status reply; a reply that lists failures hands
// its error list to the caller and gives 4.
int PathListRequest(NfcSession *session, int type, const char *const *paths, size_t count,
                    int32 flags, uint16 **errorList, const char *who)
{
    if (errorList != NULL) {
        *errorList = NULL;
    }
    if (count > 0xFFFF) {
        return NfcSetError(session, NFC_INVALID_ARGS, who, "Too many paths");
    }
    uint32 size;
    char *list = NfcBuildPathList(paths, count, &size);
    NfcMessage msg;
    NfcMsg_Init(&msg, type);
    NfcMsg_Put32(&msg, 4, size);
    NfcMsg_Put32(&msg, 8, (uint32)flags);
    NfcMsg_Put16(&msg, 12, (uint16)count);
    int code = NfcSendMessage(session, &msg);
    if (code != NFC_SUCCESS) {
        NfcLogError("%s: send msg failed", who);
    } else if ((code = NfcNet_Send(session, list, size)) != NFC_SUCCESS) {
        NfcLogError("%s: Sending var blk failed", who);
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
        return NfcSetError(session, NFC_UNSUPPORTED, who, "Protocol error");
    }
    uint32 errorSize = NfcMsg_Get32(&msg, 4);
    if (errorSize == 0) {
        return NFC_SUCCESS;
    }
    // One position per path and the terminator at most; anything longer is not a reply.
    if (errorSize > 2 * count + 2 || errorSize % 2 != 0) {
        return NfcSetError(session, NFC_SESSION_ERROR, who, "Error list size out of range");
    }
    uint8 *raw = (uint8 *)Util_SafeCalloc(1, errorSize);
    code = NfcNet_Recv(session, raw, errorSize);
    if (code != NFC_SUCCESS) {
        NfcLogError("Recv response failed");
        free(raw);
        return code;
    }
    uint16 *errors = (uint16 *)Util_SafeCalloc(1, errorSize);
    for (uint32 i = 0; i < errorSize / 2; i++) {
        errors[i] = (uint16)(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    free(raw);
    if (errorList != NULL) {
        *errorList = errors;
    } else {
        free(errors);
    }
    return NfcSetError(session, NFC_FILE_ERROR, who, "Some paths failed");
}

int PairListRequest(NfcSession *session, int type, const NfcPathPair *pairs, size_t count,
                    int32 flags, uint16 **errorList, const char *who)
{
    if (count > NFC_MAX_PAIRS) {
        return NFC_TOO_MANY_PAIRS;
    }
    std::vector<const char *> paths;
    for (size_t i = 0; i < count; i++) {
        paths.push_back(pairs[i].src);
        paths.push_back(pairs[i].dst);
    }
    return PathListRequest(session, type, paths.data(), paths.size(), flags, errorList, who);
}

}  // namespace

int Nfc_DeleteFiles(NfcSession *session, const char *const *paths, uint16 **errorList)
{
    size_t count = 0;
    while (paths[count] != NULL) {
        count++;
    }
    return PathListRequest(session, NFC_FILE_DELETE, paths, count, 0, errorList, "Nfc_DeleteFiles");
}

int Nfc_RenameFiles(NfcSession *session, const NfcPathPair *pairs, size_t count, uint16 **errorList)
{
    return PairListRequest(session, NFC_FILE_RENAME, pairs, count, 0, errorList, "Nfc_RenameFiles");
}

int Nfc_CopyFile(NfcSession *session, const NfcPathPair *pairs, size_t count, Bool overwrite,
                 uint16 **errorList)
{
    return PairListRequest(session, NFC_FILE_COPY, pairs, count, overwrite ? 1 : 0, errorList,
                           "Nfc_CopyFile");
}

int Nfc_CreateDirectories(NfcSession *session, const char *const *paths, size_t count,
                          Bool createParents, uint16 **errorList)
{
    return PathListRequest(session, NFC_FILE_CREATEDIR, paths, count, createParents ? 2 : 0,
                           errorList, "Nfc_CreateDirectories");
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
